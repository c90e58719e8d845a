/*
 * Tests for the masking helpers: clearing samples outside a rectangle or outside per-row column
 * runs, whitening pixels whose weight is zero, and keeping deghosting weight where the aligned
 * reference's blend mask is short of full. Each test builds small synthetic images, runs one
 * masking call, then checks every sample against a value computed from its row, column and plane.
 * The fill pattern 1 + r * 100 + c * 3 + p is never zero (at most 936 here), so a zero can only
 * come from clearing.
 */
#include <gtest/gtest.h>

#include "analysis/mask_utils.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Inside keep each sample must still hold the fill pattern, elsewhere it must be zero; an empty
// keep such as (0, 0, 0, 0) expects the whole image cleared.
void expectClearedExactlyOutside(const dng_image& img, const dng_rect& keep)
{
    for (uint32 r = 0; r < img.Height(); ++r)
        for (uint32 c = 0; c < img.Width(); ++c)
            for (uint32 p = 0; p < img.Planes(); ++p) {
                const bool inside = (int32)r >= keep.t && (int32)r < keep.b && (int32)c >= keep.l && (int32)c < keep.r;
                const uint16 v = at<uint16>(img, r, c, p);
                if (inside) {
                    ASSERT_EQ(v, 1 + r * 100 + c * 3 + p) << r << "," << c;
                } else {
                    ASSERT_EQ(v, 0) << r << "," << c;
                }
            }
}

} // namespace

TEST(ZeroOutsideRect, ClearsEveryBandAroundTheRectangle)
{
    auto z = makeRun();
    struct Case {
        dng_rect rect, kept;
    };
    // Rectangles are (top, left, bottom, right) on a 10 x 12 image: one past the edges is clipped
    // to the image, e.g. (-5, -5, 5, 100) keeps (0, 0, 5, 12); one wholly outside, or with bottom
    // above top like (6, 2, 3, 9), keeps nothing.
    const Case cases[] = {
        {{0, 0, 10, 12}, {0, 0, 10, 12}},   {{2, 3, 8, 9}, {2, 3, 8, 9}},
        {{-5, -5, 5, 100}, {0, 0, 5, 12}},  {{4, 6, 40, 40}, {4, 6, 10, 12}},
        {{20, 20, 30, 30}, {0, 0, 0, 0}},   {{6, 2, 3, 9}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        AutoPtr<dng_image> img = makeImage(*z, 10, 12, 3, ttShort);
        fill<uint16>(*img, [](uint32 r, uint32 col, uint32 p) { return 1 + r * 100 + col * 3 + p; });
        masking::zeroOutsideRect(*img, c.rect);
        expectClearedExactlyOutside(*img, c.kept);
        // The same rectangle as one run of columns per row: a mask kept as runs clears alike.
        AutoPtr<dng_image> byRuns = makeImage(*z, 10, 12, 1, ttShort);
        fill<uint16>(*byRuns, [](uint32 r, uint32 col, uint32 p) { return 1 + r * 100 + col * 3 + p; });
        image::ColumnRuns runs;
        // Only the image bounds are passed, so the runs get one entry per image row; the size
        // check guards the row-by-row lookup in zeroOutsideRuns.
        masking::runsInsideRect(runs, byRuns->Bounds(), c.rect);
        ASSERT_EQ(runs.size(), 10u);
        masking::zeroOutsideRuns(*z, *byRuns, runs);
        expectClearedExactlyOutside(*byRuns, c.kept);
    }
}

// Runs past the row's ends or empty (begin at or past end) clear what lies outside them.
TEST(ZeroOutsideRuns, ClearsEachRowOutsideItsRun)
{
    auto z = makeRun(3);
    // One run per row, as (begin, end): row 0 empty, row 1 plain, row 2 starts before column 0 and
    // keeps columns 0 to 3, row 3 runs past the end and keeps 9 to 11, row 4 keeps the whole row,
    // row 5 has begin past end and is cleared entirely.
    const image::ColumnRuns runs = {{0, 0}, {3, 7}, {-2, 4}, {9, 30}, {0, 12}, {8, 2}};
    AutoPtr<dng_image> img = makeImage(*z, 6, 12, 3, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32 p) { return 1 + r * 100 + c * 3 + p; });
    masking::zeroOutsideRuns(*z, *img, runs);
    for (uint32 r = 0; r < 6; ++r)
        for (uint32 c = 0; c < 12; ++c)
            for (uint32 p = 0; p < 3; ++p) {
                const bool inside = (int32)c >= runs[r].begin && (int32)c < runs[r].end;
                EXPECT_EQ(at<uint16>(*img, r, c, p), inside ? 1 + r * 100 + c * 3 + p : 0) << r << "," << c;
            }
    // Five runs for a six-row image are refused with dng_error_unknown and a non-empty message.
    const image::ColumnRuns fewer(5);
    EXPECT_NE(expectDngError(dng_error_unknown, [&] { masking::zeroOutsideRuns(*z, *img, fewer); }).size(), 0u);
}

TEST(ZeroOutsideRect, FloatMaskGetsZero)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 4, 4, 1, ttFloat);
    fill<float>(*img, [](uint32, uint32, uint32) { return 0.75f; });
    // Column 3 is the rectangle's right edge, so (2, 3) lies outside and is cleared.
    masking::zeroOutsideRect(*img, dng_rect(1, 1, 3, 3));
    EXPECT_EQ(at<float>(*img, 0, 0), 0.0f);
    EXPECT_EQ(at<float>(*img, 1, 1), 0.75f);
    EXPECT_EQ(at<float>(*img, 2, 3), 0.0f);
}

// The expected white, 1.75, is the image's largest sample, planted at (4, 5, 1); every other
// sample is at most 0.01 * (4 + 5 + 2) = 0.11.
TEST(SetMaskedPixelsToWhite, RgbPixelWithOneZeroWeight)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> img = makeImage(*z, 5, 6, 3, ttFloat);
    AutoPtr<dng_image> w = makeImage(*z, 5, 6, 3, ttFloat);
    fill<float>(*img, [](uint32 r, uint32 c, uint32 p) { return 0.01f * (r + c + p); });
    at<float>(*img, 4, 5, 1) = 1.75f;
    fill<float>(*w, [](uint32, uint32, uint32) { return 1.0f; });
    // A zero weight in a single plane, positive or negative zero, whitens all three planes of that
    // pixel.
    at<float>(*w, 1, 2, 2) = 0.0f;
    at<float>(*w, 3, 0, 0) = -0.0f;
    AutoPtr<dng_image> before(img->Clone());
    masking::setMaskedPixelsToWhite(*z, *img, *w);
    for (uint32 r = 0; r < 5; ++r)
        for (uint32 c = 0; c < 6; ++c)
            for (uint32 p = 0; p < 3; ++p) {
                const bool masked = (r == 1 && c == 2) || (r == 3 && c == 0);
                EXPECT_EQ(at<float>(*img, r, c, p), masked ? 1.75f : at<float>(*before, r, c, p));
            }
}

// One weight plane for the three colours: a zero (of either sign) whitens the whole pixel.
TEST(SetMaskedPixelsToWhite, RgbPixelsWithOneSharedWeightPlane)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> img = makeImage(*z, 5, 6, 3, ttFloat);
    AutoPtr<dng_image> w = makeImage(*z, 5, 6, 1, ttFloat);
    fill<float>(*img, [](uint32 r, uint32 c, uint32 p) { return 0.01f * (r + c + p); });
    at<float>(*img, 4, 5, 1) = 1.75f;
    fill<float>(*w, [](uint32 r, uint32 c, uint32) { return 0.5f + r + c; });
    at<float>(*w, 1, 2) = 0.0f;
    at<float>(*w, 3, 0) = -0.0f;
    at<float>(*w, 2, 5) = 0.0f;
    AutoPtr<dng_image> before(img->Clone());
    masking::setMaskedPixelsToWhite(*z, *img, *w);
    for (uint32 r = 0; r < 5; ++r)
        for (uint32 c = 0; c < 6; ++c)
            for (uint32 p = 0; p < 3; ++p) {
                const bool masked = (r == 1 && c == 2) || (r == 3 && c == 0) || (r == 2 && c == 5);
                EXPECT_EQ(at<float>(*img, r, c, p), masked ? 1.75f : at<float>(*before, r, c, p)) << r << "," << c;
            }
}

// In a one-plane mosaic a zero weight at (5, 6) whitens its whole 2 x 2 quad, rows 4 to 5 and
// columns 6 to 7, with white being the largest sample, 0.001 * (8 * 10 + 9) = 0.089.
TEST(SetMaskedPixelsToWhite, MosaicWhitensTheWholeQuad)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 9, 10, 1, ttFloat);
    AutoPtr<dng_image> w = makeImage(*z, 9, 10, 1, ttFloat);
    fill<float>(*img, [](uint32 r, uint32 c, uint32) { return 0.001f * (r * 10 + c); });
    fill<float>(*w, [](uint32, uint32, uint32) { return 1.0f; });
    at<float>(*w, 5, 6) = 0.0f;
    at<float>(*w, 8, 0) = 0.0f; // odd last row: never visited
    AutoPtr<dng_image> before(img->Clone());
    const float white = 0.001f * 89;
    masking::setMaskedPixelsToWhite(*z, *img, *w);
    for (uint32 r = 0; r < 9; ++r)
        for (uint32 c = 0; c < 10; ++c) {
            const bool quad = (r == 4 || r == 5) && (c == 6 || c == 7);
            EXPECT_EQ(at<float>(*img, r, c), quad ? white : at<float>(*before, r, c)) << r << "," << c;
        }
}

// Without any zero weight the image is unchanged; a zero in column 4, the odd last column of a
// width-5 mosaic, belongs to no full quad and so changes nothing either.
TEST(SetMaskedPixelsToWhite, MosaicOddWidthKeepsLastColumnAndNoZeroChangesNothing)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 4, 5, 1, ttFloat);
    AutoPtr<dng_image> w = makeImage(*z, 4, 5, 1, ttFloat);
    fill<float>(*img, [](uint32 r, uint32 c, uint32) { return 0.1f * (r + c); });
    fill<float>(*w, [](uint32, uint32, uint32) { return 0.5f; });
    AutoPtr<dng_image> before(img->Clone());
    masking::setMaskedPixelsToWhite(*z, *img, *w);
    EXPECT_TRUE(sameSamples(*img, *before));
    at<float>(*w, 2, 4) = 0.0f;
    masking::setMaskedPixelsToWhite(*z, *img, *w);
    EXPECT_TRUE(sameSamples(*img, *before));
}

// The reference's blend mask is short of full weight at one pixel (in one plane); the frame pixel
// that shows it (reference (r, c) shows frame (r + v, c + h)) keeps full deghosting weight, and only
// that one. An offset that moves it off the frame changes nothing.
TEST(KeepWhereReferenceExcluded, FollowsTheAlignmentOffset)
{
    auto z = makeRun(2);
    struct Case {
        int32 v, h;
    };
    for (const Case& o : {Case{0, 0}, Case{2, -1}, Case{-3, 2}, Case{0, 9}}) {
        SCOPED_TRACE(testing::Message() << o.v << "," << o.h);
        AutoPtr<dng_image> ghost = makeImage(*z, 6, 7, 1, ttFloat);
        AutoPtr<dng_image> ref = makeImage(*z, 6, 7, 3, ttShort);
        fill<float>(*ghost, [](uint32, uint32, uint32) { return 0.0f; });
        fill<uint16>(*ref, [](uint32, uint32, uint32) { return (uint16)65535; });
        // Only plane 2 at (3, 4) is below 65535, which is enough to mark that pixel as short of
        // full weight.
        at<uint16>(*ref, 3, 4, 2) = 65534;
        masking::keepWhereReferenceExcluded(*z, *ghost, *ref, dng_point(o.v, o.h));
        for (int32 r = 0; r < 6; ++r)
            for (int32 c = 0; c < 7; ++c)
                EXPECT_EQ(at<float>(*ghost, r, c, 0), r == 3 + o.v && c == 4 + o.h ? 1.0f : 0.0f) << r << "," << c;
    }
}
