#pragma once
// What run wrote an output DNG, recorded in the file itself, so that a later run can tell whether
// it may replace it: only a run of the same inputs again (a merge of other frames may hold the
// develop settings a photographer gave it, and a filter run's result, such as -irpdaf's, is kept
// as a raw to work on), and whether an input's own frames are merged beside it.
//
// The record is a pair of properties of the output's XMP in a namespace of our own, which raw
// developers and metadata editors keep as they find it. The private data stays the maker's: a
// block of ours in it moved LibRaw off the maker note it looks for first, exiv2 reads the private
// data of a Canon, Nikon or Sony file as that maker's note whatever it holds, and exiftool drops
// blocks it does not know when it rewrites a maker note. Outputs of earlier versions hold their
// record in the private data ("Adobe", then a "Zafr" block): it is still read, and taken out of
// the private data carried into a new output.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/types.h"

class dng_xmp;

// What tells one input file from another across runs.
using InputIdentity = std::array<uint8, 16>;

struct RunRecord {
    uint32 inputCount = 0;
    // The inputs' identities in the run's order (zeros for one that could not be read); empty
    // where the record does not name them, as an earlier version's record of a merge.
    std::vector<InputIdentity> inputs;
};

// The input's RawDataUniqueID when it is a DNG that has one, else an MD5 digest of its raw image
// data as stored (either survives changes of the file's metadata); of any other file, an MD5
// digest of its bytes. Empty when the file cannot be read.
std::optional<InputIdentity> identifyInput(const std::string& path);

// Writes the record into the XMP packet (making one when there is none).
void putRunRecord(dng_xmp& xmp, const RunRecord& record);

// The private data to carry into a new output: an earlier version's record taken out (and the
// whole data when nothing else is left of it); other data as it is.
std::vector<uint8> withoutRunRecord(const std::vector<uint8>& privateData);

// The record of a file, from its XMP packet, else from an earlier version's block in its
// private data.
std::optional<RunRecord> runRecordIn(const dng_xmp& xmp, const std::vector<uint8>& privateData);
