/*
 * Unit tests for single demosaic stages and their helpers, each on a small synthetic image made
 * with the shared fixtures. They check the MHC clip guard and the rejection of a multi-plane
 * mosaic, neighbour chroma, and the hybrid method against guarded MHC. They also check the
 * smart-blur threshold, VNG borders and gradient cut-offs, the remosaic copy and refusal, and the
 * Bayer colour mask layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "imageops/bayer.h"
#include "imageops/bayer_detail.h"
#include "imageops/bayer_fixtures.h"

using namespace bayer_test;
namespace detail = bayer::detail;

TEST(MhcPasses, ClipGuardGivesFullScaleNearAClippedSample)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> m = mosaicFrom(*z, 12, 12, [](int32 r, int32 c) { return (uint16)(r == 6 && c == 8 ? 65530 : 1000); });
    AutoPtr<dng_image> plain = makeImage(*z, 12, 12, 3), guarded = makeImage(*z, 12, 12, 3);
    // At the red site (6, 6) the plain sum is 4000 + 8000 - (3000 + 65530) + 4 = -56526, and / 8
    // clamps to 0. With the guard, 65530 is at or above 65520, so the result is 65535.
    detail::mhcPassGreen(*plain, *m, 0, 12, false);
    detail::mhcPassGreen(*guarded, *m, 0, 12, true);
    // Green at the red site (6, 6) reaches (6, 8) as its EE sample: the formula goes negative.
    EXPECT_EQ(px(*plain, 6, 6, 1), 0);
    EXPECT_EQ(px(*guarded, 6, 6, 1), 65535);
    // Out of reach of the clipped sample both agree on the flat value.
    EXPECT_EQ(px(*plain, 2, 2, 1), 1000);
    // The footprint of (2, 2) spans rows and columns 0 to 4, far from (6, 8), so both passes see a
    // flat 1000.
    EXPECT_EQ(px(*guarded, 2, 2, 1), 1000);
}

TEST(MhcPasses, RefuseAMultiPlaneMosaic)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> rgb = makeImage(*z, 6, 6, 3), out = makeImage(*z, 6, 6, 3);
    rgb->SetConstant(1);
    // Each of the three passes refuses a three-plane input with dng_error_unknown.
    EXPECT_EQ(errorCodeOf([&] { detail::mhcPassRed(*out, *rgb, 0, 6, false); }), dng_error_unknown);
    EXPECT_EQ(errorCodeOf([&] { detail::mhcPassGreen(*out, *rgb, 0, 6, false); }), dng_error_unknown);
    EXPECT_EQ(errorCodeOf([&] { detail::mhcPassBlue(*out, *rgb, 0, 6, false); }), dng_error_unknown);
}

TEST(NeighbourChroma, ClippedNeighbourhoodAndGreyNeighbourhood)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> L = makeImage(*z, 3, 3, 3);
    L->SetConstant(65535);
    // Every pixel is above the clip level, so no neighbour counts and full white is expected.
    const detail::Rgb16 k = detail::neighbourChroma(PlaneView<const uint16>(*L), 1, 1);
    EXPECT_EQ(k.v[0], 65535);
    EXPECT_EQ(k.v[1], 65535);
    EXPECT_EQ(k.v[2], 65535);

    L->SetConstant(30000);
    // At the corner only four neighbours are in bounds; grey has no chroma, so the grey level
    // comes back, within 2 for the rounded coefficients.
    const detail::Rgb16 g = detail::neighbourChroma(PlaneView<const uint16>(*L), 0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g.v[i], 30000, 2);
}

TEST(MhcHybrid, EqualsGuardedMhcWhereItAgreesWithBilinear)
{
    auto z = makeRun(2);
    const PlaneFn truth = [](int32 r, int32 c, int32 k) {
        return 20000.0 + 6000.0 * std::sin(r * 0.5) * std::cos(c * 0.4) + 1500.0 * k;
    };
    // The truth stays below 30000, so no sample reaches the clip level and the guard in the hybrid
    // cannot act.
    AutoPtr<dng_image> m = mosaicOf(*z, 24, 24, truth);
    AutoPtr<dng_image> bl, mhc, hybrid;
    bayer::demosaic(*z, "x", bl, *m, 1);
    bayer::demosaic(*z, "x", mhc, *m, 4);
    bayer::demosaic(*z, "x", hybrid, *m, 5);
    int checked = 0;
    for (int32 r = 0; r < 24; ++r)
        for (int32 c = 0; c < 24; ++c) {
            int32 D = 0, P = 0;
            for (uint32 k = 0; k < 3; ++k) {
                D = std::max(D, std::abs((int32)px(*bl, r, c, k) - (int32)px(*mhc, r, c, k)));
                P = std::max({P, (int32)px(*bl, r, c, k), (int32)px(*mhc, r, c, k)});
            }
            // Skips pixels where either the per-channel blend (a gap above about 3276) or the
            // chroma pull (D above 0.2 P) could move the hybrid away from MHC.
            if (D > 3276 || (float)D > 0.2f * (float)P) continue;
            ++checked;
            for (uint32 k = 0; k < 3; ++k) EXPECT_EQ(px(*hybrid, r, c, k), px(*mhc, r, c, k)) << r << "," << c;
        }
    // 24 x 24 gives 576 pixels; most must pass the filter above for the check to mean anything.
    EXPECT_GT(checked, 400);
}

TEST(SmartBlur, BlendsTowardTheSmootherDirectionOnlyPastTheThreshold)
{
    auto z = makeRun(2);
    for (int32 x : {250, 1000}) {
        AutoPtr<dng_image> in = makeImage(*z, 5, 5, 3);
        in->SetConstant(10000);
        // Green is interpolated at the red site (2, 2).
        px(*in, 2, 1, 1) = 12000;
        px(*in, 2, 3, 1) = 12000;
        // With x = 250 the vertical pair differs by 500, and with x = 1000 by 2000, while the
        // horizontal pair is flat at 12000.
        px(*in, 1, 2, 1) = (uint16)(10000 + x);
        px(*in, 3, 2, 1) = (uint16)(10000 - x);
        AutoPtr<dng_image> out;
        detail::demosaicSmartBlur(*z, "x", out, *in);
        EXPECT_EQ(px(*out, 2, 2, 1), x == 250 ? 10000 : 12000);
        EXPECT_EQ(px(*out, 2, 2, 0), 10000); // native
    }
}

TEST(Vng, OddSizesWriteEverySampleAndCopyTheBorders)
{
    auto z = makeRun(3);
    std::mt19937 gen(9);
    std::uniform_int_distribution<int> d(0, 60000);
    for (uint32 h : {2u, 3u, 5u, 7u, 8u}) {
        for (uint32 w : {2u, 3u, 5u, 9u, 10u}) {
            AutoPtr<dng_image> in = makeImage(*z, h, w, 3);
            for (int32 r = 0; r < (int32)h; ++r)
                for (int32 c = 0; c < (int32)w; ++c)
                    for (uint32 k = 0; k < 3; ++k) px(*in, r, c, k) = (uint16)d(gen);
            AutoPtr<dng_image> out = makeImage(*z, h, w, 3);
            // The prefill exposes any sample the refinement fails to write.
            out->SetConstant(65000);
            detail::demosaicVNG(*z, "x", out, *in);
            for (int32 r = 0; r < (int32)h; ++r)
                for (int32 c = 0; c < (int32)w; ++c)
                    for (uint32 k = 0; k < 3; ++k) {
                        ASSERT_NE(px(*out, r, c, k), 65000) << h << "x" << w << " at " << r << "," << c;
                        const bool border = r < 2 || c < 2 || r > (int32)h - 3 || c > (int32)w - 3;
                        // Samples two from an edge, and a plane measured at its site, must be
                        // copied unchanged.
                        if (border || (int32)k == (r & 1) + (c & 1)) {
                            ASSERT_EQ(px(*out, r, c, k), px(*in, r, c, k));
                        }
                    }
        }
    }
}

TEST(Vng, SmallGradientsLeaveSamplesUnchangedHoweverAnisotropic)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> in = makeImage(*z, 10, 10, 3);
    for (int32 r = 0; r < 10; ++r)
        for (int32 c = 0; c < 10; ++c)
            for (uint32 k = 0; k < 3; ++k) px(*in, r, c, k) = (uint16)(20000 + (c % 2) * 150);
    AutoPtr<dng_image> out;
    detail::demosaicVNG(*z, "x", out, *in);
    EXPECT_TRUE(sameSamples(*in, *out));
}

TEST(Vng, StrongAnisotropyIsSmoothedAlongTheEdge)
{
    auto z = makeRun(2);
    // Vertical stripes in the interpolated samples: refinement pulls a stripe sample toward the
    // values along its column, not across.
    AutoPtr<dng_image> in = makeImage(*z, 12, 12, 3);
    for (int32 r = 0; r < 12; ++r)
        for (int32 c = 0; c < 12; ++c)
            for (uint32 k = 0; k < 3; ++k) px(*in, r, c, k) = (uint16)(c < 6 ? 10000 : 30000);
    // The changed sample lies two columns from the 30000 stripe, inside its 5 x 5 footprint.
    px(*in, 5, 4, 0) = 14000; // interpolated red at a blue site, an outlier in its column
    AutoPtr<dng_image> out;
    detail::demosaicVNG(*z, "x", out, *in);
    const uint16 v = px(*out, 5, 4, 0);
    EXPECT_LT(v, 14000);
    EXPECT_GE(v, 10000);
}

TEST(Remosaic, FloatSamplesAreCopiedBitForBit)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> rgb = makeImage(*z, 5, 7, 3, ttFloat);
    dng_pixel_buffer& b = rgb->Buffer();
    for (int32 r = 0; r < 5; ++r)
        for (int32 c = 0; c < 7; ++c)
            for (uint32 k = 0; k < 3; ++k) *b.DirtyPixel_real32(r, c, k) = (float)(r * 100 + c * 10 + k) * 1.37e-3f - 0.01f;
    AutoPtr<dng_image> m;
    bayer::remosaic(*z, m, *rgb);
    ASSERT_EQ(m->Planes(), 1u);
    ASSERT_EQ(m->PixelType(), (uint32)ttFloat);
    for (int32 r = 0; r < 5; ++r)
        for (int32 c = 0; c < 7; ++c)
            EXPECT_EQ(std::memcmp(m->Buffer().ConstPixel_real32(r, c), b.ConstPixel_real32(r, c, (r & 1) + (c & 1)), 4), 0);
}

TEST(Remosaic, UnsupportedPixelTypeIsRefused)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> rgb = makeImage(*z, 4, 4, 3, ttByte);
    AutoPtr<dng_image> m;
    EXPECT_EQ(errorCodeOf([&] { bayer::remosaic(*z, m, *rgb); }), dng_error_not_yet_implemented);
}

TEST(BayerColorMask, MarksTheSitesOfEachBlock)
{
    struct Case {
        uint16 fill;
        int factor;
    };
    for (const Case& t : {Case{0, 1}, Case{1, 1}, Case{1, 2}, Case{0, 2}}) {
        auto z = makeRun(3);
        AutoPtr<dng_image> mask = makeImage(*z, 8, 10, 3);
        // The prefill checks that every sample is overwritten, with 65535 or the fill value.
        mask->SetConstant(777);
        bayer::createBayerColorMask(*z, mask, t.fill, t.factor);
        for (int32 r = 0; r < 8; ++r)
            for (int32 c = 0; c < 10; ++c)
                for (uint32 k = 0; k < 3; ++k) {
                    // With factor 2 only the top-left pixel of each 2 x 2 block is marked, in the
                    // plane of the block's own mosaic cell.
                    const bool corner = r % t.factor == 0 && c % t.factor == 0;
                    const int32 i = r / t.factor, j = c / t.factor;
                    const bool marked = corner && (int32)k == (i & 1) + (j & 1);
                    EXPECT_EQ(px(*mask, r, c, k), marked ? 65535 : t.fill)
                        << "factor " << t.factor << " at " << r << "," << c << "," << k;
                }
    }
}
