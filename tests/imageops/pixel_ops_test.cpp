/*
 * Exercises the per-sample operations of pixel_ops on small synthetic images: adding a constant,
 * inverting, dark-frame subtraction above a black level, summing shifted dark frames into a float
 * image and storing their rounded mean, the scaled product with a mask, the mean on the float
 * scale, and constant fills. Samples are filled from a formula of row, column and plane, so the
 * expected value at any position can be worked out by hand. expectDngError returns the refusal's
 * message, and each test searches it for the operation's text. The mean test depends on call
 * order: zero the float sum, accumulate each frame with addSamples, then divide with storeMean.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "imageops/pixel_ops.h"
#include "support/synthetic_images.h"

using namespace testimg;

// The 16-bit sample at (0,0,0) holds 65500, so adding 100 wraps: 65600 - 65536 leaves 64 rather
// than clamping. The far corner holds 4+3+2 = 9 and becomes 109. On a float image the integer is
// read on the 0..65535 scale, so 655 adds 655/65535, which is pinned before the exact comparison.
TEST(PixelAdd, SixteenBitWrapsAndFloatAddsScaledValue)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> img = makeImage(*z, 5, 4, 3, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32 p) { return r == 0 && c == 0 && p == 0 ? 65500 : r + c + p; });
    pixel::add(*z, *img, 100);
    EXPECT_EQ(at<uint16>(*img, 0, 0, 0), 64);
    EXPECT_EQ(at<uint16>(*img, 4, 3, 2), 109);

    AutoPtr<dng_image> f = makeImage(*z, 3, 3, 1, ttFloat);
    fill<float>(*f, [](uint32, uint32, uint32) { return 0.25f; });
    pixel::add(*z, *f, 655);
    const float step = 655.0f / 65535.0f;
    EXPECT_NEAR(step, 0.009994660f, 1e-9f);
    EXPECT_EQ(at<float>(*f, 2, 2), 0.25f + step);
}

TEST(PixelAdd, ZeroStartsNoJob)
{
    // With timing on, each started job prints a line to stdout. An empty capture after adding 0
    // shows that no job ran, and the samples stay as filled.
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.timing = true; });
    AutoPtr<dng_image> img = makeImage(*z, 4, 4, 1, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32, uint32) { return r; });
    testing::internal::CaptureStdout();
    pixel::add(*z, *img, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(at<uint16>(*img, 3, 0), 3);

    testing::internal::CaptureStdout();
    // Adding 1 does start a job, and its timing line contains ": add" followed by a line end.
    pixel::add(*z, *img, 1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(": add\n"), std::string::npos);
}

TEST(PixelOps, UnsupportedPixelTypesLeaveSamplesAlone)
{
    auto z = makeRun();
    AutoPtr<dng_image> bytes = makeImage(*z, 2, 3, 1, ttByte);
    fill<uint8>(*bytes, [](uint32, uint32 c, uint32) { return c + 1; });
    AutoPtr<dng_image> f = makeImage(*z, 2, 3, 1, ttFloat);
    AutoPtr<dng_image> s = makeImage(*z, 2, 3, 1, ttShort);
    fill<uint16>(*s, [](uint32, uint32 c, uint32) { return c + 1; });
    AutoPtr<dng_image> s2 = makeImage(*z, 2, 3, 1, ttShort);

    struct Case {
        const char* message;
        std::function<void()> run;
    };
    // Besides the pixel types, storeMean with a count of 0 is refused with the same message as an
    // unsupported type.
    const Case cases[] = {
        {"Adding unsupported pixel type", [&] { pixel::add(*z, *bytes, 3); }},
        {"Inverting unsupported pixel type", [&] { pixel::invert(*z, *bytes); }},
        {"Subtract unsupported pixel type", [&] { pixel::subtract(*z, *s, *f, 0); }},
        {"Sum unsupported pixel type", [&] { pixel::addSamples(*z, *s, *s2, 0); }},
        {"Sum unsupported pixel type", [&] { pixel::addSamples(*z, *f, *f, 0); }},
        {"Mean unsupported pixel type", [&] { pixel::storeMean(*z, *s, *s2, 2); }},
        {"Mean unsupported pixel type", [&] { pixel::storeMean(*z, *s, *f, 0); }},
        {"Intersect unsupported pixel type", [&] { pixel::intersect(*bytes, *bytes); }},
        {"Sum unsupported pixel type", [&] { pixel::sum(*bytes); }},
    };
    for (const Case& c : cases) {
        // Every case must throw dng_error_not_yet_implemented, and its message must name the
        // operation.
        const std::string err = expectDngError(dng_error_not_yet_implemented, c.run);
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
    }
    // Both images were filled as c + 1, and the sample at column 2 still holds 3: none of the
    // refused calls wrote to the byte or the 16-bit image.
    EXPECT_EQ(at<uint8>(*bytes, 1, 2), 3);
    EXPECT_EQ(at<uint16>(*s, 1, 2), 3);
}

TEST(PixelOps, EmptyImagesRaiseNothingExceptIntersect)
{
    auto z = makeRun();
    // With zero rows, add and invert on a byte image return without a refusal, so the empty image
    // is handled before the type matters. Intersect still refuses the type.
    AutoPtr<dng_image> empty8 = makeImage(*z, 0, 5, 1, ttByte);
    pixel::add(*z, *empty8, 5);
    pixel::invert(*z, *empty8);
    const std::string err = expectDngError(dng_error_not_yet_implemented, [&] { pixel::intersect(*empty8, *empty8); });
    EXPECT_NE(err.find("Intersect unsupported pixel type"), std::string::npos);
}

namespace {

// s is the image sample, d the dark sample at the same place, and expected is what subtraction
// must leave.
struct SubtractCase {
    uint16 s, d, expected;
};

// One case per row of a one-column image and its dark frame, through the given subtraction.
template <size_t N, typename Subtract>
void expectSubtracted(const SubtractCase (&cases)[N], Subtract subtract)
{
    // Each image is N rows by one column, so case i sits at row i of both images and a failure
    // reports that index.
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, N, 1, 1, ttShort);
    AutoPtr<dng_image> dark = makeImage(*z, N, 1, 1, ttShort);
    for (uint32 i = 0; i < N; ++i) {
        at<uint16>(*img, i, 0) = cases[i].s;
        at<uint16>(*dark, i, 0) = cases[i].d;
    }
    subtract(*z, *img, *dark);
    for (uint32 i = 0; i < N; ++i) EXPECT_EQ(at<uint16>(*img, i, 0), cases[i].expected) << i;
}

} // namespace

TEST(PixelSubtract, RemovesDarkSignalAboveBlackOnly)
{
    // With black 512, each case follows the rule spelled out in the random test below. 1000 over a
    // dark of 600 loses 88 and becomes 912. 700 over 1500 would fall to -288 and is held at 512.
    // 300 over 2000 stays 300 because it was already under black. A dark at or below 512 changes
    // nothing.
    const SubtractCase cases[] = {{1000, 600, 912}, {1000, 400, 1000}, {700, 1500, 512}, {300, 2000, 300},
                                  {512, 65535, 512}, {65535, 0, 65535}, {0, 65535, 0},     {1000, 512, 1000}};
    expectSubtracted(cases, [](ZaffrelCtx& ctx, dng_image& img, const dng_image& dark) {
        pixel::subtract(ctx, img, dark, 512);
    });
}

// A sample from the clipping point up holds no measure of the light: it keeps its value, one
// just below it loses the dark's excess like any other.
TEST(PixelSubtract, ClippedSamplesKeepTheirValue)
{
    // Each dark excess is 1512 - 512 = 1000. Samples of 64000 and 65535 are at or above the
    // clipping value passed last and keep their value, while 63999 drops to 62999.
    const SubtractCase cases[] = {
        {65535, 1512, 65535}, {64000, 1512, 64000}, {63999, 1512, 62999}, {30000, 1512, 29000}};
    expectSubtracted(cases, [](ZaffrelCtx& ctx, dng_image& img, const dng_image& dark) {
        pixel::subtract(ctx, img, dark, 512, 512, 64000);
    });
}

TEST(PixelSubtract, NeverBelowMinOfSampleAndBlackOnRandomFrames)
{
    auto z = makeRun(4);
    AutoPtr<dng_image> img = makeImage(*z, 37, 29, 3, ttShort);
    AutoPtr<dng_image> dark = makeImage(*z, 37, 29, 3, ttShort);
    Lcg rng(7);
    // Image samples span all 16 bits. Dark samples are masked below 4096, so their excess over the
    // black of 1024 reaches up to 3071. The seeded generator draws the same frames on every run.
    fill<uint16>(*img, [&](uint32, uint32, uint32) { return rng.next() & 0xFFFF; });
    fill<uint16>(*dark, [&](uint32, uint32, uint32) { return rng.next() & 0x0FFF; });
    AutoPtr<dng_image> before(img->Clone());
    const uint16 black = 1024;
    pixel::subtract(*z, *img, *dark, black);
    for (uint32 r = 0; r < 37; ++r)
        for (uint32 c = 0; c < 29; ++c)
            for (uint32 p = 0; p < 3; ++p) {
                const int32 s = at<uint16>(*before, r, c, p), d = at<uint16>(*dark, r, c, p);
                // Worked in int32 so that s minus the dark's excess can go negative before the
                // outer max holds it at min(s, black).
                const int32 expected = std::max(s - std::max(d - (int32)black, 0), std::min(s, (int32)black));
                ASSERT_EQ(at<uint16>(*img, r, c, p), expected);
            }
}

TEST(PixelTwoImageOps, MismatchedLayoutIsRefusedBeforeAnySampleChanges)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 6, 8, 1, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32) { return 5000 + r * 8 + c; });
    AutoPtr<dng_image> before(img->Clone());
    AutoPtr<dng_image> taller = makeImage(*z, 12, 8, 1, ttShort);
    AutoPtr<dng_image> narrower = makeImage(*z, 6, 4, 1, ttShort);
    AutoPtr<dng_image> rgb = makeImage(*z, 6, 8, 3, ttShort);
    for (dng_image* other : {taller.Get(), narrower.Get(), rgb.Get()}) {
        other->SetConstant(0);
        // subtract, addSamples and storeMean each report a layout mismatch with the dark-frame
        // message and dng_error_unknown. The sum is built in the other image's layout, so it
        // clashes with img in the same way.
        std::string err = expectDngError(dng_error_unknown, [&] { pixel::subtract(*z, *img, *other, 0); });
        EXPECT_NE(err.find("Dark frame size does not match the image"), std::string::npos) << err;
        AutoPtr<dng_image> sum = makeImage(*z, other->Bounds().H(), other->Bounds().W(), other->Planes(), ttFloat);
        err = expectDngError(dng_error_unknown, [&] { pixel::addSamples(*z, *sum, *img, 0); });
        EXPECT_NE(err.find("Dark frame size does not match the image"), std::string::npos) << err;
        err = expectDngError(dng_error_unknown, [&] { pixel::storeMean(*z, *img, *sum, 2); });
        EXPECT_NE(err.find("Dark frame size does not match the image"), std::string::npos) << err;
        err = expectDngError(dng_error_unknown, [&] { pixel::intersect(*img, *other); });
        EXPECT_NE(err.find("Mask size does not match the image"), std::string::npos) << err;
        // The checks run before any sample is written, so img still equals its clone after every
        // refusal.
        EXPECT_TRUE(sameSamples(*img, *before));
    }
    // Same size, but a float mask against a 16-bit image: intersect refuses this with
    // dng_error_unknown, not with the code used for unsupported types.
    AutoPtr<dng_image> floatMask = makeImage(*z, 6, 8, 1, ttFloat);
    expectDngError(dng_error_unknown, [&] { pixel::intersect(*img, *floatMask); });
}

// Dark frames summed one at a time, each shifted to the first one's black, then their mean:
// rounded to the nearest level and held to 0..65535, never wrapped, on images of three planes.
TEST(PixelMean, SumsShiftedFramesAndStoresTheirRoundedMean)
{
    auto z = makeRun(8);
    const uint32 rows = 9, cols = 5;
    AutoPtr<dng_image> sum = makeImage(*z, rows, cols, 3, ttFloat);
    // addSamples accumulates into the sum, so the sum must start at zero.
    sum->SetConstant_real32(0.0f);
    AutoPtr<dng_image> a = makeImage(*z, rows, cols, 3, ttShort);
    AutoPtr<dng_image> b = makeImage(*z, rows, cols, 3, ttShort);
    AutoPtr<dng_image> c = makeImage(*z, rows, cols, 3, ttShort);
    fill<uint16>(*a, [](uint32 r, uint32 col, uint32 p) { return r == 0 ? 65535 : 1000 + 100 * r + 10 * col + p; });
    fill<uint16>(*b, [](uint32 r, uint32 col, uint32 p) { return r == 0 ? 65535 : (r == 1 ? 0 : 1001 + 10 * col + p); });
    fill<uint16>(*c, [](uint32 r, uint32, uint32) { return r == 0 ? 65535 : (r == 1 ? 0 : 2000); });
    pixel::addSamples(*z, *sum, *a, 0);
    pixel::addSamples(*z, *sum, *b, -40);
    pixel::addSamples(*z, *sum, *c, 60);
    AutoPtr<dng_image> mean = makeImage(*z, rows, cols, 3, ttShort);
    pixel::storeMean(*z, *mean, *sum, 3);
    for (uint32 r = 0; r < rows; ++r)
        for (uint32 col = 0; col < cols; ++col)
            for (uint32 p = 0; p < 3; ++p) {
                const int64 total = (int64)at<uint16>(*a, r, col, p) + at<uint16>(*b, r, col, p) - 40 +
                                    at<uint16>(*c, r, col, p) + 60;
                // (2 * total + 3) / 6 is total / 3 rounded half up in integers. Row 1, column 0,
                // plane 0 totals 1100 - 40 + 60 = 1120, and 2243 / 6 gives 373. Row 0 totals three
                // times 65535 plus 20, and its mean is held at 65535.
                const int64 expected = std::clamp<int64>((2 * total + 3) / 6, 0, 65535);
                ASSERT_EQ(at<uint16>(*mean, r, col, p), expected) << r << " " << col << " " << p;
            }
    EXPECT_EQ(at<uint16>(*mean, 0, 0, 0), 65535) << "held at full scale, not wrapped";
    EXPECT_EQ(at<uint16>(*mean, 1, 0, 0), 373) << "(1100 - 40 + 60) / 3 rounded";

    // A sum below 0 (a dark at a lower black, shifted down) is held at 0.
    sum->SetConstant_real32(0.0f);
    c->SetConstant(3);
    // A sample of 3 shifted by -7 gives -4, and with a count of 1 that mean is stored as 0.
    pixel::addSamples(*z, *sum, *c, -7);
    pixel::storeMean(*z, *mean, *sum, 1);
    EXPECT_EQ(at<uint16>(*mean, 4, 2, 1), 0);
}

TEST(PixelInvert, SixteenBitAndFloat)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 1, 3, 1, ttShort);
    at<uint16>(*img, 0, 0) = 0;
    at<uint16>(*img, 0, 1) = 1000;
    at<uint16>(*img, 0, 2) = 65535;
    AutoPtr<dng_image> before(img->Clone());
    // 16-bit inversion is 65535 - v, so 0 and 65535 swap and 1000 becomes 64535. A second
    // inversion restores every sample.
    pixel::invert(*z, *img);
    EXPECT_EQ(at<uint16>(*img, 0, 0), 65535);
    EXPECT_EQ(at<uint16>(*img, 0, 1), 64535);
    EXPECT_EQ(at<uint16>(*img, 0, 2), 0);
    pixel::invert(*z, *img);
    EXPECT_TRUE(sameSamples(*img, *before));

    AutoPtr<dng_image> f = makeImage(*z, 1, 2, 1, ttFloat);
    at<float>(*f, 0, 0) = 1.5f;
    at<float>(*f, 0, 1) = 0.25f;
    // Float inversion is 1 - v with no clamp, so 1.5 becomes -0.5.
    pixel::invert(*z, *f);
    EXPECT_EQ(at<float>(*f, 0, 0), -0.5f);
    EXPECT_EQ(at<float>(*f, 0, 1), 0.75f);
}

TEST(PixelIntersect, ScaledProduct)
{
    auto z = makeRun();
    AutoPtr<dng_image> a = makeImage(*z, 1, 4, 1, ttShort);
    AutoPtr<dng_image> m = makeImage(*z, 1, 4, 1, ttShort);
    const uint16 av[] = {65535, 65535, 40000, 12345}, mv[] = {65535, 32768, 40000, 0};
    for (uint32 i = 0; i < 4; ++i) {
        at<uint16>(*a, 0, i) = av[i];
        at<uint16>(*m, 0, i) = mv[i];
    }
    // Each 16-bit sample becomes a * m / 65535. A full mask keeps 65535, a mask of 32768 over
    // 65535 gives 32768, 40000 over 40000 gives 24414.4 and stores 24414, and a 0 mask clears the
    // sample. Only the first image changes; the mask keeps its values.
    pixel::intersect(*a, *m);
    EXPECT_EQ(at<uint16>(*a, 0, 0), 65535);
    EXPECT_EQ(at<uint16>(*a, 0, 1), 32768);
    EXPECT_EQ(at<uint16>(*a, 0, 2), 24414);
    EXPECT_EQ(at<uint16>(*a, 0, 3), 0);
    EXPECT_EQ(at<uint16>(*m, 0, 2), 40000);

    AutoPtr<dng_image> fa = makeImage(*z, 2, 1, 1, ttFloat);
    AutoPtr<dng_image> fm = makeImage(*z, 2, 1, 1, ttFloat);
    at<float>(*fa, 0, 0) = 0.5f;
    at<float>(*fa, 1, 0) = 0.75f;
    at<float>(*fm, 0, 0) = 0.5f;
    at<float>(*fm, 1, 0) = 0.0f;
    pixel::intersect(*fa, *fm);
    EXPECT_EQ(at<float>(*fa, 0, 0), 0.25f);
    EXPECT_EQ(at<float>(*fa, 1, 0), 0.0f);
}

TEST(PixelSum, MeanOnTheFloatScale)
{
    auto z = makeRun();
    AutoPtr<dng_image> s = makeImage(*z, 2, 2, 1, ttShort);
    fill<uint16>(*s, [](uint32 r, uint32 c, uint32) { return r == 1 && c == 1 ? 65535 : 0; });
    // sum returns the mean of all samples on the float scale. One 65535 among four 16-bit samples
    // gives 1/4, and float columns 0, 1, 2, 3 give 1.5.
    EXPECT_FLOAT_EQ(pixel::sum(*s), 0.25f);
    AutoPtr<dng_image> f = makeImage(*z, 1, 4, 1, ttFloat);
    fill<float>(*f, [](uint32, uint32 c, uint32) { return (float)c; });
    EXPECT_FLOAT_EQ(pixel::sum(*f), 1.5f);
}

TEST(PixelFill, WholeImagesAndAreasTakeTheValueAndNothingElseChanges)
{
    struct Case {
        uint32 planes, type;
        dng_rect area;      // empty: the whole image through pixel::fill
        uint32 plane, count; // planes of the area fill
    };
    // dng_rect takes top, left, bottom, right, with bottom and right excluded, so on this 6 x 7
    // image (1, 0, 4, 7) covers all of rows 1 to 3.
    const Case cases[] = {
        {1, ttShort, dng_rect(), 0, 1},
        {3, ttShort, dng_rect(), 0, 3},
        {3, ttFloat, dng_rect(), 0, 3},
        {3, ttShort, dng_rect(1, 0, 4, 7), 0, 3}, // whole rows
        {3, ttShort, dng_rect(1, 2, 4, 5), 0, 3}, // part of each row
        {3, ttFloat, dng_rect(0, 1, 6, 6), 1, 1}, // one plane
        {3, ttShort, dng_rect(2, 0, 3, 7), 1, 2},
    };
    for (const Case& t : cases) {
        auto z = makeRun(3);
        AutoPtr<dng_image> img = makeImage(*z, 6, 7, t.planes, t.type);
        auto before = [](uint32 r, uint32 c, uint32 p) { return r * 100 + c * 10 + p; };
        if (t.type == ttShort) fill<uint16>(*img, [&](uint32 r, uint32 c, uint32 p) { return (uint16)before(r, c, p); });
        else fill<float>(*img, [&](uint32 r, uint32 c, uint32 p) { return (float)before(r, c, p); });
        const bool whole = t.area.IsEmpty();
        if (whole && t.type == ttShort) pixel::fill(*z, *img, 4321);
        else if (whole) pixel::fillReal(*z, *img, -0.5f);
        else if (t.type == ttShort) img->Buffer().SetConstant(t.area, t.plane, t.count, 4321);
        else img->Buffer().SetConstant_real32(t.area, t.plane, t.count, -0.5f);
        for (uint32 r = 0; r < 6; ++r)
            for (uint32 c = 0; c < 7; ++c)
                for (uint32 p = 0; p < t.planes; ++p) {
                    // A sample counts as inside when its one-pixel rectangle lies within the area
                    // and its plane falls in [plane, plane + count). In the whole-image cases,
                    // every sample is inside.
                    const bool inside = whole || (t.area.Contains(dng_rect((int32)r, (int32)c, (int32)r + 1, (int32)c + 1)) &&
                                                  p >= t.plane && p < t.plane + t.count);
                    if (t.type == ttShort)
                        EXPECT_EQ(at<uint16>(*img, r, c, p), inside ? 4321 : (uint16)before(r, c, p)) << r << "," << c << "," << p;
                    else
                        EXPECT_EQ(at<float>(*img, r, c, p), inside ? -0.5f : (float)before(r, c, p)) << r << "," << c << "," << p;
                }
    }
}
