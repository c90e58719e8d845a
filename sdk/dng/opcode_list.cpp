#include "sdk/dng/opcode_list.h"

#include <cmath>

#include "sdk/io/byte_reader.h"

namespace {

uint32 bigEndian32(const uint8* p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | (uint32)p[3];
}

// Byte size = fixed + perItem x (a count at countAt), or false when the count cannot be read.
bool sizeIs(const uint8* p, uint64 size, uint64 countAt, uint64 fixed, uint64 perItem)
{
    if (size < countAt + 4) return false;
    return size == fixed + perItem * bigEndian32(p + countAt);
}

// True when the parameters hold what their own counts say. A reader sizes its tables from the
// counts: one that trusted a lying count would read past the parameters. Opcodes not listed
// here (newer ones, or a maker's) are taken as their header sizes them.
bool parametersFit(uint32 id, const uint8* p, uint64 size)
{
    switch (id) {
    case kOpcodeWarpRectilinear: return sizeIs(p, size, 0, 4 + 16, 6 * 8);
    case kOpcodeWarpFisheye: return sizeIs(p, size, 0, 4 + 16, 4 * 8);
    case kOpcodeFixVignetteRadial: return size == 7 * 8;
    case kOpcodeFixBadPixelsConstant: return size == 8;
    case kOpcodeFixBadPixelsList:
        return size >= 12 && size == 12 + 8 * (uint64)bigEndian32(p + 4) + 16 * (uint64)bigEndian32(p + 8);
    case kOpcodeTrimBounds: return size == 16;
    // Area (16 bytes), plane, planes, row and column pitch, then the count.
    case kOpcodeMapTable: return sizeIs(p, size, 32, 36, 2);
    case kOpcodeMapPolynomial: return size >= 36 && bigEndian32(p + 32) <= 8 && sizeIs(p, size, 32, 36 + 8, 8);
    case kOpcodeDeltaPerRow:
    case kOpcodeDeltaPerColumn:
    case kOpcodeScalePerRow:
    case kOpcodeScalePerColumn: return sizeIs(p, size, 32, 36, 4);
    case kOpcodeGainMap: {
        // Area, plane, planes, pitches (32 bytes), points down and across, spacing and origin
        // (four doubles), map planes, then one float per point and map plane.
        constexpr uint64 kHeader = 32 + 8 + 32 + 4;
        if (size < kHeader) return false;
        const uint64 points = (uint64)bigEndian32(p + 32) * bigEndian32(p + 36);
        const uint64 planes = bigEndian32(p + 72);
        const ByteReader r(p, (size_t)size, true);
        real64 spacingV = 0.0, spacingH = 0.0;
        if (!r.F64(40, spacingV) || !r.F64(48, spacingH)) return false;
        if (points == 0 || planes == 0 || !(spacingV > 0.0) || !(spacingH > 0.0) || !std::isfinite(spacingV) ||
            !std::isfinite(spacingH))
            return false;
        const uint64 gains = (size - kHeader) / 4;
        return (size - kHeader) % 4 == 0 && points <= gains && planes <= gains / points && points * planes == gains;
    }
    default: return true;
    }
}

} // namespace

bool OpcodeListIsWellFormed(const uint8* data, size_t size)
{
    constexpr size_t kHeader = 16; // id, version, flags, parameter size
    if (size < 4) return false;
    const uint32 count = bigEndian32(data);
    size_t at = 4;
    for (uint32 i = 0; i < count; ++i) {
        if (size - at < kHeader) return false;
        const uint32 id = bigEndian32(data + at);
        const uint32 parameters = bigEndian32(data + at + 12);
        at += kHeader;
        if (size - at < parameters) return false;
        if (!parametersFit(id, data + at, parameters)) return false;
        at += parameters;
    }
    return true;
}
