#pragma once
// The structure of a DNG opcode list (OpcodeList1, 2 and 3), big-endian whatever the file's byte
// order: a count, then per opcode its id, the DNG version it was written for, its flags and
// the byte size of its parameters, followed by those parameters.
#include <cstddef>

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
