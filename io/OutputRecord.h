#pragma once
// What run wrote an output DNG, recorded in the file itself, so that a later run can tell whether
// it may replace it: a merge of two or more frames may be replaced, the output of a single input
// (a filter run such as -irpdaf, whose results photographers keep as their raws) only by a run of
// that same input. The record is one block of the DNG's private data in the layout DNG converters
// use ("Adobe", then named blocks), which raw developers pass over.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "sdk/core/types.h"

// What tells one input file from another across runs.
using InputIdentity = std::array<uint8, 16>;

struct RunRecord {
    uint32 inputCount = 0;
    // With one input: that input's identity; zeros for a merge.
    InputIdentity singleInput{};
};

// The input's RawDataUniqueID when it is a DNG that has one, else an MD5 digest of its raw image
// data as stored (either survives changes of the file's metadata); of any other file, an MD5
// digest of its bytes. Empty when the file cannot be read.
std::optional<InputIdentity> identifyInput(const std::string& path);

// The private data with the record as its first block, a record already there taken out. Private
// data of another kind (a camera maker's own) is given back unchanged: there is no place for the
// record in it, and it is not ours to drop.
std::vector<uint8> withRunRecord(const std::vector<uint8>& privateData, const RunRecord& record);

// The record in a file's private data, if it holds one.
std::optional<RunRecord> runRecordIn(const std::vector<uint8>& privateData);
