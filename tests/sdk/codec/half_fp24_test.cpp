/*
 * Checks the half-float and 24-bit float conversions against tables and against exhaustive or
 * random references. Half encoding rounds to nearest with ties away from zero, clamps overflow and
 * infinity to ±65504, and maps each NaN by its mantissa bits. FP24 cuts the mantissa toward zero,
 * flushing below its smallest subnormal and clamping above its largest value. RoundToHalf and
 * RoundToFP24 return the value that the chosen code decodes to.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "sdk/codec/codecs.h"

namespace {

// Builds a float from a raw bit pattern, for subnormals and NaNs that have no literal.
float fromBits(uint32 u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}


struct HalfCase {
    float in;
    uint16 half;
};

} // namespace

TEST(Half, EncodingTable)
{
    // Above 2048 halves step by 2, so 2049 sits midway between 2048 and 2050, and 2053 sits midway
    // between 2052 and 2054.
    const HalfCase cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.1f, 0x2E66},
        {2048.0f, 0x6800},
        {2049.0f, 0x6801},  // exactly half way: away from zero (2050)
        {2053.0f, 0x6803},  // half way again: 2054, where ties-to-even would give 2052
        {-2049.0f, 0xE801}, // magnitude rounded
        {2050.9f, 0x6801},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7BFF}, // would round beyond 65504
        {1e10f, 0x7BFF},
        {-1e10f, 0xFBFF},
        {INFINITY, 0x7BFF},
        {-INFINITY, 0xFBFF},
        {std::ldexp(1.0f, -14), 0x0400},               // smallest normal
        {std::ldexp(1.0f, -24), 0x0001},               // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0001},               // half of it rounds up
        {std::nextafter(std::ldexp(1.0f, -25), 0.0f), 0x0000},
        {-std::ldexp(1.0f, -26), 0x8000},              // signed zero
        {std::ldexp(1.5f, -24), 0x0002},
        {std::ldexp(2.5f, -24), 0x0003},
        {std::ldexp(1023.5f, -24), 0x0400},             // subnormal rounding into the normals
        {fromBits(0x00000001), 0x0000},                 // float subnormal
        {fromBits(0x7FC00000), 0x0000},                 // NaN, top mantissa bits set: +0
        {fromBits(0xFFC00000), 0x0000},
        {fromBits(0x7F800001), 0x7BFF},                 // NaN, top ten mantissa bits clear: +-65504
        {fromBits(0xFF801FFF), 0xFBFF},
        {fromBits(0x7F802000), 0x0000},
    };
    for (const HalfCase& c : cases) EXPECT_EQ(codec::FloatToHalf(c.in), c.half) << std::hexfloat << c.in;
    EXPECT_EQ(codec::RoundToHalf(2049.0f), 2050.0f);
    EXPECT_EQ(codec::RoundToHalf(2048.0f), 2048.0f);
    EXPECT_EQ(codec::RoundToHalf(70000.0f), 65504.0f);
}

TEST(Half, DecodesEveryHalfAndRoundTripsIt)
{
    for (uint32 h = 0; h < 65536; ++h) {
        // Bits 10 to 14 hold the exponent; 31 is infinity or NaN, which is checked only for kind.
        const uint32 exp = (h >> 10) & 0x1F;
        const float f = codec::HalfToFloat((uint16)h);
        if (exp == 31) {
            EXPECT_TRUE(std::isinf(f) || std::isnan(f));
            continue;
        }
        // The expected value in double is (1 + m/1024)·2^(exp-15) for normals and m·2^-24 for
        // subnormals; 0x3C00 has exp 15 and m 0, giving 1.0.
        const double mag = exp ? std::ldexp(1.0 + (h & 0x3FF) / 1024.0, (int)exp - 15) : std::ldexp((double)(h & 0x3FF), -24);
        EXPECT_EQ((double)f, (h & 0x8000) ? -mag : mag) << h;
        // Every code except 0x8000 must encode back to itself.
        if (!((h & 0x7FFF) == 0 && (h & 0x8000))) {
            EXPECT_EQ(codec::FloatToHalf(f), h) << h;
        }
    }
}

TEST(Half, NearestHalfWithTiesAwayFromZero)
{
    // Reference: search the sorted finite positive halves for the nearest one.
    std::vector<double> halves;
    // Codes 0 to 0x7BFF are all the positive finite halves and rise with value, so the list is
    // sorted for lower_bound.
    for (uint32 h = 0; h < 0x7C00; ++h) halves.push_back(codec::HalfToFloat((uint16)h));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> logMag(-27.0, 16.5);
    std::vector<float> probes;
    // Log-uniform magnitudes from 2^-27 to 2^16.5 reach below the smallest subnormal and above
    // 65504.
    for (int i = 0; i < 20000; ++i) probes.push_back((float)std::exp2(logMag(rng)));
    // Exact midpoints between neighbouring halves, every 97th pair, test the tie rule.
    for (size_t i = 0; i + 1 < halves.size(); i += 97) probes.push_back((float)((halves[i] + halves[i + 1]) / 2));
    for (float f : probes) {
        const double a = std::fabs((double)f);
        double want;
        if (a >= 65504.0) {
            want = 65504.0;
        } else {
            // hi is the first half not below a; it is never the end, because 65504 is in the list.
            // lo is the half before hi, or hi itself at zero. lo wins only when strictly closer,
            // so a tie goes up, away from zero.
            const auto hi = std::lower_bound(halves.begin(), halves.end(), a);
            const double up = *hi;
            const double lo = hi == halves.begin() ? up : *(hi - 1);
            want = (a - lo < up - a) ? lo : up;
        }
        EXPECT_EQ((double)codec::RoundToHalf(f), want) << std::hexfloat << f;
        // Rounding must be symmetric in sign.
        EXPECT_EQ((double)codec::RoundToHalf(-f), -want) << std::hexfloat << f;
    }
}

struct Fp24Case {
    float in;
    uint32 fp24;
};

TEST(FP24, EncodingTable)
{
    const Fp24Case cases[] = {
        {0.0f, 0x000000},
        {-0.0f, 0x800000},
        {1.0f, 0x3F0000},
        {-1.0f, 0xBF0000},
        {1.0f + std::ldexp(1.0f, -17) + std::ldexp(1.0f, -18), 0x3F0000}, // cut, not rounded
        {1.0f + std::ldexp(1.0f, -16), 0x3F0001},
        {std::nextafter(2.0f, 0.0f), 0x3FFFFF},
        {2048.0f, 0x4A0000},
        {std::ldexp(1.0f, -62), 0x010000}, // smallest normal
        {std::ldexp(1.0f, -63), 0x008000}, // subnormal
        {std::ldexp(1.75f, -70), 0x0001C0},
        {std::ldexp(1.0f, -78), 0x000001},
        {std::ldexp(1.99f, -78), 0x000001},
        {std::ldexp(1.0f, -79), 0x000000},
        {-std::ldexp(1.0f, -79), 0x800000},
        {std::ldexp(1.5f, 63), 0x7E8000},
        {std::ldexp(1.0f, 64), 0x7EFFFF}, // clamped to the largest finite value
        {-std::ldexp(1.0f, 100), 0xFEFFFF},
        {INFINITY, 0x7EFFFF},
        {-INFINITY, 0xFEFFFF},
        {fromBits(0x7FC00000), 0x000000},
        {fromBits(0xFF800001), 0x000000},
    };
    for (const Fp24Case& c : cases) EXPECT_EQ(codec::FloatToFP24(c.in), c.fp24) << std::hexfloat << c.in;
    // 1 + 3·2^-18 lies below one FP24 step of 2^-16 above 1, so it cuts to 1.0.
    EXPECT_EQ(codec::RoundToFP24(1.000011444091796875f), 1.0f);
    // 0x7E is exponent 126 with bias 63, and 0xFFFF sets all sixteen fraction bits, giving (2 -
    // 2^-16)·2^63.
    EXPECT_EQ(codec::FP24ToFloat(0x7EFFFF), std::ldexp(2.0f - std::ldexp(1.0f, -16), 63));
}

TEST(FP24, TruncatesTowardZeroEverywhere)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<uint32> any(0, 0xFFFFFFFFu);
    for (int i = 0; i < 200000; ++i) {
        const float f = fromBits(any(rng));
        // Random bit patterns cover every exponent; infinities and NaNs are left to the table.
        if (!std::isfinite(f)) continue;
        const double a = std::fabs((double)f);
        double want;
        // The reference clamps at or above 2^64, truncates to multiples of 2^-78 below 2^-62, and
        // otherwise keeps 16 fraction bits.
        if (a >= std::ldexp(1.0, 64)) {
            want = std::ldexp(2.0 - std::ldexp(1.0, -16), 63);
        } else if (a < std::ldexp(1.0, -62)) {
            want = std::floor(a / std::ldexp(1.0, -78)) * std::ldexp(1.0, -78);
        } else {
            int e;
            std::frexp(a, &e); // a = m * 2^e, m in [0.5, 1)
            // a lies in [2^(e-1), 2^e), so a step of 2^(e-17) keeps sixteen fraction bits; for a =
            // 1.0, e = 1 and the step is 2^-16.
            const double unit = std::ldexp(1.0, e - 1 - 16);
            want = std::floor(a / unit) * unit;
        }
        const float got = codec::RoundToFP24(f);
        EXPECT_EQ(std::fabs((double)got), want) << std::hexfloat << f;
        // The sign is kept, including for values that truncate to zero.
        EXPECT_EQ(std::signbit(got), std::signbit(f));
        // Decoding the code gives back the value, and encoding that value gives the same code.
        EXPECT_EQ(codec::FloatToFP24(got), codec::FloatToFP24(f));
    }
}
