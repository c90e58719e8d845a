// 16-bit (IEEE half) and 24-bit (FP24) floating-point samples.
#include <cstring>

#include "sdk/codec/codecs.h"

namespace codec {
namespace {

uint32 bitsOf(real32 f)
{
    uint32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

real32 floatOf(uint32 u)
{
    real32 f;
    std::memcpy(&f, &u, 4);
    return f;
}

} // namespace

uint16 FloatToHalf(real32 f)
{
    const uint32 u = bitsOf(f);
    const uint32 sign = (u >> 16) & 0x8000;
    const int32 exp = (int32)((u >> 23) & 0xFF);
    const uint32 mant = u & 0x7FFFFF;
    constexpr uint16 kMax = 0x7BFF; // 65504

    if (exp == 255) {
        if (mant == 0) return (uint16)(sign | kMax);
        // Any infinity, and a NaN whose top ten mantissa bits are all zero, give the sign with
        // 65504; other NaNs give +0.
        return (mant >> 13) ? 0 : (uint16)(sign | kMax);
    }
    const int32 e = exp - 127;
    // Zeros, float subnormals and magnitudes below 2^-25 all become a signed zero.
    if (exp == 0 || e < -25) return (uint16)sign;
    if (e >= -14) {
        // Adding half a unit of the 10-bit mantissa rounds halves away from zero; a carry moves
        // into the exponent by itself.
        const uint32 h = ((uint32)(e + 15) << 10) + ((mant + 0x1000) >> 13);
        return (uint16)(sign | (h > kMax ? kMax : h));
    }
    // Subnormal half: units of 2^-24.
    const uint32 m = mant | 0x800000;
    // Example: 2^-20 has e -20, shift 19 and m 2^23, giving (2^23 + 2^18) >> 19 = 16 units of
    // 2^-24.
    const uint32 shift = (uint32)(-e - 1);
    return (uint16)(sign | ((m + (1u << (shift - 1))) >> shift));
}

real32 HalfToFloat(uint16 h)
{
    const uint32 sign = (uint32)(h & 0x8000) << 16;
    const uint32 exp = (h >> 10) & 0x1F;
    uint32 mant = h & 0x3FF;
    if (exp == 0) {
        if (mant == 0) return floatOf(sign);
        int32 e = -14;
        // Normalizes a subnormal half: each shift lowers the exponent one step, until the implicit
        // bit 0x400 is set.
        while (!(mant & 0x400)) {
            mant <<= 1;
            --e;
        }
        return floatOf(sign | ((uint32)(e + 127) << 23) | ((mant & 0x3FF) << 13));
    }
    if (exp == 31) return floatOf(sign | 0x7F800000 | (mant << 13));
    return floatOf(sign | ((exp - 15 + 127) << 23) | (mant << 13));
}

uint32 FloatToFP24(real32 f)
{
    const uint32 u = bitsOf(f);
    const uint32 sign = (u >> 8) & 0x800000;
    const int32 exp = (int32)((u >> 23) & 0xFF);
    const uint32 mant = u & 0x7FFFFF;
    constexpr uint32 kMax = 0x7EFFFF;

    if (exp == 255) return mant ? 0 : (sign | kMax);
    const int32 e = exp - 127;
    if (exp == 0 || e < -78) return sign;
    if (e >= 64) return sign | kMax;
    // Normal FP24: the exponent is rebiased from 127 to 63, and the mantissa is cut from 23 to 16
    // bits.
    if (e >= -62) return sign | ((uint32)(e + 63) << 16) | (mant >> 7);
    // Subnormal FP24: units of 2^-78, cut toward zero.
    const uint32 m = mant | 0x800000;
    // Example: 2^-70 has e -70, shift 15 and m 2^23, giving 256 units of 2^-78. At e -78 the shift
    // is 23, leaving one unit.
    return sign | (m >> (uint32)(-e - 55));
}

real32 FP24ToFloat(uint32 v)
{
    const uint32 sign = (v & 0x800000) << 8;
    const uint32 exp = (v >> 16) & 0x7F;
    uint32 mant = v & 0xFFFF;
    if (exp == 0) {
        if (mant == 0) return floatOf(sign);
        int32 e = -62;
        while (!(mant & 0x10000)) {
            mant <<= 1;
            --e;
        }
        return floatOf(sign | ((uint32)(e + 127) << 23) | ((mant & 0xFFFF) << 7));
    }
    if (exp == 127) return floatOf(sign | 0x7F800000 | (mant << 7));
    return floatOf(sign | ((exp - 63 + 127) << 23) | (mant << 7));
}

// Decoding the encoded value gives what a float stored at that depth reads back as. Lossless JPEG
// XL encoding rounds its input this way first.
real32 RoundToHalf(real32 f) { return HalfToFloat(FloatToHalf(f)); }

real32 RoundToFP24(real32 f) { return FP24ToFloat(FloatToFP24(f)); }

} // namespace codec
