/*
 * Tests doubling a 16-bit image by a method number, the bilinear step fastDoubleImageBL that needs
 * a target of exactly twice the size, and quadrupling built from two doublings. Each test fills a
 * small source with known values and compares whole rows or every sample. The checks cover edge
 * repetition, rounding and clamping, constants and ramps for each method, the error messages, and
 * equal results on one and eight threads. As the assertions show, method 1 repeats samples, 2
 * interpolates bilinearly, 3 uses four taps and 4 samples at pixel centres.
 */
#include <gtest/gtest.h>

#include "imageops/upscale.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Reads one row of a plane as 16-bit values, so that whole rows can be compared with a list.
std::vector<uint16> row(const dng_image& img, uint32 r, uint32 p = 0)
{
    std::vector<uint16> v;
    for (uint32 c = 0; c < img.Width(); ++c) v.push_back(at<uint16>(img, r, c, p));
    return v;
}

} // namespace

TEST(FastDoubleImage, BilinearTwoByTwo)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 2, 2, 1, ttShort);
    const uint16 vals[2][2] = {{10, 20}, {30, 40}};
    fill<uint16>(*src, [&](uint32 r, uint32 c, uint32) { return vals[r][c]; });
    AutoPtr<dng_image> out;
    image::fastDoubleImage(*z, out, *src, 2);
    ASSERT_EQ(out->Bounds(), dng_rect(4u, 4u));
    // Even output samples copy the source. Odd ones are the mean of their two neighbours, e.g. 15
    // = (10 + 20) / 2. The last column repeats 20, since nothing lies to its right.
    EXPECT_EQ(row(*out, 0), (std::vector<uint16>{10, 15, 20, 20}));
    // Odd rows average the rows above and below them in the same way, so 25 is the mean of 15 and
    // 35. Row 3 repeats row 2 at the bottom edge.
    EXPECT_EQ(row(*out, 1), (std::vector<uint16>{20, 25, 30, 30}));
    EXPECT_EQ(row(*out, 2), (std::vector<uint16>{30, 35, 40, 40}));
    EXPECT_EQ(row(*out, 3), (std::vector<uint16>{30, 35, 40, 40}));
}

TEST(FastDoubleImage, FourTapStepClampsAndRounds)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 1, 4, 1, ttShort);
    const uint16 vals[4] = {0, 0, 65535, 65535};
    fill<uint16>(*src, [&](uint32, uint32 c, uint32) { return vals[c]; });
    AutoPtr<dng_image> out;
    image::fastDoubleImage(*z, out, *src, 3);
    const std::vector<uint16> r0 = row(*out, 0);
    // Column 3 lies halfway between 0 and 65535, and 32767.5 rounds to 32768. Next to the step,
    // the four-tap result is clamped to the 16-bit range.
    EXPECT_EQ(r0, (std::vector<uint16>{0, 0, 0, 32768, 65535, 65535, 65535, 65535}));
    EXPECT_EQ(row(*out, 1), r0);  // one source row: the odd row repeats it
}

// Every method keeps a constant image constant and reproduces the source grid on even samples.
TEST(FastDoubleImage, ConstantAndRampPerMethod)
{
    for (int32 method = 1; method <= 4; ++method) {
        SCOPED_TRACE(method);
        auto z = makeRun(3);
        for (uint32 planes : {1u, 3u}) {
            AutoPtr<dng_image> flat = makeImage(*z, 9, 13, planes, ttShort);
            fill<uint16>(*flat, [](uint32, uint32, uint32 p) { return 1234 + p; });
            AutoPtr<dng_image> out;
            image::fastDoubleImage(*z, out, *flat, method);
            // A 9x13 source doubles to 18x26, and each plane keeps its own constant 1234 + p.
            ASSERT_EQ(out->Bounds(), dng_rect(18u, 26u));
            ASSERT_EQ(out->Planes(), planes);
            for (uint32 r = 0; r < 18; ++r)
                for (uint32 c = 0; c < 26; ++c)
                    for (uint32 p = 0; p < planes; ++p) ASSERT_EQ(at<uint16>(*out, r, c, p), 1234 + p);
        }
        // A horizontal ramp: interior odd columns lie halfway for the interpolating methods.
        AutoPtr<dng_image> ramp = makeImage(*z, 6, 10, 1, ttShort);
        fill<uint16>(*ramp, [](uint32, uint32 c, uint32) { return 1000 * c; });
        AutoPtr<dng_image> out;
        image::fastDoubleImage(*z, out, *ramp, method);
        // Row 4 of the doubled ramp. Even column c copies source column c/2, which holds
        // 1000*(c/2).
        for (uint32 c = 2; c < 16; ++c) {
            const uint16 v = at<uint16>(*out, 4, c);
            if (method == 1) {
                // Nearest neighbour repeats each source sample twice, so columns 4 and 5 both give
                // 2000.
                EXPECT_EQ(v, 1000 * (c / 2));
            } else if (method != 4) {
                // Interpolating methods land exactly halfway, e.g. column 5 gives 2500, between
                // 2000 and 3000.
                EXPECT_EQ(v, 500 * c) << c;
            } else if (c >= 4) {
                // Output column c samples source position (c - 0.5)/2, which gives 500c - 250,
                // e.g. 1750 at column 4. Columns 2 and 3 are not checked for this method.
                EXPECT_NEAR(v, 500.0 * c - 250.0, 1.0) << c; // pixel-centred positions
            }
        }
    }
}

TEST(FastDoubleImage, ErrorsAndOutputPrepared)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 4, 4, 2, ttShort);
    src->SetConstant(0);
    for (int32 method : {2, 3}) {
        AutoPtr<dng_image> out;
        const std::string err = expectDngError(dng_error_not_yet_implemented,
                                               [&] { image::fastDoubleImage(*z, out, *src, method); });
        // Methods 2 and 3 refuse a two-plane source.
        EXPECT_NE(err.find("Unexpected number of image planes in fastDoubleImage"), std::string::npos);
    }
    AutoPtr<dng_image> out;
    const std::string err =
        expectDngError(dng_error_not_yet_implemented, [&] { image::fastDoubleImage(*z, out, *src, 5); });
    EXPECT_NE(err.find("Unknown resizing algorithm"), std::string::npos);
    // The unknown method 5 is refused only after the 8x8 output has been made, so out is set even
    // though the call threw.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Bounds(), dng_rect(8u, 8u));

    AutoPtr<dng_image> one = makeImage(*z, 4, 4, 1, ttShort);
    AutoPtr<dng_image> wrong = makeImage(*z, 8, 9, 1, ttShort);
    // The target must be exactly twice the source. An 8x9 target for a 4x4 source is refused under
    // a different error code.
    const std::string size =
        expectDngError(dng_error_unknown, [&] { fastDoubleImageBL(*z, *wrong, *one); });
    EXPECT_NE(size.find("Unexpected target size for scale up"), std::string::npos);
}

TEST(QuadrupleImage, ExactFourTimesTakesTwoDoublings)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 2, 2, 1, ttShort);
    const uint16 vals[2][2] = {{0, 40000}, {40000, 0}};
    fill<uint16>(*src, [&](uint32 r, uint32 c, uint32) { return vals[r][c]; });

    // The doublings: the context's method (nearest neighbour here), then bilinear.
    z->resizeMethod = 1;
    AutoPtr<dng_image> out = makeImage(*z, 8, 8, 1, ttShort);
    // 8x8 is exactly four times 2x2, so the context's method 1 doubles first and the bilinear step
    // doubles again. The expected image repeats those two steps by hand.
    image::quadrupleImage(*z, *out, *src);
    AutoPtr<dng_image> twice, expected;
    image::fastDoubleImage(*z, twice, *src, 1);
    expected = makeImage(*z, 8, 8, 1, ttShort);
    fastDoubleImageBL(*z, *expected, *twice);
    EXPECT_TRUE(sameSamples(*out, *expected));

    // Any other size goes through the resampler and is filled whole.
    AutoPtr<dng_image> odd = makeImage(*z, 9, 8, 1, ttShort);
    odd->SetConstant(7);
    AutoPtr<dng_image> flat = makeImage(*z, 2, 2, 1, ttShort);
    flat->SetConstant(5000);
    // 9x8 is not an exact fourfold, so the resampler fills it, and every earlier 7 must become
    // 5000.
    image::quadrupleImage(*z, *odd, *flat);
    for (uint32 r = 0; r < 9; ++r)
        for (uint32 c = 0; c < 8; ++c) ASSERT_EQ(at<uint16>(*odd, r, c), 5000);
}

TEST(FastDoubleImage, SameResultOnOneAndEightThreads)
{
    auto z1 = makeRun(1);
    auto z8 = makeRun(8);
    Lcg g(7);
    AutoPtr<dng_image> src1 = makeImage(*z1, 37, 29, 3, ttShort);
    // The fixed seed gives the same random source on every run, and the clone gives the
    // eight-thread run its own copy.
    fill<uint16>(*src1, [&](uint32, uint32, uint32) { return g.next() & 0xFFFF; });
    AutoPtr<dng_image> src8(src1->Clone());
    // Only methods 1 to 3 are compared across the thread counts.
    for (int32 method = 1; method <= 3; ++method) {
        AutoPtr<dng_image> a, b;
        image::fastDoubleImage(*z1, a, *src1, method);
        image::fastDoubleImage(*z8, b, *src8, method);
        EXPECT_TRUE(sameSamples(*a, *b)) << method;
    }
}
