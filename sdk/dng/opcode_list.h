#pragma once
// The structure of a DNG opcode list (OpcodeList1, 2 and 3), big-endian whatever the file's byte
// order: a count, then per opcode its id, the DNG version it was written for, its flags and
// the byte size of its parameters, followed by those parameters.
#include <cstddef>
#include <string>

#include "sdk/core/types.h"

// The opcodes DNG defines, by id (DNG 1.3 to 1.6).
enum : uint32 {
    kOpcodeWarpRectilinear = 1,
    kOpcodeWarpFisheye = 2,
    kOpcodeFixVignetteRadial = 3,
    kOpcodeFixBadPixelsConstant = 4,
    kOpcodeFixBadPixelsList = 5,
    kOpcodeTrimBounds = 6,
    kOpcodeMapTable = 7,
    kOpcodeMapPolynomial = 8,
    kOpcodeGainMap = 9,
    kOpcodeDeltaPerRow = 10,
    kOpcodeDeltaPerColumn = 11,
    kOpcodeScalePerRow = 12,
    kOpcodeScalePerColumn = 13,
    kOpcodeWarpRectilinear2 = 14,
};

// True when the count and every opcode's header and parameters lie within the data, and the
// parameters of each opcode whose layout DNG defines hold exactly what their own counts say (a
// gain map as many gains as its points and planes, a bad-pixel list as many points and
// rectangles, a table as many entries, ...). The opcodes' versions and flags are not judged: a
// reader skips an opcode it does not know when its flags say it may.
bool OpcodeListIsWellFormed(const uint8* data, size_t size);

// The work a list asks of a reader, on an image of the size given: the samples its opcodes
// visit, an area opcode those of its rectangle within the image (every pitch-th row and column,
// on its planes that the image has), a warp, a vignette or a bad-pixel repair the whole image.
// Opcodes that change no sample or that no reader knows ask for none.
struct dng_opcode_list_work {
    uint32 opcodes = 0;
    // In multiples of the image's samples.
    real64 images = 0.0;
};
dng_opcode_list_work OpcodeListWork(const uint8* data, size_t size, uint32 height, uint32 width, uint32 planes);

// Real lists hold a handful of opcodes that visit each sample a few times (four gain maps of
// one colour site each, a vignette and a bad-pixel fix come to three images). Past these each
// frame would cost minutes to hours: 2000 full-frame gain maps take 52 s on 3 megapixels.
constexpr uint32 kMostOpcodesInList = 1000;
constexpr real64 kMostImagesOfListWork = 16.0;

// True when the work of a well-formed list stays within both bounds.
bool OpcodeListWorkIsBounded(const dng_opcode_list_work& work);
// "2000 opcodes over 2000 times the image", for the notes of a list past the bounds.
std::string DescribeOpcodeListWork(const dng_opcode_list_work& work);
