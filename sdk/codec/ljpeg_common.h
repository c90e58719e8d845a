#pragma once
// Pieces shared by the lossless JPEG decoder and encoder.
#include "sdk/core/types.h"

namespace codec::ljpeg {

enum Marker : uint8 {
    kSOF0 = 0xC0,
    kSOF3 = 0xC3,
    kDHT = 0xC4,
    kRST0 = 0xD0,
    kRST7 = 0xD7,
    kSOI = 0xD8,
    kEOI = 0xD9,
    kSOS = 0xDA,
    kDQT = 0xDB,
    kDNL = 0xDC,
    kDRI = 0xDD,
};

// Number of bits needed for |diff| (the JPEG "SSSS" category); 16 for the single value 32768.
inline uint32 category(int32 diff)
{
    const uint32 mag = (uint32)(diff < 0 ? -diff : diff);
    return mag ? 32u - (uint32)__builtin_clz(mag) : 0u;
}

} // namespace codec::ljpeg
