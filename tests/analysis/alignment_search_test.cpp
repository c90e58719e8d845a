/*
 * Tests the tile-based alignment search at three depths: the score of one tile under each method,
 * how the best candidate is picked from a window of scores, and whole-image alignment of rendered
 * scenes with a known shift, rotation and gain. For the whole-image tests, measure renders the
 * same blobs twice. The unmoved render becomes the reference pyramid, and the moved one the frame
 * pyramid. Both go through computeAlignment, which returns the offset and writes the angle.
 * Methods 2 and 3 need the reference as per-level bitmaps plus one median per tile, which
 * referenceFor builds from the grey levels before the search runs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/alignment.h"
#include "support/alignment_scene.h"

using namespace testimg;
using alignment::TileScore;

namespace {

// Radians per degree: angles are given in degrees and multiplied by this before they reach the
// renderer, and divided by it when results are compared.
constexpr double kDegree = 3.14159265358979323846 / 180.0;

// The reference side the search expects for a method: grey levels, or bitmaps with medians.
ImagePyramid referenceFor(Zaffrel& z, int32 method, ImagePyramid grey, std::vector<uint16>& medians)
{
    // Only methods 2 and 3 take bitmaps; every other method gets the grey pyramid unchanged and
    // leaves medians untouched.
    if (method != 2 && method != 3) return grey;
    // The layout is built from the level-0 size, and it fixes the number of levels and each
    // level's tile grid. medians is one flat array over all levels, indexed by tileIndex, so it is
    // sized to totalTiles.
    const alignment::TileLayout layout(z, grey[0]->Height(), grey[0]->Width());
    medians.assign(layout.totalTiles, 0);
    ImagePyramid bits;
    for (uint32 m = 0; m <= (uint32)layout.topLevel; ++m) {
        // A one-byte image the size of the grey level; computeTileMTB writes each tile's bits into
        // it and returns that tile's median, kept for the search.
        bits.push_back(makeImage(z, grey[m]->Height(), grey[m]->Width(), 1, ttByte));
        for (uint32 r = 0; r < layout.tileRows[m]; ++r)
            for (uint32 c = 0; c < layout.tileCols[m]; ++c)
                medians[layout.tileIndex(m, r, c)] = alignment::computeTileMTB(
                    z, *bits[m], *grey[m], 0, layout.tileRect(m, r, c), dng_noise_profile(), m);
    }
    return bits;
}

// The outcome of one alignment: the offset as (v, h) and the angle in radians.
struct Measured {
    dng_point_real64 offset;
    float angle;
};

Measured measure(Zaffrel& z, uint32 h, uint32 w, dng_point_real64 offset, double angle, double gain = 1.0,
                 float ratio = 1.0f)
{
    // One blob set serves both renders, so the frame differs from the reference only by offset,
    // angle and gain.
    const auto blobs = makeBlobs(11, h, w, h * w / 400);
    const alignment::TileLayout layout(z, h, w);
    // The grey pyramids get exactly the levels the layout tiles, from 0 to topLevel.
    const uint32 levels = (uint32)layout.topLevel + 1;
    std::vector<uint16> medians;
    ImagePyramid ref = referenceFor(z, z.alignmentMethod,
                                    greyPyramid(z, renderFrame(z, blobs, h, w, {0, 0}, 0.0), levels), medians);
    // The frame is rendered moved and turned, and scaled by gain; ratio below is the exposure
    // ratio that should undo that gain.
    const ImagePyramid frame = greyPyramid(z, renderFrame(z, blobs, h, w, offset, angle, gain), levels);
    Measured m{};
    // computeAlignment returns the offset and writes the angle through the reference argument.
    m.offset = alignment::computeAlignment(z, "frame", ref, medians, frame, ratio, m.angle, dng_noise_profile());
    return m;
}

} // namespace

TEST(ComputeTileError, MetricsOnSmallTiles)
{
    auto z = makeRun();
    AutoPtr<dng_image> ref = makeImage(*z, 2, 2, 1, ttShort);
    AutoPtr<dng_image> frm = makeImage(*z, 2, 2, 1, ttShort);
    ref->SetConstant(100);
    frm->SetConstant(60);
    z->alignmentMethod = 1;
    // Both sides are flat (100 against 60), and the one-pixel rect gives one compared pixel. With
    // 2.0f as the last argument, the error is 20 rather than the raw difference of 40.
    TileScore s = alignment::computeTileError(*z, *ref, *frm, {0, 0}, dng_rect(1, 1, 2, 2), 2.0f);
    EXPECT_EQ(s.error, 20u);
    EXPECT_EQ(s.count, 1u);
    // Only the overlap with the moved frame is compared.
    s = alignment::computeTileError(*z, *ref, *frm, {1, 0}, dng_rect(0, 0, 2, 2), 2.0f);
    EXPECT_EQ(s.count, 2u);
    // A shift of five rows leaves no overlap at all, so no pixel is counted.
    s = alignment::computeTileError(*z, *ref, *frm, {5, 0}, dng_rect(0, 0, 2, 2), 2.0f);
    EXPECT_EQ(s.count, 0u);

    // One-bit-per-position bitmaps for methods 2 and 3; the same expected score must come out for
    // both methods.
    AutoPtr<dng_image> rb = makeImage(*z, 1, 2, 1, ttByte);
    AutoPtr<dng_image> fb = makeImage(*z, 1, 2, 1, ttByte);
    at<uint8>(*rb, 0, 0) = 0xFF;
    at<uint8>(*fb, 0, 0) = 0xF0;
    at<uint8>(*rb, 0, 1) = 0x0F;
    at<uint8>(*fb, 0, 1) = 0xFF;
    for (int32 method : {2, 3}) {
        z->alignmentMethod = method;
        s = alignment::computeTileError(*z, *rb, *fb, {0, 0}, rb->Bounds(), 1.0f);
        EXPECT_EQ(s.error, 1u);
        EXPECT_EQ(s.count, 1u);
    }
}

TEST(ComputeTileError, CorrelationRangeAndFlatAreas)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.alignmentMethod = 5; });
    AutoPtr<dng_image> ref = makeImage(*z, 4, 4, 1, ttShort);
    AutoPtr<dng_image> same = makeImage(*z, 4, 4, 1, ttShort);
    AutoPtr<dng_image> inverted = makeImage(*z, 4, 4, 1, ttShort);
    AutoPtr<dng_image> flat = makeImage(*z, 4, 4, 1, ttShort);
    fill<uint16>(*ref, [](uint32 r, uint32 c, uint32) { return 1000 + 100 * r + 7 * c * c; });
    // This side is a linear function of the reference (3 x + 50), so a correlation score treats it
    // as a match.
    fill<uint16>(*same, [](uint32 r, uint32 c, uint32) { return 3 * (1000 + 100 * r + 7 * c * c) + 50; });
    // This side is the reference mirrored, so it is perfectly anti-correlated.
    fill<uint16>(*inverted, [](uint32 r, uint32 c, uint32) { return 60000 - (1000 + 100 * r + 7 * c * c); });
    flat->SetConstant(500);
    const dng_rect all = ref->Bounds();
    TileScore s = alignment::computeTileError(*z, *ref, *same, {0, 0}, all, 1.0f);
    EXPECT_EQ(s.count, 16u);
    EXPECT_LE(s.error, 1u);  // same up to gain and offset
    s = alignment::computeTileError(*z, *ref, *inverted, {0, 0}, all, 1.0f);
    EXPECT_NEAR((double)s.error / s.count, 4.0, 0.1);  // the error is truncated
    // A flat side has no correlation: it gives no evidence rather than dividing by zero.
    s = alignment::computeTileError(*z, *ref, *flat, {0, 0}, all, 1.0f);
    EXPECT_EQ(s.error, 0u);
    EXPECT_EQ(s.count, 0u);
    // Flatness on the reference side is refused in the same way as on the frame side.
    s = alignment::computeTileError(*z, *flat, *ref, {0, 0}, all, 1.0f);
    EXPECT_EQ(s.count, 0u);
}

// Equal scores go to the candidate nearest the window's centre, so featureless content keeps the
// estimate of the coarser levels instead of drifting to the window's corner.
TEST(SelectBestCandidate, LowestErrorWinsTiesGoToTheCentreEmptyGivesZero)
{
    auto z = makeRun();
    const alignment::TileLayout layout(*z, 64, 64);
    alignment::SearchWindow w;
    w.centerV = 4.0;
    w.centerH = -2.0;
    // Each list holds nine scores, one per whole-pixel offset of the 3 x 3 window, in row-major
    // order from (centre - 1, centre - 1). Index 4 is the centre and index 5 is (4, -1).
    std::vector<std::vector<TileScore>> lists(2);
    lists[0].assign(9, TileScore{10, 5});
    lists[1].assign(9, TileScore{4, 2});
    dng_point_real64 best;
    float angle = 1.0f;
    // The call passes through angle as 1.0f, and without rotation the result must reset it to 0.
    alignment::selectBestCandidate(*z, layout, w, lists, 0, best, angle);
    EXPECT_EQ(best, dng_point_real64(4.0, -2.0)) << "all alike: the centre";
    lists[0][5] = TileScore{1, 5};
    alignment::selectBestCandidate(*z, layout, w, lists, 0, best, angle);
    EXPECT_EQ(best, dng_point_real64(4.0, -1.0)) << "a lower error anywhere wins";
    EXPECT_EQ(angle, 0.0f);
    lists[0][5] = TileScore{10, 5};
    // Indices 0 and 8 are (3, -3) and (5, -1), both one step diagonal from the centre.
    lists[0][0] = lists[0][8] = TileScore{2, 5};
    alignment::selectBestCandidate(*z, layout, w, lists, 0, best, angle);
    EXPECT_EQ(best, dng_point_real64(3.0, -3.0)) << "equally near and equally good: the first";

    // With rotation, equal scores at the same offset go to the angle nearest the window's.
    alignment::SearchWindow r = w;
    r.rotRange = 1;
    r.rotStep = 0.25f;
    r.angle = 0.5f;
    // With rotRange 1 there are three angles for each of the nine offsets: 27 candidates, all
    // scored alike.
    for (auto& l : lists) l.assign(27, TileScore{3, 3});
    alignment::selectBestCandidate(*z, layout, r, lists, 0, best, angle);
    EXPECT_EQ(best, dng_point_real64(4.0, -2.0));
    EXPECT_EQ(angle, 0.5f);

    // Every count is zero, so there is no evidence at all. The result is (0, 0), not the window's
    // centre of (4, -2).
    for (auto& l : lists) l.assign(9, TileScore{0, 0});
    alignment::selectBestCandidate(*z, layout, w, lists, 0, best, angle);
    EXPECT_EQ(best, dng_point_real64(0.0, 0.0));
}

// Run once for each method listed in INSTANTIATE_TEST_SUITE_P: 1, 2, 3 and 5.
class AlignmentMethod : public testing::TestWithParam<int32> {};

TEST_P(AlignmentMethod, FrameEqualToReferenceGivesZero)
{
    auto z = makeRun(4, [](ZaffrelCtx& o) {
        o.alignmentMethod = GetParam();
        // With linear output the search goes down to level 0 and may return odd offsets; the
        // mosaic test below shows the other case.
        o.linearOutput = true;
    });
    const Measured m = measure(*z, 192, 256, {0, 0}, 0.0);
    EXPECT_EQ(m.offset, dng_point_real64(0.0, 0.0));
    EXPECT_EQ(m.angle, 0.0f);
}

TEST_P(AlignmentMethod, WholePixelShifts)
{
    auto z = makeRun(4, [](ZaffrelCtx& o) {
        o.alignmentMethod = GetParam();
        o.linearOutput = true;
    });
    // Whole-pixel shifts in both signs, up to 20 pixels, must come back exactly.
    for (const dng_point_real64 o : {dng_point_real64(5, -7), dng_point_real64(-12, 9), dng_point_real64(1, 20)}) {
        const Measured m = measure(*z, 256, 384, o, 0.0);
        EXPECT_EQ(m.offset, o) << o.v << "," << o.h;
    }
}

TEST_P(AlignmentMethod, SubPixelShiftAndRotation)
{
    auto z = makeRun(4, [](ZaffrelCtx& o) {
        o.alignmentMethod = GetParam();
        o.linearOutput = true;
        o.alignRotation = true;
    });
    struct Case {
        dng_point_real64 offset;
        double degrees;
    };
    // The finest angle step turns the level-0 corner tile's centre (-180, -240) by half a pixel.
    const double finestStep = std::atan(1.0 / 240.0) / 2.0 / kDegree;
    // One case with no turn, and turns of 0.6 and -1.0 degrees, each with a fractional offset.
    for (const Case& c : {Case{{3.5, -2.5}, 0.0}, Case{{-4.3, 6.2}, 0.6}, Case{{2.0, 1.0}, -1.0}}) {
        const Measured m = measure(*z, 384, 512, c.offset, c.degrees * kDegree);
        // Candidates half a step apart can round to the same whole-pixel tile displacement, and
        // the earlier one then wins: the offset is good to one half step.
        const double tolerance = 0.5;
        EXPECT_NEAR(m.offset.v, c.offset.v, tolerance) << c.degrees;
        EXPECT_NEAR(m.offset.h, c.offset.h, tolerance) << c.degrees;
        EXPECT_NEAR(m.angle / kDegree, c.degrees, finestStep * 1.05) << c.degrees;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, AlignmentMethod, testing::Values(1, 2, 3, 5));

TEST(ComputeAlignment, MosaicOutputKeepsEvenOffsets)
{
    // linearOutput is left unset here, which is the mosaic case.
    auto z = makeRun(4, [](ZaffrelCtx& o) { o.alignmentMethod = 3; });
    const Measured m = measure(*z, 256, 384, {5, -7}, 0.0);
    // Each offset must be a multiple of 2. For a true shift of (5, -7) that means 4 or 6 and -6 or
    // -8, so the nearness checks allow 1.
    EXPECT_EQ(std::fmod(m.offset.v, 2.0), 0.0);
    EXPECT_EQ(std::fmod(m.offset.h, 2.0), 0.0);
    EXPECT_NEAR(m.offset.v, 5.0, 1.0);
    EXPECT_NEAR(m.offset.h, -7.0, 1.0);
}

TEST(ComputeAlignment, ExposureRatioBringsFrameOntoReferenceScale)
{
    for (int32 method : {1, 3}) {
        auto z = makeRun(4, [&](ZaffrelCtx& o) {
            o.alignmentMethod = method;
            o.linearOutput = true;
        });
        // A gain of 0.5 halves the frame's brightness, and a ratio of 2 should bring it back. The
        // offset must then be exact for the grey method (1) and a bitmap method (3).
        const Measured m = measure(*z, 256, 384, {-6, 3}, 0.0, 0.5, 2.0f);
        EXPECT_EQ(m.offset, dng_point_real64(-6, 3)) << method;
    }
}

TEST(ComputeAlignment, TooSmallImageFallsBackToZeroWithNote)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.alignmentMethod = 1; });
    ImagePyramid ref, frame;
    // A 12 x 40 image is too small for this search; the reference and frame are identical and
    // flat.
    ref.push_back(makeImage(*z, 12, 40, 1, ttShort));
    frame.push_back(makeImage(*z, 12, 40, 1, ttShort));
    ref[0]->SetConstant(1);
    frame[0]->SetConstant(1);
    float angle = 5.0f;
    testing::internal::CaptureStdout();
    const dng_point_real64 r =
        alignment::computeAlignment(*z, "f", ref, {}, frame, 1.0f, angle, dng_noise_profile());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, dng_point_real64(0, 0));
    // The angle passed in as 5.0f must be reset, not left as it was.
    EXPECT_EQ(angle, 0.0f);
    EXPECT_NE(out.find("too small to align"), std::string::npos);
    testing::internal::CaptureStdout();
    // An empty pyramid pair takes the same fallback and prints the same note.
    EXPECT_EQ(alignment::computeAlignment(*z, "f", ImagePyramid(), {}, ImagePyramid(), 1.0f, angle,
                                          dng_noise_profile()),
              dng_point_real64(0, 0));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("too small to align"), std::string::npos);
}

TEST(ComputeAlignment, MismatchedPyramidsAreRefused)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.alignmentMethod = 3; });
    const auto blobs = makeBlobs(3, 64, 64, 20);
    std::vector<uint16> medians;
    // Grey levels where bitmaps are expected.
    const ImagePyramid grey = greyPyramid(*z, renderFrame(*z, blobs, 64, 64, {0, 0}, 0.0), 3);
    float angle = 0.0f;
    expectDngError(dng_error_unknown, [&] {
        // Method 3 expects bitmaps, but both sides are grey here, so the call must throw.
        alignment::computeAlignment(*z, "f", grey, medians, grey, 1.0f, angle, dng_noise_profile());
    });
    z->alignmentMethod = 1;
    // Under method 1 the frame has two levels against the reference's three, so the call must
    // throw.
    const ImagePyramid shortOne = greyPyramid(*z, renderFrame(*z, blobs, 64, 64, {0, 0}, 0.0), 2);
    expectDngError(dng_error_unknown, [&] {
        alignment::computeAlignment(*z, "f", grey, medians, shortOne, 1.0f, angle, dng_noise_profile());
    });
}

TEST(ComputeAlignment, SameResultOnOneAndEightThreads)
{
    for (int32 method : {1, 2, 3, 5}) {
        Measured m[2];
        int k = 0;
        for (int32 threads : {1, 8}) {
            auto z = makeRun(threads, [&](ZaffrelCtx& o) {
                o.alignmentMethod = method;
                o.linearOutput = true;
                o.alignRotation = true;
            });
            // Rotation is searched as well, so thread count must not change the angle either. The
            // comparison is exact, not near.
            m[k++] = measure(*z, 192, 256, {2.5, -3.5}, 0.3 * kDegree);
        }
        EXPECT_EQ(m[0].offset, m[1].offset) << method;
        EXPECT_EQ(m[0].angle, m[1].angle) << method;
    }
}

TEST(ComputeAlignment, UnusableExposureRatioCountsAsOne)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) {
        o.alignmentMethod = 1;
        o.linearOutput = true;
    });
    // NaN, infinity, zero and a negative ratio are each unusable; each must print a note and
    // behave like a ratio of 1.
    for (float ratio : {NAN, INFINITY, 0.0f, -2.0f}) {
        testing::internal::CaptureStdout();
        // The gain is 1, so with the ratio taken as 1 the whole-pixel shift must still come out
        // exact.
        const Measured m = measure(*z, 128, 160, {3, -4}, 0.0, 1.0, ratio);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.offset, dng_point_real64(3, -4)) << ratio;
        EXPECT_NE(out.find("exposure ratio"), std::string::npos);
    }
}

// A frame brighter than the reference (ratio below 1) asks for a tile median above the 16-bit
// range under method 3; the bitmap then uses the brightest value instead of wrapping around.
TEST(PrepareTargetTile, MedianAboveRangeIsClamped)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) {
        o.alignmentMethod = 3;
        // With no noise threshold, every sample is classed only by its comparison with the median.
        o.mtbNoiseThreshold = 0;
    });
    const alignment::TileLayout layout(*z, 64, 64);
    AutoPtr<dng_image> frame = makeImage(*z, 64, 64, 1, ttShort);
    // The samples rise from 0 to (63 x 64 + 63) x 16 = 65520, all within 16 bits.
    fill<uint16>(*frame, [](uint32 r, uint32 c, uint32) { return (r * 64 + c) * 16; });
    std::vector<uint16> medians(layout.totalTiles, 60000);
    alignment::SearchWindow w;
    AutoPtr<dng_image> bits;
    // The tile medians of 60000 with a ratio of 0.5 ask for a median of 120000, above 65535.
    ASSERT_TRUE(alignment::prepareTargetTile(*z, layout, w, bits, *frame, 0, 0.5f, medians, 0, 0, dng_noise_profile()));
    ASSERT_TRUE(bits);
    // Every sample lies at or below 65535: none is above the median, all differ from it.
    for (int32 y = bits->Bounds().t; y < bits->Bounds().b; ++y)
        for (int32 x = bits->Bounds().l; x < bits->Bounds().r; ++x) ASSERT_EQ(at<uint8>(*bits, y, x), 0xF0);
    // The bitmap covers the tile widened by the window.
    EXPECT_EQ(bits->Bounds(), dng_rect(0, 0, 6, 6));
}

TEST(ComputeAlignment, TraceLinePerSearchedLevel)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) {
        o.alignmentMethod = 1;
        o.alignTraceLevel = 1;
    });
    testing::internal::CaptureStdout();
    measure(*z, 128, 160, {4, -2}, 0.0);
    const std::string out = testing::internal::GetCapturedStdout();
    // Levels 3 to 1 are searched; mosaic output stops before level 0.
    for (const char* level : {"Alignment level 3:", "Alignment level 2:", "Alignment level 1:"})
        EXPECT_NE(out.find(level), std::string::npos) << level;
    EXPECT_EQ(out.find("Alignment level 0:"), std::string::npos);
    // The offset is printed with two decimals.
    EXPECT_NE(out.find("offset (4.00, -2.00)"), std::string::npos) << out;
}
