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

// A sample's prediction from its neighbours (ra left, rb above, rc above-left) by selection
// value 1 to 7; the non-standard value 0 predicts nothing inside the image.
constexpr int32 predict(uint32 psv, int32 ra, int32 rb, int32 rc)
{
    switch (psv) {
    case 0: return 0;
    case 1: return ra;
    case 2: return rb;
    case 3: return rc;
    case 4: return ra + rb - rc;
    case 5: return ra + ((rb - rc) >> 1);
    case 6: return rb + ((ra - rc) >> 1);
    default: return (ra + rb) >> 1;
    }
}

// Number of bits needed for |diff| (the JPEG "SSSS" category); 16 for the single value 32768.
inline uint32 category(int32 diff)
{
    const uint32 mag = (uint32)(diff < 0 ? -diff : diff);
    return mag ? 32u - (uint32)__builtin_clz(mag) : 0u;
}

} // namespace codec::ljpeg
