/*
 * Tests the exposure ratio between a reference and a frame: computeExposure under each exposure
 * method, the per-block sums from computeExposureSamples, and the weightedMedian and
 * robustExposureRatio helpers. makeScene builds noisy, clipping image pairs with a known ratio and
 * offset, so each method's result can be checked against that ratio. exposureWith stores the
 * method in the run context before each call, and later calls on the same context keep it.
 * directBlockSums recomputes the block sums from the sampling rule alone, pixel by pixel, and the
 * library's sums must match it for every layout tried.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "analysis/exposure.h"
#include "analysis/exposure_ratio.h"
#include "analysis/exposure_samples.h"
#include "sdk/dng/noise_profile.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// A reference and a frame of the same scene: the frame is darker by `ratio`, shows the
// reference's (y, x) at (y + offset.v, x + offset.h), carries noise of the given profile and
// clips at 65535 like a sensor; the reference has clipped highlights of its own.
struct ScenePair {
    // Both images get the same size, plane count and 16-bit type in makeScene, so pixel
    // coordinates line up before the offset is applied.
    AutoPtr<dng_image> reference, frame;
};

// Adding 1000 before each modulo keeps the operands non-negative for coordinates shifted as far as
// -1000, since % on a negative int64 yields a negative remainder.
double sceneSignal(int64 y, int64 x, uint32 p)
{
    // Smooth gradient, texture, and a bright band that clips in the reference.
    const double base = 2000.0 + 40.0 * (double)((y + 1000) % 300) + 25.0 * (double)((x + 1000) % 400);
    const double texture = 1500.0 * std::sin(0.37 * (double)y) * std::cos(0.23 * (double)x);
    // Nine columns in every 97 gain 60000; with a base of up to 23935 plus texture, plane 1 goes
    // past 65535 there and sensor clamps it.
    const double band = ((x + 1000) % 97) < 9 ? 60000.0 : 0.0;
    // Each colour gets its own level: plane 0 at 0.6, plane 1 at 1.0, plane 2 at 0.8 of the same
    // signal.
    return (base + texture + band) * (p == 1 ? 1.0 : (p == 0 ? 0.6 : 0.8));
}

// Rounds half up, then clamps, so noise that pushes a value out of range saturates: 70000.4 gives
// 65535 and -3.2 gives 0.
uint16 sensor(double value)
{
    return (uint16)std::clamp(std::floor(value + 0.5), 0.0, 65535.0);
}

ScenePair makeScene(Zaffrel& z, uint32 H, uint32 W, uint32 planes, double ratio, dng_point offset, uint16 black,
                    const dng_noise_profile& noise, uint64 seed)
{
    // Aggregate initialisation fills reference first, then frame.
    ScenePair s{makeImage(z, H, W, planes, ttShort), makeImage(z, H, W, planes, ttShort)};
    Lcg rng(seed);
    // Box–Muller transform: two uniform draws give one standard normal value.
    auto gauss = [&rng] { return std::sqrt(-2.0 * std::log(rng.uniform())) * std::cos(6.283185307179586 * rng.uniform()); };
    // The noise function gives the variance as Scale times the signal normalised to full scale,
    // plus Offset; the square root is the standard deviation, scaled back to 16-bit units by
    // 65535.
    auto noisy = [&](double signal, uint32 p) {
        const dng_noise_function& f = noise.NoiseFunction(p);
        // The clamp keeps the variance from falling below Offset when a signal is negative.
        const double x = std::max(0.0, signal / 65535.0);
        return signal + 65535.0 * std::sqrt(f.Scale() * x + f.Offset()) * gauss();
    };
    for (uint32 y = 0; y < H; ++y)
        for (uint32 x = 0; x < W; ++x)
            for (uint32 p = 0; p < planes; ++p) {
                // A mosaic takes its colour from the site.
                const uint32 site = planes == 1 ? (y & 1) + (x & 1) : p;
                // Noise is drawn around the clean signal, the black level is added, and only then
                // is the result clamped, so noise near black or near full scale is cut as it would
                // be on a sensor.
                at<uint16>(*s.reference, y, x, p) = sensor(black + noisy(sceneSignal(y, x, site), site));
                // Frame (y, x) shows scene point (y - v, x - h), so reference (y, x) appears in
                // the frame at (y + v, x + h). The division by ratio makes the frame ratio times
                // darker.
                const double shown = sceneSignal((int64)y - offset.v, (int64)x - offset.h, site) / ratio;
                // The reference draw and the frame draw alternate per sample from one generator,
                // so the same seed always gives the same pair.
                at<uint16>(*s.frame, y, x, p) = sensor(black + noisy(shown, site));
            }
    return s;
}

float exposureWith(Zaffrel& z, int32 method, const dng_image& ref, const dng_image& frm, float exif,
                   dng_point offset = {})
{
    // The method is written into the shared context, not passed as an argument, so it stays set
    // for whatever runs next on z.
    z.exposureMethod = method;
    return exposure::computeExposure(z, ref, frm, exif, offset, "frame");
}

} // namespace

TEST(ComputeExposure, RecoversKnownRatioWithNoiseAndClippingForEveryMethod)
{
    const dng_noise_profile noise({dng_noise_function(2e-5, 4e-7), dng_noise_function(1.5e-5, 3e-7),
                                   dng_noise_function(2.5e-5, 5e-7)});
    struct Layout {
        uint32 planes;
        dng_point offset;
    };
    // A one-plane mosaic with offset (2, -4) and a three-plane image with offset (-3, 5), so both
    // sampling paths see a shifted frame.
    for (const Layout& layout : {Layout{1, {2, -4}}, Layout{3, {-3, 5}}}) {
        auto z = makeRun(4);
        z->blackLevel = 256;
        const double ratio = 1.7;
        ScenePair s = makeScene(*z, 320, 448, layout.planes, ratio, layout.offset, z->blackLevel, noise, 17);
        const float exif = 1.25f;
        // Method 1 returns the EXIF value untouched, whatever the images show.
        EXPECT_EQ(exposureWith(*z, 1, *s.reference, *s.frame, exif, layout.offset), exif);
        for (int32 method = 2; method <= 5; ++method) {
            const float r = exposureWith(*z, method, *s.reference, *s.frame, exif, layout.offset);
            // Methods 2 to 5 must land within 1% of 1.7, despite noise, clipped highlights in the
            // reference and the offset.
            EXPECT_NEAR(r, ratio, 0.01 * ratio) << "method " << method << ", planes " << layout.planes;
        }
        // Without the offset the frame's content is paired with the wrong reference pixels; the
        // median methods then drift away from the ratio.
        const float unaligned = exposureWith(*z, 4, *s.reference, *s.frame, exif, dng_point());
        EXPECT_GT(std::fabs(unaligned - ratio), 0.01 * ratio);
    }
}

// A pixel-shift frame shows the scene a site or a few away, each point in another colour than the
// reference does: its exposure is measured on the same scene points, so that a move of the
// camera (which shifts where the sharp edges meet the block borders) leaves the ratio as it is.
TEST(ComputeExposure, MosaicMovedByOddSitesRecoversTheRatio)
{
    const dng_noise_profile noise({dng_noise_function(2e-5, 4e-7)});
    // Odd offsets pair sites of different colours; (3, -2) and (2, 5) mix odd and even moves.
    const dng_point offsets[] = {{1, 0}, {0, -1}, {-1, 1}, {3, -2}, {2, 5}, {-4, -3}};
    for (const dng_point& offset : offsets) {
        auto z = makeRun(4);
        z->blackLevel = 256;
        const double ratio = 1.7;
        ScenePair s = makeScene(*z, 320, 448, 1, ratio, offset, z->blackLevel, noise, 23);
        for (int32 method = 2; method <= 5; ++method) {
            const float r = exposureWith(*z, method, *s.reference, *s.frame, 1.0f, offset);
            // The tolerance is five times tighter than for the noisy three-plane case above.
            EXPECT_NEAR(r, ratio, 0.002 * ratio) << "method " << method << ", offset " << offset.v << ", " << offset.h;
        }
    }
}

TEST(ComputeExposure, HalfBrightFrameGivesExactlyTwo)
{
    auto z = makeRun(3);
    for (uint32 planes : {1u, 3u}) {
        AutoPtr<dng_image> ref = makeImage(*z, 130, 140, planes, ttShort);
        AutoPtr<dng_image> frm = makeImage(*z, 130, 140, planes, ttShort);
        // Frame values stay in 10..30009, so the doubled reference peaks at 60018 and each pixel
        // pair has a ratio of exactly 2; every method must return 2.0f exactly.
        fill<uint16>(*frm, [](uint32 r, uint32 c, uint32 p) { return 10 + (r * 131 + c * 17 + p * 5) % 30000; });
        fill<uint16>(*ref, [&](uint32 r, uint32 c, uint32 p) { return 2 * at<uint16>(*frm, r, c, p); });
        for (int32 method = 2; method <= 5; ++method)
            EXPECT_EQ(exposureWith(*z, method, *ref, *frm, 1.0f), 2.0f) << method << " " << planes;
    }
}

TEST(ComputeExposure, MedianOfFourBlockRatios)
{
    // exposureBlockLog2 = 1 splits the 4 x 4 image into four 2 x 2 blocks of constant value.
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.exposureBlockLog2 = 1; });
    AutoPtr<dng_image> ref = makeImage(*z, 4, 4, 3, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 4, 4, 3, ttShort);
    const uint16 blockValue[2][2] = {{1000, 1100}, {1200, 5000}};
    fill<uint16>(*frm, [](uint32, uint32, uint32) { return 1000; });
    fill<uint16>(*ref, [&](uint32 r, uint32 c, uint32) { return blockValue[r / 2][c / 2]; });
    // Block ratios are 1.0, 1.1, 1.2 and 5.0; the median of four is the mean of the middle two,
    // (1.1 + 1.2) / 2 = 1.15. The EXIF value 9 is ignored.
    EXPECT_FLOAT_EQ(exposureWith(*z, 3, *ref, *frm, 9.0f), 1.15f);
}

TEST(ComputeExposure, WarningsAndErrors)
{
    auto z = makeRun();
    AutoPtr<dng_image> a = makeImage(*z, 8, 8, 1, ttShort);
    AutoPtr<dng_image> wider = makeImage(*z, 8, 10, 1, ttShort);
    AutoPtr<dng_image> f = makeImage(*z, 8, 8, 1, ttFloat);
    AutoPtr<dng_image> rgb = makeImage(*z, 8, 8, 3, ttShort);
    AutoPtr<dng_image> two = makeImage(*z, 8, 8, 2, ttShort);
    a->SetConstant(1000);
    f->SetConstant_real32(0.5f);

    // Method 1 returns EXIF even for a float frame or a wider frame, and writes nothing to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(exposureWith(*z, 1, *a, *f, 3.0f), 3.0f);
    EXPECT_EQ(exposureWith(*z, 1, *a, *wider, 3.0f), 3.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    testing::internal::CaptureStderr();
    // Method 4 also falls back to EXIF on mismatched bounds or a float format, but prints a
    // warning that names the cause, with no trailing newline.
    EXPECT_EQ(exposureWith(*z, 4, *a, *wider, 3.0f), 3.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "==== Unexpected bounds when computing exposure. Returning EXIF value instead.");
    testing::internal::CaptureStderr();
    EXPECT_EQ(exposureWith(*z, 4, *f, *f, 3.0f), 3.0f);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "==== Unexpected image format when computing exposure. Returning EXIF value instead.");

    for (const dng_image* other : {rgb.Get(), two.Get()}) {
        // The two-plane frame is paired with a two-plane reference, and the three-plane frame with
        // the one-plane a. Both unsupported plane counts must throw.
        const dng_image& ref = other == two.Get() ? *two : *a;
        const std::string err =
            expectDngError(dng_error_not_yet_implemented, [&] { exposureWith(*z, 2, ref, *other, 1.0f); });
        EXPECT_NE(err.find("Computing exposure adjustment for unexpected number of planes"), std::string::npos);
    }

    // Method 6 is outside 1..5 and raises dng_error_unknown.
    const std::string err = expectDngError(dng_error_unknown, [&] { exposureWith(*z, 6, *a, *a, 1.0f); });
    EXPECT_NE(err.find("Logic error in exposure computation"), std::string::npos);
}

TEST(ComputeExposure, NothingUsableReturnsExif)
{
    auto z = makeRun();
    AutoPtr<dng_image> ref = makeImage(*z, 16, 16, 1, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 16, 16, 1, ttShort);
    // A reference of 65535 is clipped everywhere, so no sample is usable and each method returns
    // the EXIF 0.75.
    ref->SetConstant(65535);
    frm->SetConstant(30000);
    for (int32 method = 2; method <= 5; ++method) EXPECT_EQ(exposureWith(*z, method, *ref, *frm, 0.75f), 0.75f);
}

TEST(ComputeExposure, SameResultOnOneAndEightThreads)
{
    const dng_noise_profile noise({dng_noise_function(3e-5, 1e-6)});
    float results[2][4];
    exposure::BlockSums sums[2];
    int i = 0;
    for (int32 threads : {1, 8}) {
        auto z = makeRun(threads);
        // A ratio of 0.8 makes the frame brighter than the reference, and black is 0. One and
        // eight threads must agree bit for bit, in both the ratios and the raw block sums.
        ScenePair s = makeScene(*z, 200, 260, 3, 0.8, dng_point(1, -2), 0, noise, 99);
        for (int32 method = 2; method <= 5; ++method)
            results[i][method - 2] = exposureWith(*z, method, *s.reference, *s.frame, 1.0f, dng_point(1, -2));
        exposure::computeExposureSamples(*z, *s.reference, *s.frame, dng_point(1, -2), sums[i], "frame");
        ++i;
    }
    for (int m = 0; m < 4; ++m) EXPECT_EQ(results[0][m], results[1][m]);
    EXPECT_EQ(sums[0], sums[1]);
}

TEST(ExposureSamples, UsableOnlyStrictlyBetweenBlackAndLimit)
{
    // exposureBlockLog2 = 0 makes each pixel its own block, so sums holds one entry per case
    // column.
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.exposureBlockLog2 = 0; });
    z->blackLevel = 100;
    struct Case {
        uint16 ref, frm;
        bool usable;
    };
    // A sample counts only when both reference and frame lie strictly between 100 and 64879: each
    // boundary value is rejected and its neighbour one step inside is accepted.
    const Case cases[] = {{64879, 1000, false}, {64878, 1000, true}, {1000, 64879, false}, {1000, 64878, true},
                          {100, 1000, false},   {101, 1000, true},   {1000, 100, false},   {1000, 101, true}};
    const uint32 n = sizeof(cases) / sizeof(cases[0]);
    AutoPtr<dng_image> ref = makeImage(*z, 1, n, 3, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 1, n, 3, ttShort);
    // Planes 1 and 2 stay at 0, below black, so only plane 0 contributes.
    ref->SetConstant(0);
    frm->SetConstant(0);
    for (uint32 i = 0; i < n; ++i) {
        at<uint16>(*ref, 0, i, 0) = cases[i].ref;
        at<uint16>(*frm, 0, i, 0) = cases[i].frm;
    }
    exposure::BlockSums sums;
    exposure::computeExposureSamples(*z, *ref, *frm, dng_point(), sums, "x");
    ASSERT_EQ(sums.size(), n);
    for (uint32 i = 0; i < n; ++i) {
        const exposure::BlockSum expected =
            cases[i].usable ? exposure::BlockSum(cases[i].ref - 100u, cases[i].frm - 100u) : exposure::BlockSum(0, 0);
        EXPECT_EQ(sums[i], expected) << i;
    }
}

TEST(ExposureSamples, PlanesCountSeparatelyWithGreenTwice)
{
    auto z = makeRun();
    AutoPtr<dng_image> ref = makeImage(*z, 1, 2, 3, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 1, 2, 3, ttShort);
    // The reference's plane 1 of 65535 is clipped, so pixel 0 adds only planes 0 and 2 (4000,
    // 2000). Pixel 1 adds only green, counted twice (2000, 1000). The totals are 6000 and 3000,
    // and their ratio is 2.
    const uint16 rv[2][3] = {{1000, 65535, 3000}, {0, 1000, 0}};
    const uint16 fv[2][3] = {{500, 700, 1500}, {0, 500, 0}};
    for (uint32 c = 0; c < 2; ++c)
        for (uint32 p = 0; p < 3; ++p) {
            at<uint16>(*ref, 0, c, p) = rv[c][p];
            at<uint16>(*frm, 0, c, p) = fv[c][p];
        }
    exposure::BlockSums sums;
    const float g = exposure::computeExposureSamples(*z, *ref, *frm, dng_point(), sums, "x");
    ASSERT_EQ(sums.size(), 1u);
    EXPECT_EQ(sums[0], exposure::BlockSum(4000 + 2000, 2000 + 1000));
    EXPECT_EQ(g, 2.0f);
}

TEST(ExposureSamples, OffsetPairsShiftedContentInBlocksOfTheOverlap)
{
    auto z = makeRun(4);
    // With offset (-3, 4) the overlap is 997 rows by 1496 columns. In 64-pixel blocks that is
    // ceil(997/64) = 16 by ceil(1496/64) = 24, which gives 384 blocks.
    const dng_point offset(-3, 4);
    AutoPtr<dng_image> ref = makeImage(*z, 1000, 1500, 3, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 1000, 1500, 3, ttShort);
    auto content = [](int64 y, int64 x, uint32 p) { return (uint16)(200 + ((y + 10) * 7 + (x + 10) * 13 + p) % 40000); };
    fill<uint16>(*ref, [&](uint32 y, uint32 x, uint32 p) { return content(y, x, p); });
    // The frame shows the reference's content moved by the offset, so every paired sample is equal
    // and each block's two sums match.
    fill<uint16>(*frm, [&](uint32 y, uint32 x, uint32 p) { return content((int64)y - offset.v, (int64)x - offset.h, p); });
    exposure::BlockSums sums;
    const float g = exposure::computeExposureSamples(*z, *ref, *frm, offset, sums, "x");
    ASSERT_EQ(sums.size(), 16u * 24u);
    for (const exposure::BlockSum& s : sums) {
        ASSERT_GT(s.second, 0u);
        ASSERT_EQ(s.first, s.second);
    }
    EXPECT_EQ(g, 1.0f);
    // The overlap's last block row holds 997 - 15 * 64 = 37 rows, its last column 1496 - 23 * 64 = 24.
    const uint64 cornerPixels = 37 * 24;
    uint64 expected = 0;
    for (uint32 y = 0; y < 37; ++y)
        for (uint32 x = 0; x < 24; ++x)
            for (uint32 p = 0; p < 3; ++p)
                expected += (p == 1 ? 2u : 1u) * at<uint16>(*frm, 15 * 64 + y, 23 * 64 + x + 4, p);
    EXPECT_GT(cornerPixels, 0u);
    EXPECT_EQ(sums.back().second, expected);
}

// The frame's group is the one at the same scene point, not the one its colour grid rounds to
// (which lies up to a site away); on doubled frames too.
TEST(ExposureSamples, MosaicGroupsPairTheSameScenePoints)
{
    struct Case {
        dng_point offset;
        uint32 superResolution;
    };
    for (const Case& c : {Case{{1, 0}, 1}, Case{{0, -1}, 1}, Case{{-3, 5}, 1}, Case{{1, 2}, 2}, Case{{-3, -6}, 2}}) {
        auto z = makeRun(2, [&](ZaffrelCtx& o) { o.superResolution = c.superResolution; });
        // The content changes with both row and column, so pairing the wrong site would change the
        // sums; equal sums show the same scene points were paired.
        auto content = [](int64 y, int64 x) { return (uint16)(500 + (y + 8) * 300 + (x + 8) * 7); };
        AutoPtr<dng_image> ref = makeImage(*z, 128, 128, 1, ttShort);
        AutoPtr<dng_image> frm = makeImage(*z, 128, 128, 1, ttShort);
        fill<uint16>(*ref, [&](uint32 y, uint32 x, uint32) { return content(y, x); });
        fill<uint16>(*frm, [&](uint32 y, uint32 x, uint32) { return content((int64)y - c.offset.v, (int64)x - c.offset.h); });
        exposure::BlockSums sums;
        exposure::computeExposureSamples(*z, *ref, *frm, c.offset, sums, "x");
        ASSERT_FALSE(sums.empty());
        for (const exposure::BlockSum& s : sums) {
            EXPECT_GT(s.second, 0u);
            EXPECT_EQ(s.first, s.second) << "offset " << c.offset.v << ", " << c.offset.h;
        }
    }
}

TEST(ExposureSamples, MosaicGroupsPastAnOddEdgeAreSkipped)
{
    auto z = makeRun();
    // Only the last row and column carry usable samples; their groups would reach past the image.
    AutoPtr<dng_image> ref = makeImage(*z, 5, 7, 1, ttShort);
    // Groups start at even sites and span the next row and column, so the group at row 4 would
    // need row 5 and the one at column 6 would need column 7; both are skipped, leaving a ratio of
    // 0.
    fill<uint16>(*ref, [](uint32 y, uint32 x, uint32) { return y == 4 || x == 6 ? 1000 : 0; });
    AutoPtr<dng_image> frm(ref->Clone());
    for (const dng_point& o : {dng_point(0, 0), dng_point(1, 1), dng_point(-1, 0)}) {
        exposure::BlockSums sums;
        EXPECT_EQ(exposure::computeExposureSamples(*z, *ref, *frm, o, sums, "x"), 0.0f);
        for (const exposure::BlockSum& s : sums) EXPECT_EQ(s, exposure::BlockSum(0, 0));
    }
}

TEST(ExposureSamples, SuperResolutionDoublesBlocksAndGroupSteps)
{
    // With superResolution 2, blocks are 128 wide and group origins step by 4, with sites 2 apart.
    // The 256 x 256 image gives 4 blocks, each of 32 x 32 groups of 4 sites = 4096 samples.
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.superResolution = 2; });
    AutoPtr<dng_image> ref = makeImage(*z, 256, 256, 1, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 256, 256, 1, ttShort);
    // Sites at odd rows or columns sit between the doubled colour sites and are never read.
    fill<uint16>(*ref, [](uint32 y, uint32 x, uint32) { return (y | x) & 1 ? 60000 : 2000; });
    fill<uint16>(*frm, [](uint32 y, uint32 x, uint32) { return (y | x) & 1 ? 1 : 1000; });
    exposure::BlockSums sums;
    const float g = exposure::computeExposureSamples(*z, *ref, *frm, dng_point(), sums, "x");
    ASSERT_EQ(sums.size(), 4u);
    for (const exposure::BlockSum& s : sums) EXPECT_EQ(s, exposure::BlockSum(4096u * 2000u, 4096u * 1000u));
    EXPECT_EQ(g, 2.0f);
}

namespace {

// The block sums straight from the rule, block after block and group after group.
exposure::BlockSums directBlockSums(const dng_image& ref, const dng_image& frm, dng_point offset, uint32 s,
                                    uint16 black, uint16 limit)
{
    // Sizes are taken from the reference; callers pass a frame of equal size.
    const int64 H = ref.Bounds().H(), W = ref.Bounds().W(), planes = ref.Planes();
    // side is the block width; a mosaic group covers sites s apart, so origins step by 2s, while
    // three-plane pixels step by s.
    const int64 side = (int64)64 * s, step = planes == 1 ? 2 * (int64)s : (int64)s;
    // The overlap shrinks by the offset on each axis: height 201 with offset 3 leaves 198 rows.
    const int64 oh = std::max<int64>(0, H - std::abs((int64)offset.v)), ow = std::max<int64>(0, W - std::abs((int64)offset.h));
    // Where the overlap starts in each image: offset (3, -5) puts it at reference (0, 5) and frame
    // (3, 0).
    const int64 rv = std::max(-offset.v, 0), rh = std::max(-offset.h, 0), fv = std::max(offset.v, 0), fh = std::max(offset.h, 0);
    exposure::BlockSums sums;
    // Both samples must lie strictly between black and limit; green in three-plane images is added
    // with weight 2.
    auto add = [&](exposure::BlockSum& sum, uint32 a, uint32 b, uint32 w) {
        if (black < a && a < limit && black < b && b < limit) {
            sum.first += w * (a - black);
            sum.second += w * (b - black);
        }
    };
    // Blocks tile the overlap from its origin; the last row and column of blocks may be partial.
    for (int64 by = 0; by < oh; by += side)
        for (int64 bx = 0; bx < ow; bx += side) {
            exposure::BlockSum sum(0, 0);
            for (int64 y = by; y < std::min(by + side, oh); y += step)
                for (int64 x = bx; x < std::min(bx + side, ow); x += step) {
                    if (planes == 3) {
                        for (uint32 p = 0; p < 3; ++p)
                            add(sum, at<uint16>(ref, y + rv, x + rh, p), at<uint16>(frm, y + fv, x + fh, p), p == 1 ? 2 : 1);
                        continue;
                    }
                    const int64 Y = y + rv, X = x + rh, Yf = y + fv, Xf = x + fh;
                    // A group reaches s past its origin, so it is skipped when that would leave
                    // either image.
                    if (Y + s >= H || X + s >= W || Yf + s >= H || Xf + s >= W) continue;
                    // Sites of other colours paired: the group counts only when all its pairs do.
                    const bool phasesDiffer = ((Y / s + Yf / s) | (X / s + Xf / s)) & 1;
                    bool whole = true;
                    for (int64 dy = 0; dy <= s; dy += s)
                        for (int64 dx = 0; dx <= s; dx += s) {
                            const uint32 a = at<uint16>(ref, Y + dy, X + dx, 0), b = at<uint16>(frm, Yf + dy, Xf + dx, 0);
                            whole = whole && black < a && a < limit && black < b && b < limit;
                        }
                    // When both images share the colour phase, pairs count one by one through add;
                    // when the phases differ, the group counts only if all four pairs are usable.
                    if (phasesDiffer && !whole) continue;
                    for (int64 dy = 0; dy <= s; dy += s)
                        for (int64 dx = 0; dx <= s; dx += s)
                            add(sum, at<uint16>(ref, Y + dy, X + dx, 0), at<uint16>(frm, Yf + dy, Xf + dx, 0), 1);
                }
            // Each block gets an entry even when no group in it counts, so the sizes of both lists
            // always match.
            sums.push_back(sum);
        }
    return sums;
}

} // namespace

TEST(ExposureSamples, EveryBlockIsTheSumOfItsUsableGroups)
{
    struct Case {
        uint32 H, W, planes, superResolution;
        dng_point offset;
    };
    // The cases cover odd sizes, both superResolution values, both plane counts and offsets of
    // every sign.
    const Case cases[] = {{200, 300, 1, 1, {0, 0}}, {201, 333, 1, 1, {3, -5}},  {130, 257, 1, 1, {-7, 2}},
                          {260, 390, 1, 2, {5, 6}}, {259, 301, 1, 2, {-3, -1}}, {150, 190, 3, 1, {2, -9}},
                          {300, 270, 3, 2, {-4, 3}}};
    for (const Case& c : cases) {
        auto z = makeRun(3, [&](ZaffrelCtx& o) { o.superResolution = c.superResolution; });
        z->blackLevel = 600;
        AutoPtr<dng_image> ref = makeImage(*z, c.H, c.W, c.planes, ttShort);
        AutoPtr<dng_image> frm = makeImage(*z, c.H, c.W, c.planes, ttShort);
        Lcg rng(c.H * 31 + c.W);
        // Values on both sides of black and of the highlight limit.
        fill<uint16>(*ref, [&](uint32, uint32, uint32) { return (uint16)(rng.uniform() * 65535.0); });
        fill<uint16>(*frm, [&](uint32, uint32, uint32) { return (uint16)(rng.uniform() * 65535.0); });
        exposure::BlockSums sums;
        exposure::computeExposureSamples(*z, *ref, *frm, c.offset, sums, "x");
        // The limit is taken here as 65535 times highlightFraction, truncated to 16 bits.
        const uint16 limit = (uint16)(65535.0f * z->highlightFraction);
        EXPECT_TRUE(sums == directBlockSums(*ref, *frm, c.offset, c.superResolution, 600, limit))
            << c.H << "x" << c.W << " planes " << c.planes << " super " << c.superResolution;
    }
}

TEST(WeightedMedian, Examples)
{
    using S = exposure::RatioSample;
    struct Case {
        std::vector<S> samples;
        float expected;
    };
    // In the first three cases the total weight is 4, so half is 2. In the second, the running
    // total passes 2 inside the value-2 sample (from 1 to 3), and the expected 1.5 lies midway
    // between 1 and 2. With all weights zero, the expected result is the last value.
    const Case cases[] = {
        {{{1.0f, 1}, {2.0f, 1}, {3.0f, 2}}, 2.0f},
        {{{1.0f, 1}, {2.0f, 2}, {3.0f, 1}}, 1.5f},
        {{{0.5f, 1}, {1.0f, 1}, {1.0f, 1}, {1.0f, 1}}, 1.0f},
        {{{1.0f, 0}, {2.0f, 0}, {4.0f, 0}}, 4.0f},
        {{{3.0f, 5}}, 3.0f},
        {{{1.0f, 3}, {2.0f, 1}}, 1.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(exposure::weightedMedian(c.samples), c.expected);
}

TEST(WeightedMedian, CrossingBelowOneFloatStepIsNotNaN)
{
    // Running totals 2^25 and 2^25 + 1 are one float; the crossing sample has weight 1.
    const std::vector<exposure::RatioSample> samples = {{1.0f, 1u << 25}, {2.0f, 1}, {3.0f, (1u << 25) - 1}};
    // Half of the 2^26 total is 2^25, which the first sample reaches by itself, so 1.0 is
    // expected.
    const float m = exposure::weightedMedian(samples);
    EXPECT_FALSE(std::isnan(m));
    EXPECT_EQ(m, 1.0f);
    // Here the running totals 2^25 - 1 and 2^25 + 1 straddle the half point 2^25, and 1.5 lies
    // midway between 1 and 2.
    const std::vector<exposure::RatioSample> later = {{1.0f, (1u << 25) - 1}, {2.0f, 2}, {3.0f, (1u << 25) - 1}};
    EXPECT_EQ(exposure::weightedMedian(later), 1.5f);
}

TEST(RobustExposureRatio, EqualRatiosStopAtOnceAndOutliersAreRejected)
{
    auto z = makeRun();
    std::vector<exposure::RatioSample> equal(9, {1.25f, 100});
    EXPECT_EQ(exposure::robustExposureRatio(*z, equal, "x"), 1.25f);
    // An empty list yields 0.
    EXPECT_EQ(exposure::robustExposureRatio(*z, {}, "x"), 0.0f);

    std::vector<exposure::RatioSample> mixed;
    // Twenty samples near 1.0 (weight 20000) and nine outliers between 3.0 and 3.8 (weight 10800).
    // The plain median's half point, 15400, falls inside the 1.002 samples, whose running total
    // goes from 12000 to 16000. The robust result must lie below that.
    for (int i = 0; i < 20; ++i) mixed.push_back({1.0f + 0.002f * (float)(i % 5 - 2), 1000});
    for (int i = 0; i < 9; ++i) mixed.push_back({3.0f + 0.1f * (float)i, 1200});
    const float robust = exposure::robustExposureRatio(*z, mixed, "x");
    EXPECT_NEAR(robust, 1.0f, 0.003f);
    std::vector<exposure::RatioSample> sorted = mixed;
    exposure::sortRatioSamples(sorted);
    EXPECT_GT(exposure::weightedMedian(sorted), robust);

    // With one round, the result equals the plain weighted median of the same samples, 1.5.
    z->robustRounds = 1;
    EXPECT_EQ(exposure::robustExposureRatio(*z, {{1.0f, 1}, {2.0f, 2}, {3.0f, 1}}, "x"), 1.5f);
}
