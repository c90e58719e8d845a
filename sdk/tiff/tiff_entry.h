#pragma once
// A TIFF directory entry kept for pass-through: its type, count and value bytes,
// stored little-endian whatever the byte order of the file it came from.
#include <vector>

#include "sdk/core/types.h"

enum : uint16 {
    ttTagByte = 1,
    ttTagAscii = 2,
    ttTagShort = 3,
    ttTagLong = 4,
    ttTagRational = 5,
    ttTagSByte = 6,
    ttTagUndefined = 7,
    ttTagSShort = 8,
    ttTagSLong = 9,
    ttTagSRational = 10,
    ttTagFloat = 11,
    ttTagDouble = 12,
    ttTagIfd = 13,
    ttTagLong8 = 16,
    ttTagSLong8 = 17,
    ttTagIfd8 = 18,
};

// Bytes of one value of a TIFF field type; 0 for unknown types.
uint32 TiffTypeSize(uint16 type);

struct dng_tiff_entry {
    uint16 tag = 0;
    uint16 type = 0;
    uint32 count = 0;
    std::vector<uint8> bytes; // little-endian values, count * TiffTypeSize(type) bytes
};
