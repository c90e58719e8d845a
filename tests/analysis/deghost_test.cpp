// Ordinary deghosting: distances, the noise threshold and the full-size mask.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/deghost.h"
#include "imageops/shrink.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

dng_noise_profile profile(std::vector<dng_noise_function> f) { return dng_noise_profile(std::move(f)); }

AutoPtr<dng_image> rgb16(Zaffrel& z, uint32 h, uint32 w, uint16 r, uint16 g, uint16 b)
{
    AutoPtr<dng_image> img = makeImage(z, h, w, 3, ttShort);
    const uint16 v[3] = {r, g, b};
    fill<uint16>(*img, [&](uint32, uint32, uint32 p) { return v[p]; });
    return img;
}

// A smooth coloured scene: no pixel differs much from its neighbours.
AutoPtr<dng_image> scene(Zaffrel& z, uint32 h, uint32 w)
{
    AutoPtr<dng_image> img = makeImage(z, h, w, 3, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32 p) {
        return 12000 + 6000 * std::sin(0.05 * r + 0.3 * p) + 5000 * std::cos(0.04 * c + 0.7 * p);
    });
    return img;
}

// Realistic shot noise at this scale: variance 1e-4 per unit signal.
const dng_noise_profile kCameraNoise = dng_noise_profile({{1e-4, 1e-7}});

} // namespace

TEST(DeghostDelta, DistanceFunctions)
{
    // Reference (0.5, 0.25, 0.75) of full scale against frame (0.25, 0.25, 0) with black 0.
    struct Case {
        int32 fn;
        double expected;
    } cases[] = {
        {1, std::sqrt((0.0625 + 0.0 + 0.5625) / 3.0)},
        {2, (std::pow(std::sqrt(0.5) - 0.5, 2) + 0.0 + 0.75) / 3.0},
        {3, 0.75},
        {4, (0.25 + 0.0 + 0.75) / 3.0},
    };
    for (const Case& k : cases) {
        auto z = makeRun(2, [&](ZaffrelCtx& c) { c.deghostDistFn = k.fn; });
        AutoPtr<dng_image> ref = rgb16(*z, 2, 3, 32768, 16384, 49151);
        AutoPtr<dng_image> frm = rgb16(*z, 2, 3, 16384, 16384, 0);
        AutoPtr<dng_image> delta;
        masking::deghostDelta(*z, delta, *frm, *ref, 1.0f, dng_point(0, 0));
        ASSERT_EQ(delta->PixelType(), (uint32)ttFloat);
        ASSERT_EQ(delta->Planes(), 1u);
        EXPECT_NEAR(at<float>(*delta, 1, 2), k.expected, 2e-5) << "function " << k.fn;
    }
}

TEST(DeghostDelta, BlackLevelExposureAndNegativeValues)
{
    // Frame samples below the black level normalise to negative values; the square-root
    // distance takes them as 0.
    auto z = makeRun(2, [](ZaffrelCtx& c) { c.deghostDistFn = 2; });
    z->blackLevel = 1000;
    AutoPtr<dng_image> ref = rgb16(*z, 1, 1, 1000 + 16134, 1000, 1000);
    AutoPtr<dng_image> frm = rgb16(*z, 1, 1, 500, 500, 500);
    AutoPtr<dng_image> delta;
    masking::deghostDelta(*z, delta, *frm, *ref, 1.0f, dng_point(0, 0));
    EXPECT_NEAR(at<float>(*delta, 0, 0), (16134.0 / 64535.0) / 3.0, 1e-6);

    // Function 3 with exposure 2: the frame's black-subtracted values are doubled.
    z->deghostDistFn = 3;
    AutoPtr<dng_image> frm2 = rgb16(*z, 1, 1, 1000 + 8067, 1000, 1000);
    masking::deghostDelta(*z, delta, *frm2, *ref, 2.0f, dng_point(0, 0));
    EXPECT_NEAR(at<float>(*delta, 0, 0), 0.0, 1e-6);
}

TEST(DeghostDelta, EachImageCountsAboveItsOwnBlack)
{
    // The same scene signal on blacks 2048 and 2100 (a camera that measures black per file):
    // no difference at all, at one exposure and when the frame holds half the signal.
    struct Case {
        float exposure;
        uint16 frameSignal;
    } cases[] = {{1.0f, 6000}, {2.0f, 3000}};
    for (const Case& k : cases) {
        auto z = makeRun(2, [](ZaffrelCtx& c) { c.deghostDistFn = 3; });
        z->blackLevel = 2048;
        AutoPtr<dng_image> ref = rgb16(*z, 2, 2, 2048 + 6000, 2048 + 6000, 2048);
        AutoPtr<dng_image> frm = rgb16(*z, 2, 2, 2100 + k.frameSignal, 2100 + k.frameSignal, 2100);
        AutoPtr<dng_image> delta;
        masking::deghostDelta(*z, delta, *frm, *ref, k.exposure, dng_point(0, 0), 2048, 2100);
        EXPECT_NEAR(at<float>(*delta, 1, 1), 0.0, 1e-6) << "exposure " << k.exposure;
        // Counted above one black, the frame's whole black offset shows as a difference.
        masking::deghostDelta(*z, delta, *frm, *ref, k.exposure, dng_point(0, 0), 2048, 2048);
        EXPECT_NEAR(at<float>(*delta, 1, 1), 52.0 * k.exposure / (65535.0 - 2048.0), 1e-6) << "exposure " << k.exposure;
    }
}

TEST(DeghostDelta, OffsetPairsShiftedPixelsAndClearsTheRest)
{
    auto z = makeRun();
    AutoPtr<dng_image> ref = makeImage(*z, 10, 12, 3, ttShort);
    fill<uint16>(*ref, [](uint32 r, uint32 c, uint32 p) { return 1000 * r + 50 * c + 7 * p; });
    // Reference (y, x) shows what the frame shows at (y + 2, x - 1).
    AutoPtr<dng_image> frm = makeImage(*z, 10, 12, 3, ttShort);
    fill<uint16>(*frm, [](uint32 r, uint32 c, uint32 p) {
        const int32 y = (int32)r - 2, x = (int32)c + 1;
        return (y >= 0 && x < 12) ? 1000 * y + 50 * x + 7 * p : 60000;
    });
    // An output left over from earlier work must not leak into the strips outside the overlap.
    AutoPtr<dng_image> delta = makeImage(*z, 10, 12, 1, ttFloat);
    delta->SetConstant_real32(0.75f);
    masking::deghostDelta(*z, delta, *frm, *ref, 1.0f, dng_point(2, -1));
    for (uint32 r = 0; r < 10; ++r)
        for (uint32 c = 0; c < 12; ++c) EXPECT_EQ(at<float>(*delta, r, c), 0.0f) << r << "," << c;

    // Without the offset the same pair differs everywhere.
    masking::deghostDelta(*z, delta, *frm, *ref, 1.0f, dng_point(0, 0));
    EXPECT_GT(at<float>(*delta, 5, 5), 0.01f);
}

TEST(DeghostDelta, Refusals)
{
    auto z = makeRun(2, [](ZaffrelCtx& c) { c.deghostDistFn = 5; });
    AutoPtr<dng_image> ref = rgb16(*z, 4, 4, 1, 2, 3);
    AutoPtr<dng_image> delta;
    expectDngError(dng_error_not_yet_implemented,
                   [&] { masking::deghostDelta(*z, delta, *ref, *ref, 1.0f, dng_point(0, 0)); });
    z->deghostDistFn = 3;
    AutoPtr<dng_image> mosaic = makeImage(*z, 4, 4, 1, ttShort);
    expectDngError(dng_error_not_yet_implemented,
                   [&] { masking::deghostDelta(*z, delta, *mosaic, *ref, 1.0f, dng_point(0, 0)); });
    AutoPtr<dng_image> flt = makeImage(*z, 4, 4, 3, ttFloat);
    expectDngError(dng_error_not_yet_implemented,
                   [&] { masking::deghostDelta(*z, delta, *ref, *flt, 1.0f, dng_point(0, 0)); });
    // A reference of another size would be read outside its bounds.
    AutoPtr<dng_image> small = rgb16(*z, 3, 4, 1, 2, 3);
    expectDngError(dng_error_unknown, [&] { masking::deghostDelta(*z, delta, *ref, *small, 1.0f, dng_point(0, 0)); });
}

TEST(DeghostThreshold, KStandardDeviationsStayIn)
{
    // Scale 65535 / 1024 makes each raw sample of 2048 contribute a variance of exactly 2,
    // so V = 4 and with k = 2 the limit is a distance of exactly 4.
    auto z = makeRun();
    const dng_noise_profile p({{65535.0 / 1024.0, 0.0}});
    AutoPtr<dng_image> img = rgb16(*z, 1, 3, 2048, 2048, 2048);
    AutoPtr<dng_image> delta = makeImage(*z, 1, 3, 1, ttFloat);
    at<float>(*delta, 0, 0) = 4.0f;
    at<float>(*delta, 0, 1) = 4.001f;
    at<float>(*delta, 0, 2) = NAN;
    masking::deghostThreshold(*z, *delta, p, *img, p, *img, 1.0f);
    EXPECT_EQ(at<float>(*delta, 0, 0), 1.0f);
    EXPECT_EQ(at<float>(*delta, 0, 1), 0.0f);
    EXPECT_EQ(at<float>(*delta, 0, 2), 1.0f);
}

TEST(DeghostThreshold, ExposureAndSingleFunctionProfiles)
{
    auto z = makeRun();
    const dng_noise_profile p({{65535.0 / 1024.0, 0.0}});
    // A single function serves index 0 only: plane 0 is dark, so the bright planes 1 and 2
    // add no variance. Reference 1024 gives 1, frame 1024 with exposure 2 gives 4: V = 5.
    AutoPtr<dng_image> img = rgb16(*z, 1, 2, 1024, 60000, 60000);
    AutoPtr<dng_image> delta = makeImage(*z, 1, 2, 1, ttFloat);
    at<float>(*delta, 0, 0) = std::sqrt(5.0f * 4.0f) * 0.999f;
    at<float>(*delta, 0, 1) = std::sqrt(5.0f * 4.0f) * 1.001f;
    masking::deghostThreshold(*z, *delta, p, *img, p, *img, 2.0f);
    EXPECT_EQ(at<float>(*delta, 0, 0), 1.0f);
    EXPECT_EQ(at<float>(*delta, 0, 1), 0.0f);
}

TEST(DeghostThreshold, UnusableProfilesDisableDeghostingForTheFrame)
{
    const dng_noise_function good(1e-4, 1e-7);
    struct Case {
        const char* what;
        dng_noise_profile reference, frame;
        bool disabled;
    } cases[] = {
        {"frame without profile", profile({good}), profile({}), true},
        {"reference without profile", profile({}), profile({good}), true},
        {"reference with fewer functions", profile({good, good}), profile({good, good, good}), true},
        {"frame with more functions than planes", profile({good}), profile({good, good, good, good}), false},
        {"three and three", profile({good, good, good}), profile({good, good, good}), false},
    };
    for (const Case& k : cases) {
        auto z = makeRun();
        AutoPtr<dng_image> img = rgb16(*z, 2, 2, 30000, 30000, 30000);
        AutoPtr<dng_image> delta = makeImage(*z, 2, 2, 1, ttFloat);
        delta->SetConstant_real32(0.5f); // far beyond the noise
        testing::internal::CaptureStdout();
        masking::deghostThreshold(*z, *delta, k.reference, *img, k.frame, *img, 1.0f);
        const std::string out = testing::internal::GetCapturedStdout();
        if (k.disabled) {
            EXPECT_EQ(out, "DNG is missing noise profile. Disabling deghosting.\n") << k.what;
            EXPECT_EQ(at<float>(*delta, 1, 1), 1.0f) << k.what;
        } else {
            EXPECT_EQ(out, "") << k.what;
            EXPECT_EQ(at<float>(*delta, 1, 1), 0.0f) << k.what;
        }
    }
}

namespace {

struct GhostPair {
    AutoPtr<dng_image> reference, referenceSmall, frame;
};

// A 64 x 96 scene; the frame shows it too, plus an object at rows 24..39, columns 40..55.
GhostPair ghostPair(Zaffrel& z, bool withObject = true)
{
    GhostPair g;
    g.reference = scene(z, 64, 96);
    g.frame = scene(z, 64, 96);
    if (withObject)
        for (uint32 r = 24; r < 40; ++r)
            for (uint32 c = 40; c < 56; ++c)
                for (uint32 p = 0; p < 3; ++p) at<uint16>(*g.frame, r, c, p) = 50000;
    image::shrinkImage(z, g.referenceSmall, *g.reference,
                       (uint32)z.superResolution * (uint32)z.deghostShrinkFactor, 0);
    return g;
}

} // namespace

TEST(DeghostMask, IdenticalFrameKeepsEverything)
{
    auto z = makeRun();
    GhostPair g = ghostPair(*z, false);
    const masking::FrameNoise noise{0, kCameraNoise};
    AutoPtr<dng_image> mask;
    masking::deghostMask(*z, mask, "frame", noise, *g.frame, noise, *g.referenceSmall, 1.0f, dng_point(0, 0));
    ASSERT_EQ(mask->Bounds(), g.frame->Bounds());
    ASSERT_EQ(mask->PixelType(), (uint32)ttFloat);
    ASSERT_EQ(mask->Planes(), 1u);
    for (uint32 r = 0; r < 64; ++r)
        for (uint32 c = 0; c < 96; ++c) ASSERT_NEAR(at<float>(*mask, r, c), 1.0f, 1e-6) << r << "," << c;
}

TEST(DeghostMask, MovingObjectIsMaskedWithSettings)
{
    // Every combination of the two blurs: the object is excluded, the scene far from it kept,
    // and every weight lies within 0 and 1 (the bicubic enlargement overshoots at hard edges).
    double total[4] = {0, 0, 0, 0};
    for (int blurs = 0; blurs < 4; ++blurs) {
        auto z = makeRun(2, [&](ZaffrelCtx& c) {
            c.deghostBlurDelta = (blurs & 1) != 0;
            c.deghostBlurMask = (blurs & 2) != 0;
        });
        GhostPair g = ghostPair(*z);
        const masking::FrameNoise noise{0, kCameraNoise};
        AutoPtr<dng_image> mask;
        masking::deghostMask(*z, mask, "frame", noise, *g.frame, noise, *g.referenceSmall, 1.0f, dng_point(0, 0));
        float lo = 1.0f, hi = 0.0f;
        for (uint32 r = 0; r < 64; ++r)
            for (uint32 c = 0; c < 96; ++c) {
                lo = std::min(lo, at<float>(*mask, r, c));
                total[blurs] += at<float>(*mask, r, c);
                hi = std::max(hi, at<float>(*mask, r, c));
            }
        EXPECT_GE(lo, 0.0f) << blurs;
        EXPECT_LE(hi, 1.0f) << blurs;
        for (uint32 r = 28; r < 36; ++r)
            for (uint32 c = 44; c < 52; ++c) EXPECT_EQ(at<float>(*mask, r, c), 0.0f) << blurs << ":" << r << "," << c;
        EXPECT_NEAR(at<float>(*mask, 4, 4), 1.0f, 1e-6) << blurs;
        EXPECT_NEAR(at<float>(*mask, 60, 90), 1.0f, 1e-6) << blurs;
    }
    // Blurring the mask feathers the weight around the ghost, so less of the frame is kept.
    EXPECT_LT(total[2], total[0] - 20.0);
    EXPECT_LT(total[3], total[1] - 20.0);
}

TEST(DeghostMask, OffsetFollowsTheFrame)
{
    // Frame = scene moved by (8, -8) (reference (y, x) is frame (y + 8, x - 8)), plus the object.
    auto z = makeRun();
    GhostPair g = ghostPair(*z, false);
    AutoPtr<dng_image> frm = makeImage(*z, 64, 96, 3, ttShort);
    fill<uint16>(*frm, [&](uint32 r, uint32 c, uint32 p) -> uint16 {
        const int32 y = (int32)r - 8, x = (int32)c + 8;
        if (r >= 24 && r < 40 && c >= 40 && c < 56) return 50000;
        if (y < 0 || x >= 96) return 0;
        return at<uint16>(*g.reference, (uint32)y, (uint32)x, p);
    });
    const masking::FrameNoise noise{0, kCameraNoise};
    AutoPtr<dng_image> mask;
    masking::deghostMask(*z, mask, "frame", noise, *frm, noise, *g.referenceSmall, 1.0f, dng_point(8, -8));
    EXPECT_EQ(at<float>(*mask, 32, 48), 0.0f);
    EXPECT_NEAR(at<float>(*mask, 50, 20), 1.0f, 1e-4);
    EXPECT_NEAR(at<float>(*mask, 20, 80), 1.0f, 1e-4);
}

// A frame whose file states no noise, and whose samples hold none to measure.
TEST(DeghostMask, FrameWithoutNoiseKeepsAllPixels)
{
    auto z = makeRun();
    GhostPair g = ghostPair(*z);
    const dng_noise_profile none;
    AutoPtr<dng_image> mask;
    testing::internal::CaptureStdout();
    masking::deghostMask(*z, mask, "frame", {0, none}, *g.frame, {0, kCameraNoise}, *g.referenceSmall, 1.0f,
                         dng_point(0, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DNG is missing noise profile. Disabling deghosting.\n");
    EXPECT_NEAR(at<float>(*mask, 32, 48), 1.0f, 1e-6);
}

TEST(DeghostMask, SuperResolutionShrinksByTheProduct)
{
    auto z = makeRun(2, [](ZaffrelCtx& c) { c.superResolution = 2; });
    GhostPair g = ghostPair(*z);
    ASSERT_EQ(g.referenceSmall->Width(), 12u);
    const masking::FrameNoise noise{0, kCameraNoise};
    AutoPtr<dng_image> mask;
    masking::deghostMask(*z, mask, "frame", noise, *g.frame, noise, *g.referenceSmall, 1.0f, dng_point(0, 0));
    EXPECT_EQ(mask->Bounds(), g.frame->Bounds());
    EXPECT_EQ(at<float>(*mask, 32, 48), 0.0f);
    EXPECT_NEAR(at<float>(*mask, 4, 4), 1.0f, 1e-6);
}

TEST(DeghostMask, RefusesMosaicFrames)
{
    auto z = makeRun();
    GhostPair g = ghostPair(*z);
    AutoPtr<dng_image> mosaic = makeImage(*z, 64, 96, 1, ttShort);
    const masking::FrameNoise noise{0, kCameraNoise};
    AutoPtr<dng_image> mask;
    expectDngError(dng_error_not_yet_implemented, [&] {
        masking::deghostMask(*z, mask, "frame", noise, *mosaic, noise, *g.referenceSmall, 1.0f, dng_point(0, 0));
    });
}
