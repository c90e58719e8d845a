/*
 * Checks the separable five-tap and three-tap blurs and the general applyKernel2D, using small
 * synthetic images built with the shared test helpers. Each test fills a source with a known
 * pattern, filters it, and compares samples against values derived by hand from the taps in kG5.
 * Together they pin down four behaviours: interior pixels take the raw weighted sum, border pixels
 * take a clamped and normalised mean, 16-bit results are rounded after each of the two passes, and
 * refused inputs leave the destination untouched. Outputs passed in by AutoPtr are kept when they
 * already fit and replaced when the pixel type differs.
 */
#include <gtest/gtest.h>

#include "imageops/convolution.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {
// Five symmetric taps whose float sum is 0.99999994, just under one, which lets the tests tell
// normalised border pixels from unnormalised interior ones.
const float kG5[5] = {0.06136f, 0.24477f, 0.38774f, 0.24477f, 0.06136f};
}

TEST(Convolution, FloatOnesKeepOneAtBordersAndTapSumInside)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> src = makeImage(*z, 9, 11, 1, ttFloat);
    fill<float>(*src, [](uint32, uint32, uint32) { return 1.0f; });
    AutoPtr<dng_image> out;
    blurGaussian5(*z, out, *src);
    ASSERT_EQ(out->Bounds(), src->Bounds());
    float sum = 0.0f;
    for (float t : kG5) sum += t;
    EXPECT_EQ(sum, 0.99999994f);
    // The corners stay exactly 1 because border pixels are divided by the weight sum. The centre
    // (4, 5) is at least two samples from every edge, so it takes the taps unnormalised and lands
    // just below 1.
    EXPECT_FLOAT_EQ(at<float>(*out, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(at<float>(*out, 8, 10), 1.0f);
    // The 2e-7 tolerance covers the product of two pass sums, each 0.99999994.
    EXPECT_NEAR(at<float>(*out, 4, 5), 0.99999994f, 2e-7f);
    EXPECT_LT(at<float>(*out, 4, 5), 1.0f);
}

TEST(Convolution, SixteenBitConstantsComeBackUnchanged)
{
    auto z = makeRun(2);
    // Includes 0 and 65535. At full scale the interior result is about 65535 × 0.99999988 ≈
    // 65534.99, and rounding brings it back to 65535 rather than truncating to 65534. So every
    // constant must come back exactly, in one plane and in three.
    for (uint32 v : {0u, 1u, 2u, 1000u, 32767u, 65534u, 65535u}) {
        for (uint32 planes : {1u, 3u}) {
            AutoPtr<dng_image> src = makeImage(*z, 7, 8, planes, ttShort);
            fill<uint16>(*src, [v](uint32, uint32, uint32) { return v; });
            AutoPtr<dng_image> out;
            blurGaussian5(*z, out, *src);
            for (uint32 r = 0; r < 7; ++r)
                for (uint32 c = 0; c < 8; ++c)
                    for (uint32 p = 0; p < planes; ++p) ASSERT_EQ(at<uint16>(*out, r, c, p), v) << r << "," << c;
        }
    }
}

TEST(Convolution, ImpulseGivesOuterProductOfTapsPerPlane)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> src = makeImage(*z, 11, 12, 3, ttFloat);
    // A single 1 at (5, 6), in the middle plane only.
    fill<float>(*src, [](uint32 r, uint32 c, uint32 p) { return r == 5 && c == 6 && p == 1 ? 1.0f : 0.0f; });
    AutoPtr<dng_image> out;
    blurGaussian5(*z, out, *src);
    for (uint32 r = 0; r < 11; ++r)
        for (uint32 c = 0; c < 12; ++c) {
            // The impulse spreads two samples each way, to rows 3..7 and columns 4..8. Those
            // outputs all lie at least two samples from every edge, so they are interior and
            // unnormalised, giving exactly a row tap times a column tap.
            const bool inside = r >= 3 && r <= 7 && c >= 4 && c <= 8;
            const float want = inside ? kG5[r - 3] * kG5[c - 4] : 0.0f;
            EXPECT_NEAR(at<float>(*out, r, c, 1), want, 1e-7f) << r << "," << c;
            // Planes are filtered independently, so the other two planes must stay exactly zero.
            EXPECT_EQ(at<float>(*out, r, c, 0), 0.0f);
            EXPECT_EQ(at<float>(*out, r, c, 2), 0.0f);
        }
}

TEST(Convolution, BorderIsClampedNormalisedMean)
{
    auto z = makeRun(2);
    // One row of three samples: no interior with five taps.
    AutoPtr<dng_image> src = makeImage(*z, 1, 3, 1, ttFloat);
    const float s[3] = {0.1f, 0.5f, 0.9f};
    fill<float>(*src, [&](uint32, uint32 c, uint32) { return s[c]; });
    AutoPtr<dng_image> out;
    blurGaussian5(*z, out, *src);
    float wsum = 0.0f;
    for (float t : kG5) wsum += t;
    for (int x = 0; x < 3; ++x) {
        double acc = 0.0;
        // Reference value for one clamped, normalised tap sum. For x = 0 the indices clamp to 0,
        // 0, 0, 1, 2, giving 0.06136·0.1 + 0.24477·0.1 + 0.38774·0.1 + 0.24477·0.5 + 0.06136·0.9 ≈
        // 0.2470 before dividing by wsum. With a single row the vertical pass is a normalised
        // identity, so only this horizontal sum shows.
        for (int k = 0; k < 5; ++k) acc += kG5[k] * s[std::clamp(x - 2 + k, 0, 2)];
        EXPECT_NEAR(at<float>(*out, 0, x), acc / wsum, 1e-6) << x;
    }
    // One column wide: each output is its own sample.
    AutoPtr<dng_image> narrow = makeImage(*z, 6, 1, 1, ttShort);
    fill<uint16>(*narrow, [](uint32 r, uint32, uint32) { return 1000 * r + 7; });
    AutoPtr<dng_image> column;
    blurBinomial3(*z, column, *narrow);
    // The expectation is what taps of 1/4, 1/2, 1/4 give at row 0 with row -1 clamped to row 0:
    // 0.75 × 7 + 0.25 × 1007 = 257, plus 0.5, truncated to 257. The horizontal pass over a single
    // column only ever sees its own sample.
    EXPECT_EQ(at<uint16>(*column, 0, 0), (uint16)(0.75 * 7 + 0.25 * 1007 + 0.5));
}

TEST(Convolution, SingleTapScalesEverySample)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> src = makeImage(*z, 4, 5, 3, ttShort);
    fill<uint16>(*src, [](uint32 r, uint32 c, uint32 p) { return 1000 * r + 100 * c + p; });
    AutoPtr<dng_image> dst = makeImage(*z, 4, 5, 3, ttShort);
    const float half = 0.5f;
    // A one-tap kernel of 0.5 applied as two passes; the taps need not sum to one.
    applyKernel2D(*z, *dst, *src, 1, &half);
    for (uint32 r = 0; r < 4; ++r)
        for (uint32 c = 0; c < 5; ++c)
            for (uint32 p = 0; p < 3; ++p) {
                const uint32 v = 1000 * r + 100 * c + p;
                // Two passes, each rounded: v * 0.5 rounded, then that * 0.5 rounded.
                const uint32 once = (uint32)(v * 0.5f + 0.5f);
                // Rounding twice differs from rounding once. For v = 1201 the first pass gives
                // 600.5 + 0.5 → 601 and the second 300.5 + 0.5 → 301, whereas a single rounding of
                // 1201 × 0.25 would give 300.
                EXPECT_EQ(at<uint16>(*dst, r, c, p), (uint16)(uint32)(once * 0.5f + 0.5f));
            }
}

TEST(Convolution, InPlaceEqualsSeparateOutput)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> src = makeImage(*z, 13, 17, 1, ttShort);
    Lcg rng(5);
    fill<uint16>(*src, [&](uint32, uint32, uint32) { return rng.next() & 0xFFFF; });
    AutoPtr<dng_image> copy(src->Clone());
    AutoPtr<dng_image> out;
    blurGaussian5(*z, out, *src);
    // Filtering copy into itself with kG5 must match blurGaussian5's separate output exactly, so
    // the in-place path must not read samples it has already overwritten.
    applyKernel2D(*z, *copy, *copy, 5, kG5);
    EXPECT_TRUE(sameSamples(*out, *copy));
}

TEST(Convolution, OutputThatFitsIsReused)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> src = makeImage(*z, 6, 6, 1, ttFloat);
    fill<float>(*src, [](uint32, uint32, uint32) { return 0.5f; });
    AutoPtr<dng_image> out = makeImage(*z, 6, 6, 1, ttFloat);
    const dng_image* before = out.Get();
    blurGaussian5(*z, out, *src);
    // An output with the same bounds, planes and pixel type as the source is kept, so the pointer
    // is unchanged.
    EXPECT_EQ(out.Get(), before);
    AutoPtr<dng_image> wrongType = makeImage(*z, 6, 6, 1, ttShort);
    const dng_image* other = wrongType.Get();
    blurGaussian5(*z, wrongType, *src);
    // A 16-bit output of the right size does not fit a float source, so it is replaced by a new
    // float image.
    EXPECT_NE(wrongType.Get(), other);
    EXPECT_EQ(wrongType->PixelType(), (uint32)ttFloat);
}

TEST(Convolution, RefusesWhatItCannotFilter)
{
    auto z = makeRun(2);
    struct Case {
        uint32 planes, type, length;
        dng_error_code code;
        const char* message;
    };
    // Each case must fail with dng_error_not_yet_implemented and a message naming the reason. The
    // reasons are an even kernel length, two or four planes (one and three are accepted in the
    // other tests), or 8-bit samples.
    const Case cases[] = {
        {1, ttShort, 4, dng_error_not_yet_implemented, "Even sized kernel"},
        {2, ttShort, 5, dng_error_not_yet_implemented, "Convolution unsupported number of planes"},
        {4, ttFloat, 5, dng_error_not_yet_implemented, "Convolution unsupported number of planes"},
        {1, ttByte, 5, dng_error_not_yet_implemented, "Convolution unsupported pixel type"},
    };
    const float taps[5] = {0.2f, 0.2f, 0.2f, 0.2f, 0.2f};
    for (const Case& c : cases) {
        AutoPtr<dng_image> src = makeImage(*z, 5, 5, c.planes, c.type);
        src->SetConstant(7);
        AutoPtr<dng_image> dst = makeImage(*z, 5, 5, c.planes, c.type);
        // Filled with 3 so the check after the failed call can see whether anything was written.
        dst->SetConstant(3);
        const std::string err = expectDngError(c.code, [&] { applyKernel2D(*z, *dst, *src, c.length, taps); });
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        // Nothing reaches the destination.
        EXPECT_EQ(*static_cast<const uint8*>(dst->Buffer().ConstPixel(4, 4)), 3);
    }
}
