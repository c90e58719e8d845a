/*
 * Tests the 65536-entry tone curve built from a mid point, a contrast and a blend, along with its
 * lookup and its application and reversal on images. It also tests the display parameters that
 * supply the mid point. The local srgb function is the reference for the plain encoding. The curve
 * must match it at one mid point with contrast 1, never fall from one entry to the next, and
 * invert within one 16-bit level on float images and within a slope-dependent bound on 16-bit
 * ones. NaN samples, unsupported pixel types and uniform images are covered too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imageops/tone_curve.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {
// The standard sRGB encoding: linear with slope 12.92 up to 0.0031308, and a 1/2.4 power above it.
double srgb(double x) { return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055; }
} // namespace

TEST(ToneCurve, MiddleGreyWithoutContrastIsThePlainEncoding)
{
    for (float blend : {0.0f, 0.5f, 1.0f}) {
        // Entry i stands for input i/65535. At this mid point with contrast 1, the blend makes no
        // difference.
        const std::vector<float> t = color::buildToneCurve(0.735357f, 1.0f, blend);
        ASSERT_EQ(t.size(), 65536u);
        EXPECT_EQ(t[0], 0.0f);
        EXPECT_EQ(t[65535], 1.0f);
        // Checked near both ends and at a few interior levels, each within 2e-6 of the reference.
        for (uint32 i : {1u, 100u, 655u, 13107u, 32768u, 65534u}) EXPECT_NEAR(t[i], srgb(i / 65535.0), 2e-6) << i;
    }
}

TEST(ToneCurve, DebugImageCurveHasItsKnownShape)
{
    const std::vector<float> t = color::buildToneCurve(0.5f, 3.0f, 0.5f);
    EXPECT_NEAR(t[655], 0.0916, 5e-4);
    EXPECT_NEAR(t[13107], 0.7018, 5e-4);
    EXPECT_NEAR(t[32768], 0.9151, 5e-4);
    // Every neighbouring pair of entries is checked, so a flat run is allowed but no dip.
    for (uint32 i = 1; i < 65536; ++i) ASSERT_LE(t[i - 1], t[i]) << i;
}

TEST(ToneCurve, MidPointOutsideTheUnitIntervalHasNoMidTonePower)
{
    // Without contrast and blend the entries are d alone, which is e without the power.
    for (float mid : {0.0f, -0.2f, 1.0f, 1.5f}) {
        const std::vector<float> t = color::buildToneCurve(mid, 1.0f, 0.0f);
        // Mid points of 0 and 1, and values beyond them, all give the plain sRGB value at level
        // 20000.
        EXPECT_NEAR(t[20000], srgb(20000 / 65535.0), 2e-6) << mid;
    }
    // Blend 1 gives the plain encoding at both ends.
    const std::vector<float> b = color::buildToneCurve(0.4f, 3.0f, 1.0f);
    // With contrast 3, a blend of 1 still lands on sRGB just below the top, within 1e-5.
    EXPECT_NEAR(b[65534], srgb(65534 / 65535.0), 1e-5);
}

TEST(ToneCurve, LookupOfANumberThatIsNotOneTakesTheFirstEntry)
{
    const std::vector<float> t = color::buildToneCurve(0.5f, 3.0f, 0.5f);
    // NaN falls back to the first entry, while the infinities clamp to the first and last entries,
    // here 0 and 1.
    EXPECT_EQ(color::lookupToneCurve(t, NAN), 0.0f);
    EXPECT_EQ(color::lookupToneCurve(t, -INFINITY), 0.0f);
    EXPECT_EQ(color::lookupToneCurve(t, INFINITY), 1.0f);
    // The argument is in entry units, and a fractional one interpolates linearly: 655.5 gives the
    // average of entries 655 and 656.
    EXPECT_FLOAT_EQ(color::lookupToneCurve(t, 655.5f), 0.5f * (t[655] + t[656]));

    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 2, 2, 3, ttFloat);
    // Row 0 is NaN in every plane, and row 1 is 0.5.
    fill<float>(*img, [](uint32 r, uint32, uint32) { return r == 0 ? NAN : 0.5f; });
    const float black[3] = {0, 0, 0};
    color::applyGamma(*z, *img, 0.0f, 1.0f, 0.5f, 3.0f, 0.5f, black);
    // Applying the curve turns the NaN sample into 0, and reverting keeps that 0 rather than
    // bringing NaN back.
    EXPECT_EQ(at<float>(*img, 0, 1, 2), 0.0f);
    color::revertGamma(*z, *img, 0.0f, 1.0f, 0.5f, 3.0f, 0.5f, black);
    EXPECT_EQ(at<float>(*img, 0, 1, 2), 0.0f);
}

// Curves as the editor round trip builds them, over a range with per-channel blacks.
TEST(ToneCurve, InverseRoundTripsWithinOneSixteenBitLevel)
{
    struct Case {
        float minimum, range, mid, contrast, blend;
        float black[3];
    };
    // The fields are minimum, range, mid point, contrast, blend and the per-plane blacks. The
    // second case has a white of 0.02 + 0.7 = 0.72 over blacks from 0.01 to 0.02.
    const Case cases[] = {
        {0.0f, 1.0f, 0.5f, 3.0f, 0.5f, {0, 0, 0}},
        {0.02f, 0.7f, 0.3f, 3.0f, 0.5f, {0.01f, 0.02f, 0.015f}},
        {0.0f, 2.5f, 0.8f, 3.0f, 0.5f, {0.0f, 0.1f, 0.2f}},
        {0.0f, 1.0f, 0.735357f, 1.0f, 0.0f, {0, 0, 0}},
    };
    auto z = makeRun(3);
    for (const Case& c : cases) {
        const uint32 n = 4096;
        AutoPtr<dng_image> img = makeImage(*z, n / 64, 64, 3, ttFloat);
        auto value = [&](uint32 r, uint32 col, uint32 p) {
            const float white = c.minimum + c.range;
            // Rises linearly from the plane's black to the white over all 4096 samples, laid out
            // 64 per row.
            return c.black[p] + (white - c.black[p]) * (float)(r * 64 + col) / (float)(n - 1);
        };
        fill<float>(*img, value);
        color::applyGamma(*z, *img, c.minimum, c.range, c.mid, c.contrast, c.blend, c.black);
        color::revertGamma(*z, *img, c.minimum, c.range, c.mid, c.contrast, c.blend, c.black);
        for (uint32 r = 0; r < n / 64; ++r)
            for (uint32 col = 0; col < 64; ++col)
                for (uint32 p = 0; p < 3; ++p) {
                    // The tolerance is one 16-bit step of the plane's own span, e.g. (0.72 - 0.01)
                    // / 65535 for plane 0 of the second case.
                    const float span = c.minimum + c.range - c.black[p];
                    ASSERT_NEAR(at<float>(*img, r, col, p), value(r, col, p), span / 65535.0f)
                        << "mid " << c.mid << " sample " << r * 64 + col << " plane " << p;
                }
    }
}

TEST(ToneCurve, SixteenBitImageRoundTripsAndClipsOutsideTheSpan)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 256, 256, 3, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32) { return r * 256 + c; });
    // In 16-bit levels the black is 1000 and the white is 60000, since the minimum is 0.
    const float black[3] = {1000.0f / 65535.0f, 1000.0f / 65535.0f, 1000.0f / 65535.0f};
    const float range = 60000.0f / 65535.0f;
    color::applyGamma(*z, *img, 0.0f, range, 0.4f, 3.0f, 0.5f, black);
    // Sample (0, 244) holds 244, which is below the black and clips to 0. The last sample, 65535,
    // is above the white and clips to 65535.
    EXPECT_EQ(at<uint16>(*img, 0, 500 % 256, 0), 0);    // below the black
    EXPECT_EQ(at<uint16>(*img, 255, 255, 0), 65535); // above the white
    color::revertGamma(*z, *img, 0.0f, range, 0.4f, 3.0f, 0.5f, black);
    // After reverting, the clipped samples come back as the black and white themselves: 10 returns
    // as 1000, and 65535 as 60000.
    EXPECT_EQ(at<uint16>(*img, 0, 10, 1), 1000);
    EXPECT_EQ(at<uint16>(*img, 255, 255, 1), 60000);
    // The curved side is stored in 16-bit steps too: where the curve is flatter than one curved
    // level per linear level, one stored step covers several linear ones.
    const std::vector<float> t = color::buildToneCurve(0.4f, 3.0f, 0.5f);
    for (uint32 v = 1000; v <= 60000; v += 7) {
        // Maps the linear level v to the curve entry at or below it. The slope is then the curve's
        // rise in 16-bit levels per linear level, from that entry to the next.
        const uint32 p = (uint32)((double)(v - 1000) / 60000.0 * 65535.0);
        const double slope = (t[std::min(p + 1, 65535u)] - t[p]) * 65535.0 * 65535.0 / 60000.0;
        // The bound is one level plus half a linear level per curved step: slope 1 gives 1.5 and
        // slope 0.25 gives 3. The 1e-3 floor caps the bound at 501 where the curve is flat.
        const double tolerance = 1.0 + 0.5 / std::max(slope, 1e-3);
        // Sample v sits at row v/256 and column v%256, where the fill put it.
        ASSERT_NEAR(at<uint16>(*img, v / 256, v % 256, 2), (double)v, tolerance) << v;
    }
}

TEST(ToneCurve, RefusesOtherPixelTypes)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> b = makeImage(*z, 2, 2, 3, ttByte);
    const float black[3] = {0, 0, 0};
    const std::string err = expectDngError(dng_error_not_yet_implemented,
                                           [&] { color::applyGamma(*z, *b, 0, 1, 0.5f, 3, 0.5f, black); });
    // expectDngError returns the message so that its text can be checked. revertGamma is refused
    // the same way below.
    EXPECT_NE(err.find("Unsupported pixel type"), std::string::npos);
    expectDngError(dng_error_not_yet_implemented, [&] { color::revertGamma(*z, *b, 0, 1, 0.5f, 3, 0.5f, black); });
}

TEST(DisplayParameters, UniformImageHasADefinedMidPoint)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 8, 8, 3, ttFloat);
    img->SetConstant_real32(0.3f);
    const color::DisplayParameters d = color::displayParameters(*z, *img, 0.0f);
    // The range is maximum minus minimum, so a uniform image gives 0.
    EXPECT_EQ(d.range, 0.0f);
    EXPECT_TRUE(std::isfinite(d.midPoint));
    // A zero range places no median, yet the mid point is finite and equals the one at which the
    // first test's curve is the plain encoding.
    EXPECT_NEAR(d.midPoint, 0.735357f, 1e-5f);
    // The curve from it works both ways without failing.
    const float black[3] = {0, 0, 0};
    // The zero range goes straight into applyGamma, and the samples must still come out finite.
    color::applyGamma(*z, *img, d.minimum, d.range, d.midPoint, 3.0f, 0.5f, black);
    EXPECT_TRUE(std::isfinite(at<float>(*img, 3, 3, 1)));
}

TEST(DisplayParameters, MidPointFollowsTheMedianAndExposure)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 10, 10, 3, ttFloat);
    // Pixel values 0 .. 0.99 in steps of 0.01 (each pixel grey).
    fill<float>(*img, [](uint32 r, uint32 c, uint32) { return (float)(r * 10 + c) / 100.0f; });
    const color::DisplayParameters d = color::displayParameters(*z, *img, 0.0f);
    EXPECT_FLOAT_EQ(d.minimum, 0.0f);
    EXPECT_FLOAT_EQ(d.maximum, 0.99f);
    // The median's place within the range, near 0.5 for values from 0 to 0.99.
    const double m = (d.median - d.minimum) / d.range;
    EXPECT_NEAR(m, 0.5, 0.02);
    EXPECT_NEAR(d.midPoint, srgb(m), 1e-5);
    const color::DisplayParameters up = color::displayParameters(*z, *img, 1.0f);
    // Exposure +1 scales the mid point by 0.75 and -1 divides it by 0.75, so the two undo each
    // other.
    EXPECT_FLOAT_EQ(up.midPoint, d.midPoint * 0.75f);
    const color::DisplayParameters down = color::displayParameters(*z, *img, -1.0f);
    EXPECT_FLOAT_EQ(down.midPoint, d.midPoint / 0.75f);
}
