/*
 * Tests the grey pyramid builder, the reference MTB pyramid builder and the alignment search over
 * them. Each test makes a run context with makeRun and renders synthetic blob frames. The built
 * levels are checked against the grey conversion, halving, blur and tile MTB routines called
 * directly. The last test runs each alignment method over a known shift.
 */
#include <gtest/gtest.h>

#include "analysis/alignment.h"
#include "imageops/convolution.h"
#include "imageops/gray.h"
#include "imageops/shrink.h"
#include "support/alignment_scene.h"

using namespace testimg;

TEST(BuildGrayPyramid, LevelsSizesAndCount)
{
    auto z = makeRun();
    const auto blobs = makeBlobs(5, 100, 200, 60);
    AutoPtr<dng_image> rgb = renderFrame(*z, blobs, 100, 200, {0, 0}, 0.0, 1.0, 3);
    std::unique_ptr<ImagePyramid> p;
    // For 100 by 200, the builder returns 6 while the pyramid holds 3 levels; both numbers are
    // checked.
    EXPECT_EQ(alignment::buildGrayPyramid(*z, p, "x", *rgb, nullptr), 6);
    ASSERT_EQ(p->size(), 3u);
    // Each level halves both sides: 100×200, 50×100, 25×50.
    const dng_rect sizes[] = {dng_rect(100u, 200u), dng_rect(50u, 100u), dng_rect(25u, 50u)};
    for (uint32 l = 0; l < 3; ++l) {
        EXPECT_EQ((*p)[l]->Bounds(), sizes[l]);
        EXPECT_EQ((*p)[l]->Planes(), 1u);
        EXPECT_EQ((*p)[l]->PixelType(), (uint32)ttShort);
    }
    // Level 0 is the grey conversion, each further level the halving of the one before.
    AutoPtr<dng_image> grey, half;
    // Builds level 0 and level 1 directly to compare with the builder's levels.
    color::convertToGray(*z, grey, *rgb, ttShort);
    EXPECT_TRUE(sameSamples(*(*p)[0], *grey));
    image::shrinkImage(*z, half, *grey, 2, ttShort);
    EXPECT_TRUE(sameSamples(*(*p)[1], *half));

    // A rebuild replaces the whole vector.
    ImagePyramid* old = p.get();
    // The builder allocates a new vector on each call, so a pointer taken from the old pyramid no
    // longer refers to the current one.
    alignment::buildGrayPyramid(*z, p, "x", *rgb, nullptr);
    EXPECT_NE(p.get(), old);
}

TEST(BuildGrayPyramid, BlurredLevelsAndWeights)
{
    // Same setup as the plain run except that blurPyramid is set.
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.blurPyramid = true; });
    const auto blobs = makeBlobs(6, 64, 64, 30);
    AutoPtr<dng_image> rgb = renderFrame(*z, blobs, 64, 64, {0, 0}, 0.0, 1.0, 3);
    std::unique_ptr<ImagePyramid> p;
    EXPECT_EQ(alignment::buildGrayPyramid(*z, p, "x", *rgb, nullptr), 6);
    ASSERT_EQ(p->size(), 3u);
    // Each level is made from the unblurred level below it, then blurred.
    AutoPtr<dng_image> grey, half, blurred;
    color::convertToGray(*z, grey, *rgb, ttShort);
    image::shrinkImage(*z, half, *grey, 2, ttShort);
    // Level 1 is expected to be the blur of the unblurred level 0 halved, not a halving of a
    // blurred level 0.
    blurGaussian5(*z, blurred, *half);
    EXPECT_TRUE(sameSamples(*(*p)[1], *blurred));

    // A running sum divided by its weights gives the same pyramid as the frame itself.
    auto plain = makeRun();
    AutoPtr<dng_image> sum = makeImage(*plain, 64, 64, 3, ttFloat);
    AutoPtr<dng_image> weights = makeImage(*plain, 64, 64, 3, ttFloat);
    // The sum holds twice the frame's samples scaled to 0..1 as floats, and the weights are a
    // constant 2. Dividing gives the frame itself, so level 0 must match within one code value of
    // rounding.
    fill<float>(*sum, [&](uint32 r, uint32 c, uint32 pl) { return 2.0f * at<uint16>(*rgb, r, c, pl) / 65535.0f; });
    weights->SetConstant_real32(2.0f);
    std::unique_ptr<ImagePyramid> a, b;
    alignment::buildGrayPyramid(*plain, a, "x", *rgb, nullptr);
    alignment::buildGrayPyramid(*plain, b, "x", *sum, weights.Get());
    for (uint32 r = 0; r < 64; ++r)
        for (uint32 c = 0; c < 64; ++c) ASSERT_NEAR(at<uint16>(*(*a)[0], r, c), at<uint16>(*(*b)[0], r, c), 1);
}

TEST(BuildGrayPyramid, TooSmallGivesCountAndNoLevels)
{
    auto z = makeRun();
    // 12 rows by 300 columns is too short for any level to be built.
    AutoPtr<dng_image> rgb = makeImage(*z, 12, 300, 3, ttShort);
    rgb->SetConstant(100);
    std::unique_ptr<ImagePyramid> p;
    // The builder still reports a count and leaves a non-null, empty pyramid rather than a null
    // pointer.
    EXPECT_EQ(alignment::buildGrayPyramid(*z, p, "x", *rgb, nullptr), 3);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->empty());
}

TEST(BuildReferenceMTBPyramid, BitmapsAndMediansPerTile)
{
    auto z = makeRun();
    const auto blobs = makeBlobs(8, 128, 160, 80);
    AutoPtr<dng_image> rgb = renderFrame(*z, blobs, 128, 160, {0, 0}, 0.0, 1.0, 3);
    alignment::TileLayout layout(*z, 128, 160);
    std::unique_ptr<ImagePyramid> p;
    // Starts with three stale values to show that the builder resizes the medians to one per tile.
    std::vector<uint16> medians{1, 2, 3};
    // Returns 7 with 4 bitmap levels, each the size of the matching grey level.
    EXPECT_EQ(alignment::buildReferenceMTBPyramid(*z, layout, p, "x", *rgb, dng_noise_profile(), nullptr, medians),
              7);
    ASSERT_EQ(p->size(), 4u);
    ASSERT_EQ(medians.size(), layout.totalTiles);
    std::unique_ptr<ImagePyramid> grey;
    alignment::buildGrayPyramid(*z, grey, "x", *rgb, nullptr);
    for (uint32 m = 0; m < 4; ++m) {
        const dng_image& bits = *(*p)[m];
        EXPECT_EQ(bits.PixelType(), (uint32)ttByte);
        EXPECT_EQ(bits.Bounds(), (*grey)[m]->Bounds());
        // Every tile's bitmap and median are those of the grey level over that tile.
        for (uint32 r = 0; r < layout.tileRows[m]; ++r)
            for (uint32 c = 0; c < layout.tileCols[m]; ++c) {
                const dng_rect rect = layout.tileRect(m, r, c);
                AutoPtr<dng_image> expected = makeImage(*z, bits.Height(), bits.Width(), 1, ttByte);
                // computeTileMTB writes the tile's bitmap into expected and returns its median.
                // The builder's output must agree on both for every tile.
                const uint16 med =
                    alignment::computeTileMTB(*z, *expected, *(*grey)[m], 0, rect, dng_noise_profile(), m);
                ASSERT_EQ(medians[layout.tileIndex(m, r, c)], med);
                for (int32 y = rect.t; y < rect.b; ++y)
                    for (int32 x = rect.l; x < rect.r; ++x) {
                        const uint8 v = at<uint8>(bits, y, x);
                        ASSERT_EQ(v, at<uint8>(*expected, y, x));
                        // Each bitmap byte is one of four nibble patterns.
                        ASSERT_TRUE(v == 0x00 || v == 0x0F || v == 0xF0 || v == 0xFF);
                    }
            }
    }
}

// The builders and the search together, as a run uses them, on three-plane frames.
TEST(AlignmentPipeline, BuiltPyramidsRecoverShiftForEveryMethod)
{
    // Methods 2 and 3 search over an MTB reference pyramid with its tile medians; the others use a
    // grey reference pyramid.
    for (int32 method : {1, 2, 3, 5}) {
        auto z = makeRun(4, [&](ZaffrelCtx& o) {
            o.alignmentMethod = method;
            o.linearOutput = true;
        });
        const auto blobs = makeBlobs(21, 256, 320, 200);
        AutoPtr<dng_image> ref = renderFrame(*z, blobs, 256, 320, {0, 0}, 0.0, 1.0, 3);
        // The frame is the same scene shifted by (-9, 4), which the search must recover exactly.
        AutoPtr<dng_image> frm = renderFrame(*z, blobs, 256, 320, {-9, 4}, 0.0, 1.0, 3);
        alignment::TileLayout layout(*z, 256, 320);
        std::unique_ptr<ImagePyramid> refPyr, frmPyr;
        std::vector<uint16> medians;
        if (method == 2 || method == 3)
            layout.referenceLevelCount = alignment::buildReferenceMTBPyramid(*z, layout, refPyr, "r", *ref,
                                                                             dng_noise_profile(), nullptr, medians);
        else
            layout.referenceLevelCount = alignment::buildGrayPyramid(*z, refPyr, "r", *ref, nullptr);
        // The frame's pyramid must report the same level count as the reference's.
        EXPECT_EQ(alignment::buildGrayPyramid(*z, frmPyr, "f", *frm, nullptr), layout.referenceLevelCount);
        float angle = 1.0f;
        const dng_point_real64 r =
            alignment::computeAlignment(*z, "f", *refPyr, medians, *frmPyr, 1.0f, angle, dng_noise_profile());
        EXPECT_EQ(r, dng_point_real64(-9, 4)) << method;
        // The angle starts at 1 and must come back as 0 for an unrotated frame.
        EXPECT_EQ(angle, 0.0f);
    }
}
