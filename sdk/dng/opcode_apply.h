#pragma once
// Applying OpcodeList1 or OpcodeList2 to a mosaic as a DNG reader does before it demosaics:
// list 1 to the samples as stored, list 2 to the linearised samples. A file whose image is
// stored demosaiced needs this done first, because in a linear image those lists would address
// other pixels (a gain map for one colour site would fall on every other pixel of one plane).
#include <string>
#include <vector>

#include "sdk/core/types.h"
#include "sdk/dng/opcode_list.h"

class dng_host;
class dng_image;

// What the image's sample values mean: `black` stands for no light and `white` for full scale
// (list 1: 0 and the pixel type's largest value, as stored; list 2: the linearised black and
// 65535). The opcodes work on (sample - black) / (white - black), as a reader's are defined.
struct dng_opcode_levels {
    real64 black = 0.0;
    real64 white = 65535.0;
};

struct dng_opcode_list_result {
    // False when the list's count or sizes do not fit its data: nothing of it is applied.
    bool wellFormed = true;
    // What the list asks for; past the bounds of opcode_list.h nothing of it is applied.
    dng_opcode_list_work work;
    bool bounded = true;
    // The names of the opcodes applied, in list order.
    std::vector<std::string> applied;
    // Opcodes that cannot be applied to a mosaic and that the list does not mark optional:
    // geometry (warps, trimming), unknown ones, and those whose parameters make no sense.
    // Optional ones that cannot be applied are skipped, as a reader skips them.
    std::vector<std::string> leftOut;
};

// The name DNG gives an opcode ("GainMap"), or "opcode N" for one it does not define.
std::string OpcodeName(uint32 id);

// Applies the big-endian opcode list to a one-plane 8- or 16-bit mosaic in place. The bad-pixel
// opcodes take their colour sites from their own Bayer phase, and apply only when the mosaic is
// a 2 x 2 pattern (`bayer`); the others need no mosaic description. Coordinates are the image's
// own (its bounds' top left is row 0, column 0).
dng_opcode_list_result ApplyMosaicOpcodeList(dng_host& host, const std::vector<uint8>& list, dng_image& image,
                                             const dng_opcode_levels& levels, bool bayer);
