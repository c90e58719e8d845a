/*
 * Tests dng_render on synthetic stage-3 images from makeBands, vertical grey bands scaled by the
 * camera neutral, so a correct white balance renders them neutral. The tests cover grey and
 * ordered output, black and clipped white, size limits under a default crop, a one-plane gray
 * space, baseline exposure and profile tone curves, results that are identical for any thread
 * count, an error when stage 3 is missing, and a prepared render that ignores later changes. Most
 * tests reuse one negative and construct a new dng_render for each render after changing it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "sdk/color/matrix_ops.h"
#include "sdk/dng/negative.h"
#include "sdk/render/render.h"
#include "support/dng_errors.h"
#include "support/threaded_host.h"

namespace {

// The ColorMatrix1, row by row, that makeBands gives every synthetic negative.
dng_matrix cameraMatrix()
{
    return MakeMatrix3x3(0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039);
}

// A stage-3 image of vertical bands: band k is a grey of level (k + 1) / (bands + 1) under
// the neutral, in stage-3 units above the black level.
void makeBands(dng_host& host, dng_negative& neg, uint32 h, uint32 w, uint32 planes, uint32 type, uint32 bands,
               const dng_vector& neutral, uint16 black)
{
    AutoPtr<dng_image> img(host.Make_dng_image(dng_rect(h, w), planes, type));
    // Float stage 3 runs from 0 to 1 and ignores the black level; 16-bit runs from black to 65535.
    const double white = type == ttFloat ? 1.0 : 65535.0;
    const double b = type == ttFloat ? 0.0 : black;
    for (uint32 r = 0; r < h; ++r)
        for (uint32 c = 0; c < w; ++c) {
            // Integer division gives band c * bands / w. Example: w 160 and bands 8 put column 10
            // in band 0 (level 1/9) and column 150 in band 7 (level 8/9).
            const double level = double(c * bands / w + 1) / (bands + 1);
            for (uint32 p = 0; p < planes; ++p) {
                // One-plane images ignore the neutral. Example: black 2048, level 1/9 and neutral
                // 0.45 give 2048 + 0.05 * 63487 = 5222.35, stored as 5222.
                const double v = b + level * (planes == 1 ? 1.0 : neutral[p]) * (white - b);
                if (type == ttFloat) *img->Buffer().DirtyPixel_real32(r, c, p) = (float)v;
                else *img->Buffer().DirtyPixel_uint16(r, c, p) = (uint16)std::lround(v);
            }
        }
    neg.SetStage3Image(img);
    neg.SetStage3BlackLevel(black);
    neg.fProfile.fColorMatrix1 = cameraMatrix();
    neg.SetCameraNeutral(neutral);
}

// Points at plane 0 of an 8-bit pixel; the following planes come after it.
const uint8* px(const dng_image& img, uint32 r, uint32 c) { return img.Buffer().ConstPixel_uint8(r, c); }

} // namespace

TEST(Render, NeutralBandsRenderGreyAndInOrder)
{
    testsupport::ThreadedHost host(2);
    for (uint32 type : {ttShort, ttFloat}) {
        dng_negative neg;
        makeBands(host, neg, 40, 160, 3, type, 8, MakeVector3(0.45, 1.0, 0.62), 2048);
        dng_render render(host, neg);
        AutoPtr<dng_image> out(render.Render());
        ASSERT_EQ(out->PixelType(), (uint32)ttByte);
        ASSERT_EQ(out->Planes(), 3u);
        int last = -1;
        for (uint32 k = 0; k < 8; ++k) {
            // Each band is 160 / 8 = 20 columns wide, so k * 20 + 10 is the middle of band k.
            const uint8* p = px(*out, 20, k * 20 + 10);
            EXPECT_NEAR(p[0], p[1], 1) << k;
            EXPECT_NEAR(p[2], p[1], 1) << k;
            // Green must rise strictly from band to band; last starts at -1 so band 0 passes.
            EXPECT_GT((int)p[1], last) << k;
            last = p[1];
        }
    }
}

TEST(Render, BlackRendersBlackForFloatAndIntegerStage3)
{
    testsupport::ThreadedHost host(2);
    for (uint32 type : {ttShort, ttFloat}) {
        dng_negative neg;
        makeBands(host, neg, 10, 10, 3, type, 1, MakeVector3(0.5, 1, 0.5), 4000);
        // Replaces the bands with pure black: 0.0 for float, the black level 4000 for 16-bit.
        if (type == ttFloat) neg.Stage3Image()->SetConstant_real32(0.0f);
        else neg.Stage3Image()->SetConstant(4000);
        dng_render render(host, neg);
        AutoPtr<dng_image> out(render.Render());
        EXPECT_EQ(px(*out, 5, 5)[0], 0);
        EXPECT_EQ(px(*out, 5, 5)[1], 0);
        // A clipped camera white renders white.
        if (type == ttFloat) neg.Stage3Image()->SetConstant_real32(1.0f);
        else neg.Stage3Image()->SetConstant(65535);
        AutoPtr<dng_image> white(dng_render(host, neg).Render());
        EXPECT_EQ(px(*white, 5, 5)[0], 255);
        EXPECT_EQ(px(*white, 5, 5)[2], 255);
    }
}

TEST(Render, MaximumSizeKeepsAspectAndCrop)
{
    testsupport::ThreadedHost host(2);
    dng_negative neg;
    makeBands(host, neg, 300, 1000, 3, ttShort, 4, MakeVector3(0.5, 1, 0.5), 0);
    neg.SetDefaultCropOrigin(100, 20);
    neg.SetDefaultCropSize(800, 200);
    struct Case {
        uint32 maxSize, w, h;
    };
    // A limit of 256 scales the 800 x 200 crop to 256 x 256 * 200 / 800 = 64. A limit of 1440 is
    // above the crop, which keeps its size; 0 sets no limit.
    for (const Case& k : {Case{256, 256, 64}, Case{1440, 800, 200}, Case{0, 800, 200}}) {
        dng_render render(host, neg);
        render.SetMaximumSize(k.maxSize);
        AutoPtr<dng_image> out(render.Render());
        EXPECT_EQ(out->Width(), k.w);
        EXPECT_EQ(out->Height(), k.h);
        EXPECT_EQ(out->Bounds().t, 0);
        // The crop starts in band 0 (columns 0..249 of the stage-3 image) and ends in band 3.
        const uint8 first = px(*out, k.h / 2, 2)[1], lastBand = px(*out, k.h / 2, k.w - 3)[1];
        EXPECT_LT(first, lastBand);
    }
}

TEST(Render, GrayGammaAndOnePlaneStage3)
{
    testsupport::ThreadedHost host(2);
    dng_negative neg;
    // Two bands of one plane: column 5 lies in band 0 at level 1/3, column 30 in band 1 at level
    // 2/3.
    makeBands(host, neg, 20, 40, 1, ttFloat, 2, MakeVector3(1, 1, 1), 0);
    neg.SetColorChannels(1);
    dng_render gray(host, neg);
    gray.SetFinalSpace(dng_space_GrayGamma22::Get());
    gray.SetApplyToneCurve(false);
    AutoPtr<dng_image> g(gray.Render());
    ASSERT_EQ(g->Planes(), 1u);
    // Level 1/3 encodes as (1/3)^(1/2.2).
    EXPECT_NEAR(px(*g, 10, 5)[0], std::pow(1.0 / 3, 1 / 2.2) * 255, 1.0);
    // Without SetFinalSpace the one-plane image still renders to three equal channels, and the
    // expected level is the sRGB encoding of 2/3.
    dng_render rgb(host, neg);
    rgb.SetApplyToneCurve(false);
    AutoPtr<dng_image> c(rgb.Render());
    ASSERT_EQ(c->Planes(), 3u);
    const uint8* p = px(*c, 10, 30);
    EXPECT_NEAR(p[0], p[1], 1);
    EXPECT_NEAR(p[2], p[1], 1);
    EXPECT_NEAR(p[1], (1.055 * std::pow(2.0 / 3, 1 / 2.4) - 0.055) * 255, 1.0);
}

TEST(Render, ExposureAndProfileToneCurve)
{
    testsupport::ThreadedHost host(2);
    dng_negative neg;
    makeBands(host, neg, 10, 10, 3, ttShort, 1, MakeVector3(0.5, 1, 0.5), 0);
    // Builds a new render for each call, lets setup configure it and returns green at the centre
    // of the single band, at level 1/2.
    auto green = [&](auto setup) {
        dng_render render(host, neg);
        setup(render);
        AutoPtr<dng_image> out(render.Render());
        return (int)px(*out, 5, 5)[1];
    };
    const int linear = green([](dng_render& r) { r.SetApplyToneCurve(false); });
    neg.SetBaselineExposure(1.0);
    const int brighter = green([](dng_render& r) { r.SetApplyToneCurve(false); });
    EXPECT_NEAR(brighter, 255, 1); // level 0.5 pushed one stop
    neg.SetBaselineExposure(0.0);
    // Pairs of (input, output): the curve sends 0.5 to 0.25, which then gets the sRGB encoding.
    neg.fProfile.fToneCurve = {0, 0, 0.5f, 0.25f, 1, 1};
    const int curved = green([](dng_render&) {});
    EXPECT_NEAR(curved, (1.055 * std::pow(0.25, 1 / 2.4) - 0.055) * 255, 1.0);
    EXPECT_LT(curved, linear);
    // An output of 2.0 lies outside 0..1, so the render must fall back to the same default curve
    // that an empty fToneCurve gives.
    neg.fProfile.fToneCurve = {0, 0, 0.5f, 2.0f, 1, 1}; // invalid: the default curve applies
    const int fallback = green([](dng_render&) {});
    neg.fProfile.fToneCurve.clear();
    EXPECT_EQ(fallback, green([](dng_render&) {}));
}

TEST(Render, SameResultForOneAndEightThreads)
{
    AutoPtr<dng_image> first;
    for (int32 threads : {1, 8}) {
        testsupport::ThreadedHost host(threads);
        dng_negative neg;
        makeBands(host, neg, 700, 1100, 3, ttShort, 11, MakeVector3(0.4, 1, 0.7), 512);
        dng_render render(host, neg);
        render.SetMaximumSize(256);
        AutoPtr<dng_image> out(render.Render());
        if (!first) {
            // Keeps the one-thread result as the reference; the eight-thread render must match it
            // byte for byte.
            first.Reset(out.Release());
            continue;
        }
        ASSERT_EQ(out->Bounds(), first->Bounds());
        EXPECT_EQ(std::memcmp(out->Buffer().fData, first->Buffer().fData, (size_t)out->Width() * out->Height() * 3), 0);
    }
}

TEST(Render, NegativeWithoutStage3IsAnError)
{
    dng_host host;
    dng_negative neg;
    // This negative has no stage-3 image, and Render must fail with dng_error_unknown.
    EXPECT_EQ(testsupport::errorCodeOf([&] { dng_render(host, neg).Render(); }), dng_error_unknown);
}

// Prepared on one negative, rendered after the negative has changed everything a render reads
// (stage-3 image, crop, black and white levels, neutral, exposure) on another thread: the same
// bytes as a render of the negative as it was.
TEST(Render, PreparedRenderIgnoresLaterChangesOfTheNegative)
{
    testsupport::ThreadedHost host(3);
    for (uint32 maxSize : {256u, 0u}) {
        SCOPED_TRACE(maxSize);
        dng_negative neg;
        makeBands(host, neg, 300, 500, 3, ttShort, 7, MakeVector3(0.4, 1, 0.7), 512);
        neg.SetDefaultCropOrigin(10, 20);
        neg.SetDefaultCropSize(400, 250);
        dng_render whole(host, neg);
        whole.SetMaximumSize(maxSize);
        // The reference: the same negative rendered in one step before anything changes.
        AutoPtr<dng_image> expected(whole.Render());

        dng_render split(host, neg);
        split.SetMaximumSize(maxSize);
        split.Prepare();
        // Detaches the old stage-3 image so makeBands can install a new one; kept owns the old
        // image until the end of the iteration.
        AutoPtr<dng_image> kept(neg.TakeStage3Image());
        makeBands(host, neg, 200, 200, 3, ttShort, 3, MakeVector3(0.9, 1, 0.2), 4000);
        neg.SetDefaultCropOrigin(0, 0);
        neg.SetDefaultCropSize(50, 60);
        neg.SetWhiteLevel(30000);
        neg.SetBaselineExposure(dng_srational(150, 100));
        AutoPtr<dng_image> out;
        // Renders on another thread and joins before the checks.
        std::thread([&] { out.Reset(split.RenderPrepared()); }).join();
        ASSERT_EQ(out->Bounds(), expected->Bounds());
        EXPECT_EQ(std::memcmp(out->Buffer().fData, expected->Buffer().fData,
                              (size_t)out->Width() * out->Height() * 3),
                  0);
    }
}
