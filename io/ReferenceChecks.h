#pragma once
// What of the reference's own data the output carries over is judged as the reference is read,
// so that the output writes what the load accepted: opcode lists and a profile gain table map
// that do not fit their data would be copied into our file as they are, and raw developers
// refuse or misread them. Private data that does not fit is left behind by the reader itself.
#include <string>
#include <vector>

#include "sdk/dng.h"

struct ZaffrelCtx;

// What the load dropped, for the output to tell as it is written: a run that ends before has
// left nothing out of any file.
struct ReferenceLeftOut {
    // Whether the reference held opcode lists 1 or 2 as it was read, malformed ones included: an
    // upscaled output drops them whole, with a note of its own and no word of their faults.
    bool heldMosaicLists = false;
    // The warnings for lists 1 and 2, then for list 3 and gain table maps, naming the file.
    std::vector<std::string> mosaicListWarnings;
    std::vector<std::string> otherWarnings;
};

// Drops the reference's malformed opcode lists (none under -rmprof, which drops them all) and
// gain table maps.
ReferenceLeftOut dropMalformedPassThroughs(const ZaffrelCtx& settings, dng_negative& reference, const char* name);
