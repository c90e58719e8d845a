/*
 * Checks the highlight range mask, where 0 marks a sample at or past the highlight cut and 65535
 * marks one that is kept. By default, a clipped site spreads to every site whose interpolated
 * colours read it; in per-channel mode each site keeps only its own colour. The tests cover the
 * cut, one- and three-plane input, which run options change the mask, thread count and the debug
 * images offered. They also check that the direct mask equals one built through the demosaic.
 */
#include <gtest/gtest.h>

#include "analysis/range_mask.h"
#include "imageops/bayer_fixtures.h"

using namespace bayer_test;

namespace {

// Builds a flat mosaic at `level` in which only the sample at (hotR, hotC) holds `hot`.
AutoPtr<dng_image> flatMosaicWith(Zaffrel& z, uint32 h, uint32 w, uint16 level, int32 hotR, int32 hotC, uint16 hot)
{
    return mosaicFrom(z, h, w, [=](int32 r, int32 c) { return r == hotR && c == hotC ? hot : level; });
}

// Returns true only when every sample of every plane equals v, stopping at the first one that
// differs.
bool allEqual(const dng_image& img, uint16 v)
{
    for (int32 r = 0; r < (int32)img.Height(); ++r)
        for (int32 c = 0; c < (int32)img.Width(); ++c)
            for (uint32 k = 0; k < img.Planes(); ++k)
                if (px(img, r, c, k) != v) return false;
    return true;
}

} // namespace

TEST(RangeMask, ThresholdFollowsTheHighlightFraction)
{
    struct Case {
        float fraction;
        uint16 sample;
        bool excluded;
    };
    // Each pair of cases straddles the cut. At 0.99, the cut is 0.99 × 65535 = 64879.65, yet 64879
    // is already excluded while 64878 is kept. At 0.5, the cut falls between 32766 and 32767.
    const Case cases[] = {{0.99f, 64878, false}, {0.99f, 64879, true}, {1.0f, 65534, false},
                          {1.0f, 65535, true},   {0.5f, 32767, true},  {0.5f, 32766, false}};
    for (const Case& t : cases) {
        auto z = makeRun(2);
        // The fraction is set on the run before the mask is built, since rangeMask reads it from
        // there.
        z->highlightFraction = t.fraction;
        AutoPtr<dng_image> m = flatMosaicWith(*z, 8, 8, 1000, 4, 4, t.sample);
        AutoPtr<dng_image> mask;
        masking::rangeMask(*z, mask, *m, "in");
        ASSERT_EQ(mask->Planes(), 1u);
        // The mask has one plane for a mosaic; the hot site reads 0 when excluded and 65535 when
        // kept.
        EXPECT_EQ(px(*mask, 4, 4), t.excluded ? 0 : 65535) << t.fraction << " " << t.sample;
    }
}

TEST(RangeMask, UnclippedFrameGivesFullScaleEverywhere)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> m = randomMosaic(*z, 9, 11, 3, 64878);
    AutoPtr<dng_image> mask;
    masking::rangeMask(*z, mask, *m, "in");
    // The mask takes the bounds of its input unchanged.
    EXPECT_TRUE(mask->Bounds() == m->Bounds());
    EXPECT_TRUE(allEqual(*mask, 65535));
}

TEST(RangeMask, OneClippedSiteExcludesEverySiteInterpolatedFromIt)
{
    auto z = makeRun(2);
    // This run keeps its default, all-channel mode, in contrast to the per-channel test below.
    AutoPtr<dng_image> m = flatMosaicWith(*z, 10, 10, 2000, 4, 4, 65535);
    AutoPtr<dng_image> mask;
    masking::rangeMask(*z, mask, *m, "in");
    // The red site (4, 4) feeds the red values of its eight neighbours.
    for (int32 r = 0; r < 10; ++r)
        for (int32 c = 0; c < 10; ++c) {
            // Sites within one row and one column of (4, 4) count as near: a 3×3 block of nine
            // sites, the clipped one included.
            const bool near = std::abs(r - 4) <= 1 && std::abs(c - 4) <= 1;
            EXPECT_EQ(px(*mask, r, c), near ? 0 : 65535) << r << "," << c;
        }
}

TEST(RangeMask, PerChannelMosaicKeepsEachSitesOwnColour)
{
    auto z = makeRun(2);
    z->highlightAllChannels = false;
    AutoPtr<dng_image> m = flatMosaicWith(*z, 10, 10, 2000, 4, 4, 65535);
    AutoPtr<dng_image> mask;
    masking::rangeMask(*z, mask, *m, "in");
    ASSERT_EQ(mask->Planes(), 1u);
    // Only the clipped red site itself: its neighbours are green and blue sites, whose own
    // colours never read it.
    for (int32 r = 0; r < 10; ++r)
        for (int32 c = 0; c < 10; ++c) EXPECT_EQ(px(*mask, r, c), r == 4 && c == 4 ? 0 : 65535) << r << "," << c;
}

TEST(RangeMask, ThreePlaneInputIsJudgedByTheColourOfEachSite)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> rgb = makeImage(*z, 8, 8, 3);
    rgb->SetConstant(3000);
    // Plane 1 is green, and (4, 4) is a red site, so only its red plane is judged.
    px(*rgb, 4, 4, 1) = 65535; // green at a red site: not examined
    AutoPtr<dng_image> mask;
    masking::rangeMask(*z, mask, *rgb, "in");
    ASSERT_EQ(mask->Planes(), 3u);
    EXPECT_TRUE(allEqual(*mask, 65535));

    px(*rgb, 4, 5, 1) = 65535; // green at a green site
    masking::rangeMask(*z, mask, *rgb, "in");
    EXPECT_EQ(px(*mask, 4, 5, 0), 0);
    // In all-channel mode, one clipped colour at a site excludes all three planes there.
    for (uint32 k = 0; k < 3; ++k) EXPECT_EQ(px(*mask, 4, 5, k), 0);
    // A site far from the clipped one keeps full scale.
    EXPECT_EQ(px(*mask, 0, 0, 0), 65535);
}

TEST(RangeMask, PerChannelThreePlaneInputGivesDifferingPlanes)
{
    auto z = makeRun(2);
    z->highlightAllChannels = false;
    AutoPtr<dng_image> rgb = makeImage(*z, 8, 8, 3);
    rgb->SetConstant(3000);
    px(*rgb, 4, 5, 1) = 65535;
    AutoPtr<dng_image> mask;
    masking::rangeMask(*z, mask, *rgb, "in");
    ASSERT_EQ(mask->Planes(), 3u);
    // The green site (4, 5) spreads into the green of its four neighbours only.
    EXPECT_EQ(px(*mask, 4, 5, 1), 0);
    EXPECT_EQ(px(*mask, 4, 4, 1), 0);
    // The red and blue planes of the neighbour never read the green site, so they stay full.
    EXPECT_EQ(px(*mask, 4, 4, 0), 65535);
    EXPECT_EQ(px(*mask, 4, 4, 2), 65535);
    EXPECT_EQ(px(*mask, 4, 5, 0), 65535);
}

TEST(RangeMask, OnlyPerChannelOfTheRangeModesChangesTheMask)
{
    // -range default, full and shadows change when a mask is built, not what it holds.
    struct Mode {
        const char* name;
        // Each mode changes one option on a fresh context, or none for the default.
        void (*apply)(ZaffrelCtx&);
        bool differs;
    };
    const Mode modes[] = {
        {"default", [](ZaffrelCtx&) {}, false},
        {"full", [](ZaffrelCtx& c) { c.avoidClippedHighlights = false; }, false},
        {"shadows", [](ZaffrelCtx& c) { c.shadowLimitA = 0.05f; }, false},
        {"perchannel", [](ZaffrelCtx& c) { c.highlightAllChannels = false; }, true},
    };
    auto reference = makeRun(2);
    AutoPtr<dng_image> m = flatMosaicWith(*reference, 10, 10, 2000, 4, 4, 65535);
    AutoPtr<dng_image> expected;
    masking::rangeMask(*reference, expected, *m, "in");
    for (const Mode& mode : modes) {
        // Starts from a fresh context with 2 threads, matching the reference run, so only the
        // mode's option differs.
        ZaffrelCtx opts;
        opts.threads = 2;
        mode.apply(opts);
        Zaffrel z(opts);
        AutoPtr<dng_image> mask;
        masking::rangeMask(z, mask, *m, "in");
        // The mask must differ from the reference exactly when the mode is per-channel.
        EXPECT_EQ(!sameSamples(*mask, *expected), mode.differs) << mode.name;
    }
}

TEST(RangeMask, SameResultOnOneAndEightThreads)
{
    auto one = makeRun(1);
    auto eight = makeRun(8);
    AutoPtr<dng_image> m = randomMosaic(*one, 33, 41, 8);
    AutoPtr<dng_image> a, b;
    masking::rangeMask(*one, a, *m, "in");
    masking::rangeMask(*eight, b, *m, "in");
    EXPECT_TRUE(sameSamples(*a, *b));
    // Neither all kept nor all excluded, so the two thread counts cannot agree trivially.
    EXPECT_FALSE(allEqual(*a, 65535));
    EXPECT_FALSE(allEqual(*a, 0));
}

TEST(RangeMask, OffersItsDebugImagesButNotTheDemosaicOnes)
{
    // `hits` asks whether rangeMask, run on a 6×6 random mosaic, offers the named debug image.
    auto hits = [](const char* maskName) {
        return offersDebugImage(maskName, 7, [](Zaffrel& z, const char* imageFile) {
            AutoPtr<dng_image> m = randomMosaic(z, 6, 6, 1);
            AutoPtr<dng_image> mask;
            masking::rangeMask(z, mask, *m, imageFile);
        });
    };
    for (const char* name : {"mask-range-single", "mask-range-demosaic", "mask-range-demosaic-2", "mask-range-final"})
        EXPECT_TRUE(hits(name)) << name;
    // The demosaic's own debug images are not offered, even though a demosaic-based mask exists
    // for comparison.
    EXPECT_FALSE(hits("demosaic-before"));
    EXPECT_FALSE(hits("demosaic-after"));
}

TEST(RangeMask, DirectMaskEqualsTheMaskBuiltThroughTheDemosaic)
{
    // Sizes from a single pixel up, so that every border rule of the bilinear stencils meets
    // the direct computation; clipped shares from sparse to nearly everything.
    const uint32 sizes[][2] = {{1, 1}, {1, 6}, {5, 1}, {2, 2}, {2, 7}, {3, 3}, {4, 5}, {7, 4}, {9, 11}, {16, 16}, {33, 41}};
    // A sample is clipped when its 16-bit draw reaches this level. The clipped share is roughly 5
    // % from 62000, 39 % from 40000 and 88 % from 8000.
    const uint16 clipFrom[] = {62000, 40000, 8000};
    uint32 seed = 1;
    for (const bool allChannels : {true, false})
        for (const uint32 planes : {1u, 3u})
            for (const auto& size : sizes)
                for (const uint16 level : clipFrom) {
                    auto z = makeRun(3);
                    z->highlightAllChannels = allChannels;
                    AutoPtr<dng_image> img = makeImage(*z, size[0], size[1], planes);
                    // Each combination starts from its own seed, so no two cases share a sample
                    // pattern.
                    uint32 state = ++seed * 2654435761u;
                    for (int32 r = 0; r < (int32)size[0]; ++r)
                        for (int32 c = 0; c < (int32)size[1]; ++c)
                            for (uint32 k = 0; k < planes; ++k) {
                                state = state * 1664525u + 1013904223u;
                                // The sample is the top 16 bits of the linear congruential state.
                                const uint16 v = (uint16)(state >> 16);
                                // A clipped draw becomes 65535; any other is halved, so it is at
                                // most 32767.
                                px(*img, r, c, k) = v >= level ? 65535 : v / 2;
                            }
                    AutoPtr<dng_image> direct, staged;
                    masking::rangeMask(*z, direct, *img, "in");
                    // The same mask is built through a demosaic, as the reference the direct
                    // computation must match sample for sample.
                    masking::detail::rangeMaskByDemosaic(*z, staged, *img, "in");
                    ASSERT_EQ(direct->Planes(), staged->Planes());
                    EXPECT_TRUE(direct->Bounds() == staged->Bounds());
                    EXPECT_TRUE(sameSamples(*direct, *staged))
                        << (allChannels ? "all channels " : "per channel ") << planes << " planes " << size[0]
                        << "x" << size[1] << " clipped from " << level;
                }
}
