#include "sdk/dng/opcode_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// The samples one opcode visits; `image` of them for the whole image.
real64 opcodeWork(uint32 id, const uint8* p, uint64 size, uint32 height, uint32 width, uint32 planes)
{
    switch (id) {
    case kOpcodeWarpRectilinear:
    case kOpcodeWarpFisheye:
    case kOpcodeWarpRectilinear2:
    case kOpcodeFixVignetteRadial:
    case kOpcodeFixBadPixelsConstant:
    case kOpcodeFixBadPixelsList: return (real64)height * width * planes;
    case kOpcodeMapTable:
    case kOpcodeMapPolynomial:
    case kOpcodeGainMap:
    case kOpcodeDeltaPerRow:
    case kOpcodeDeltaPerColumn:
    case kOpcodeScalePerRow:
    case kOpcodeScalePerColumn: {
        if (size < 32) return 0.0;
        uint32 v[8];
        for (uint32 i = 0; i < 8; ++i) v[i] = bigEndian32(p + 4 * i);
        const uint64 top = v[0], left = v[1];
        const uint64 bottom = std::min<uint64>(v[2], height), right = std::min<uint64>(v[3], width);
        const uint64 lastPlane = std::min<uint64>((uint64)v[4] + v[5], planes);
        if (v[6] == 0 || v[7] == 0 || top >= bottom || left >= right || v[4] >= lastPlane) return 0.0;
        const uint64 rows = (bottom - top + v[6] - 1) / v[6], columns = (right - left + v[7] - 1) / v[7];
        return (real64)rows * (real64)columns * (real64)(lastPlane - v[4]);
    }
    default: return 0.0;
    }
}

} // namespace

dng_opcode_list_work OpcodeListWork(const uint8* data, size_t size, uint32 height, uint32 width, uint32 planes)
{
    dng_opcode_list_work work;
    if (size < 4) return work;
    work.opcodes = bigEndian32(data);
    const real64 image = (real64)height * width * planes;
    real64 samples = 0.0;
    size_t at = 4;
    for (uint32 i = 0; i < work.opcodes && size - at >= 16; ++i) {
        const uint32 id = bigEndian32(data + at);
        const uint32 parameters = bigEndian32(data + at + 12);
        at += 16;
        if (size - at < parameters) break;
        samples += opcodeWork(id, data + at, parameters, height, width, planes);
        at += parameters;
    }
    work.images = image > 0.0 ? samples / image : 0.0;
    return work;
}

bool OpcodeListWorkIsBounded(const dng_opcode_list_work& work)
{
    return work.opcodes <= kMostOpcodesInList && work.images <= kMostImagesOfListWork;
}

std::string DescribeOpcodeListWork(const dng_opcode_list_work& work)
{
    char text[96];
    std::snprintf(text, sizeof text, "%u opcodes over %.0f times the image", (unsigned)work.opcodes, work.images);
    return text;
}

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
