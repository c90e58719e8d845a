// Pixel-shift deghosting: the per-level distance and threshold, the multi-level ghost map and
// the frame's weight mask.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

#include "analysis/deghost.h"
#include "imageops/shrink.h"
#include "stacking/accumulation.h"
#include "support/dng_errors.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

AutoPtr<dng_image> rgb16(Zaffrel& z, uint32 h, uint32 w, uint16 r, uint16 g, uint16 b)
{
    AutoPtr<dng_image> img = makeImage(z, h, w, 3, ttShort);
    const uint16 v[3] = {r, g, b};
    fill<uint16>(*img, [&](uint32, uint32, uint32 p) { return v[p]; });
    return img;
}

// A smooth coloured scene, defined beyond any image so that shifted copies can be cut from it.
uint16 sceneAt(int32 r, int32 c, uint32 p)
{
    return (uint16)(15000 + 6000 * std::sin(0.07 * r + 0.5 * p) + 5000 * std::cos(0.05 * c + 0.9 * p));
}

// A frame whose pixel (y + v, x + h) shows the scene's (y, x), with a bright square object
// over frame rows [top, top + size) and columns [left, left + size) when size > 0.
AutoPtr<dng_image> shiftedFrame(Zaffrel& z, uint32 h, uint32 w, dng_point offset, int32 top = 0, int32 left = 0,
                                int32 size = 0)
{
    AutoPtr<dng_image> img = makeImage(z, h, w, 3, ttShort);
    fill<uint16>(*img, [&](uint32 r, uint32 c, uint32 p) -> uint16 {
        if ((int32)r >= top && (int32)r < top + size && (int32)c >= left && (int32)c < left + size) return 52000;
        return sceneAt((int32)r - offset.v, (int32)c - offset.h, p);
    });
    return img;
}

AutoPtr<dng_image> shrink(Zaffrel& z, const dng_image& img)
{
    AutoPtr<dng_image> out;
    image::shrinkImage(z, out, img, (uint32)z.superResolution * (uint32)z.deghostShrinkFactor, 0);
    return out;
}

// Runs operation in a run whose debug hook selects maskName, and tells whether an image of that
// name was offered: the hook either writes it beside the output or refuses it (100001).
bool offers(const char* maskName, const std::function<void(ZaffrelCtx&)>& tweak,
            const std::function<void(Zaffrel&)>& operation)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("zaffrel_deghost_" + std::to_string(std::random_device()()) + "_" + maskName);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    bool hit = false;
    {
        auto z = makeRun(2, [&](ZaffrelCtx& c) {
            if (tweak) tweak(c);
            c.saveMaskPattern.Set(maskName);
            c.outputPath.Set((dir / "out.dng").string().c_str());
        });
        testing::internal::CaptureStdout();
        hit = testsupport::errorCodeOf([&] { operation(*z); }) == dng_error_not_yet_implemented;
        testing::internal::GetCapturedStdout();
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().find(maskName) != std::string::npos) hit = true;
    std::filesystem::remove_all(dir);
    return hit;
}

} // namespace

TEST(PixelShiftDelta, DistanceFunctionsScaledTo16Bits)
{
    // Reference (0.5, 0.25, 0.75) of full scale against frame (0.25, 0.25, 0).
    struct Case {
        int32 fn;
        double expected;
    } cases[] = {
        {1, std::sqrt((0.0625 + 0.5625) / 3.0) * 65535},
        {2, (std::pow(std::sqrt(32768.0 / 65535) - std::sqrt(16384.0 / 65535), 2) + 49151.0 / 65535) * 65535 / 3},
        {3, 49151.0},
        {4, (16384.0 + 49151.0) / 3.0},
    };
    for (const Case& k : cases) {
        auto z = makeRun(2, [&](ZaffrelCtx& c) { c.deghostDistFn = k.fn; });
        AutoPtr<dng_image> tgt = rgb16(*z, 3, 2, 32768, 16384, 49151);
        AutoPtr<dng_image> frm = rgb16(*z, 3, 2, 16384, 16384, 0);
        AutoPtr<dng_image> delta;
        masking::computePSAbsDelta(*z, delta, *frm, *tgt, 1.0f);
        ASSERT_EQ(delta->PixelType(), (uint32)ttShort);
        ASSERT_EQ(delta->Planes(), 1u);
        EXPECT_NEAR(at<uint16>(*delta, 2, 1), std::floor(k.expected), 1.0) << "function " << k.fn;
    }
}

// Frames of a sequence see a static edge at other sensor positions, and each frame's demosaic
// places it a little differently: a colour within the range the target shows around the pixel
// is no difference, and a colour outside it differs by its distance from that range. The range
// reaches half way to each neighbour, so that the rim of a moved object still differs.
TEST(PixelShiftDelta, DistanceFromTheTargetsLocalRange)
{
    // Target: a sharp edge between columns 3 and 4 (12000 left, 40000 right, every plane).
    auto z = makeRun();
    AutoPtr<dng_image> tgt = makeImage(*z, 5, 8, 3, ttShort);
    fill<uint16>(*tgt, [](uint32, uint32 c, uint32) -> uint16 { return c < 4 ? 12000 : 40000; });
    struct Case {
        uint32 col;
        uint16 frame;
        uint16 expected;
    } cases[] = {
        {3, 26000, 0},     // the edge half a pixel over, seen from the dark side
        {4, 26000, 0},     // and from the bright side
        {4, 12000, 14000}, // a whole pixel over: beyond half way to the neighbour
        {4, 46000, 6000},  // brighter than either side
        {3, 9000, 3000},   // darker than either side
        {1, 26000, 14000}, // two pixels from the edge: only the dark side around it
        {6, 12000, 28000},
    };
    for (const Case& k : cases) {
        AutoPtr<dng_image> frm = makeImage(*z, 5, 8, 3, ttShort);
        fill<uint16>(*frm, [&](uint32, uint32 c, uint32 p) -> uint16 {
            if (c == k.col) return p == 1 ? k.frame : (c < 4 ? 12000 : 40000);
            return c < 4 ? 12000 : 40000;
        });
        AutoPtr<dng_image> delta;
        masking::computePSAbsDelta(*z, delta, *frm, *tgt, 1.0f);
        for (uint32 r = 0; r < 5; ++r)
            for (uint32 c = 0; c < 8; ++c) {
                const int expected = c == k.col ? k.expected : 0;
                EXPECT_NEAR(at<uint16>(*delta, r, c), expected, 1) << "column " << k.col << " at " << r << "," << c;
            }
    }
}

TEST(PixelShiftDelta, LargeDistancesSaturate)
{
    // An exposure factor of 4 brings the frame to four times full scale.
    auto z = makeRun();
    AutoPtr<dng_image> tgt = rgb16(*z, 1, 1, 0, 0, 0);
    AutoPtr<dng_image> frm = rgb16(*z, 1, 1, 65535, 0, 0);
    AutoPtr<dng_image> delta;
    masking::computePSAbsDelta(*z, delta, *frm, *tgt, 4.0f);
    EXPECT_EQ(at<uint16>(*delta, 0, 0), 65535);
}

TEST(PixelShiftDelta, Refusals)
{
    auto z = makeRun(2, [](ZaffrelCtx& c) { c.deghostDistFn = 0; });
    AutoPtr<dng_image> a = rgb16(*z, 4, 4, 1, 2, 3);
    AutoPtr<dng_image> delta;
    expectDngError(dng_error_not_yet_implemented, [&] { masking::computePSAbsDelta(*z, delta, *a, *a, 1.0f); });
    z->deghostDistFn = 3;
    AutoPtr<dng_image> mosaic = makeImage(*z, 4, 4, 1, ttShort);
    expectDngError(dng_error_not_yet_implemented, [&] { masking::computePSAbsDelta(*z, delta, *mosaic, *a, 1.0f); });
    AutoPtr<dng_image> other = rgb16(*z, 4, 5, 1, 2, 3);
    expectDngError(dng_error_unknown, [&] { masking::computePSAbsDelta(*z, delta, *a, *other, 1.0f); });
}

TEST(PixelShiftMask, ThresholdGrowsWithTheBrighterLuma)
{
    struct Case {
        uint16 black, target, input, delta, expected;
    } cases[] = {
        {0, 0, 0, 32, 0},          // T = 32 at L = 0
        {0, 0, 0, 33, 65535},
        {0, 1000, 0, 82, 0},       // L = 212 + 715 + 72 = 999, T = trunc(32.7675 + 49.95) = 82
        {0, 0, 1000, 83, 65535},   // the brighter of the two counts, whichever it is
        {500, 1500, 200, 82, 0},   // black removed first; samples below it count as 0
        {500, 1500, 200, 83, 65535},
        {0, 65535, 65535, 3309, 0}, // L = 65530, T = 3309
        {0, 65535, 65535, 3310, 65535},
    };
    for (const Case& k : cases) {
        auto z = makeRun();
        z->blackLevel = k.black;
        AutoPtr<dng_image> tgt = rgb16(*z, 2, 2, k.target, k.target, k.target);
        AutoPtr<dng_image> inp = rgb16(*z, 2, 2, k.input, k.input, k.input);
        AutoPtr<dng_image> delta = makeImage(*z, 2, 2, 1, ttShort);
        delta->SetConstant(k.delta);
        AutoPtr<dng_image> mask;
        masking::computePSMask(*z, mask, *delta, *tgt, *inp);
        EXPECT_EQ(at<uint16>(*mask, 1, 1), k.expected) << k.black << " " << k.target << " " << k.input << " " << k.delta;
    }
}

// The limit follows the brightest target pixel around the one judged (the eight neighbours,
// clipped at the image's edges), not the input's neighbours, and reaches no farther.
TEST(PixelShiftMask, ThresholdFollowsTheBrightestTargetNeighbour)
{
    struct Case {
        int32 row, col;      // the one bright target pixel (1000 in every plane, L = 999, T = 82)
        uint16 delta, expected;
    } cases[] = {
        {2, 3, 82, 0}, {2, 3, 83, 65535}, // the judged pixel itself
        {1, 2, 82, 0}, {3, 4, 82, 0},     // diagonal neighbours
        {2, 4, 82, 0},                    // beside it
        {0, 3, 82, 65535},                // two rows away: T = 32
        {2, 5, 82, 65535},                // two columns away
    };
    for (const Case& k : cases) {
        auto z = makeRun();
        AutoPtr<dng_image> tgt = rgb16(*z, 5, 7, 0, 0, 0);
        for (uint32 p = 0; p < 3; ++p) at<uint16>(*tgt, (uint32)k.row, (uint32)k.col, p) = 1000;
        AutoPtr<dng_image> inp = rgb16(*z, 5, 7, 0, 0, 0);
        for (uint32 p = 0; p < 3; ++p) at<uint16>(*inp, 2, 2, p) = 1000; // the input's neighbour does not count
        AutoPtr<dng_image> delta = makeImage(*z, 5, 7, 1, ttShort);
        delta->SetConstant(k.delta);
        AutoPtr<dng_image> mask;
        masking::computePSMask(*z, mask, *delta, *tgt, *inp);
        EXPECT_EQ(at<uint16>(*mask, 2, 3), k.expected) << k.row << "," << k.col << " delta " << k.delta;
    }
}

TEST(PixelShiftMask, Refusals)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = rgb16(*z, 2, 2, 1, 1, 1);
    AutoPtr<dng_image> delta = makeImage(*z, 2, 2, 1, ttShort);
    AutoPtr<dng_image> wide = rgb16(*z, 2, 3, 1, 1, 1);
    AutoPtr<dng_image> mask;
    expectDngError(dng_error_unknown, [&] { masking::computePSMask(*z, mask, *delta, *wide, *img); });
    expectDngError(dng_error_unknown, [&] { masking::computePSMask(*z, mask, *delta, *img, *delta); });
}

TEST(Posterize, ThresholdsAtTheStep)
{
    auto z = makeRun();
    AutoPtr<dng_image> m = makeImage(*z, 1, 3, 1, ttShort);
    at<uint16>(*m, 0, 0) = 655;
    at<uint16>(*m, 0, 1) = 656;
    at<uint16>(*m, 0, 2) = 0;
    masking::posterize(*z, *m);
    EXPECT_EQ(at<uint16>(*m, 0, 0), 0);
    EXPECT_EQ(at<uint16>(*m, 0, 1), 65535);
    EXPECT_EQ(at<uint16>(*m, 0, 2), 0);

    AutoPtr<dng_image> f = makeImage(*z, 1, 2, 1, ttFloat);
    at<float>(*f, 0, 0) = 0.01f;
    at<float>(*f, 0, 1) = 0.0101f;
    masking::posterize(*z, *f);
    EXPECT_EQ(at<float>(*f, 0, 0), 0.0f);
    EXPECT_EQ(at<float>(*f, 0, 1), 1.0f);

    AutoPtr<dng_image> b = makeImage(*z, 1, 2, 1, ttByte);
    expectDngError(dng_error_not_yet_implemented, [&] { masking::posterize(*z, *b); });
}

TEST(DeghostLevel, CoarserLevelOnlyFromTargetsOf512Pixels)
{
    struct Case {
        uint32 width;
        int32 shrink;
        bool recurses;
    } cases[] = {{2044, 4, false}, {2048, 4, true}, {600, 1, false}};
    for (const Case& k : cases) {
        AutoPtr<dng_image> out;
        const bool intersected = offers(
            "mask-deghost-intersect-1", [&](ZaffrelCtx& c) { c.deghostShrinkFactor = k.shrink; },
            [&](Zaffrel& z) {
                AutoPtr<dng_image> frame = shiftedFrame(z, 16, k.width, dng_point(0, 0));
                AutoPtr<dng_image> small = shrink(z, *frame);
                masking::deghostLevel(z, out, "f", *frame, *small, 1.0f, 1);
                // With a shrink factor of 1 the target never gets narrower: one level only.
                ASSERT_TRUE(out);
                EXPECT_EQ(out->Bounds(), frame->Bounds());
                EXPECT_EQ(at<uint16>(*out, 8, k.width / 2), 0);
            });
        EXPECT_EQ(intersected, k.recurses) << k.width << " " << k.shrink;
    }
}

TEST(DeghostLevel, GhostConfirmedAtTheCoarserLevel)
{
    // A faint line one pixel wide at the fine level is a ghost there; when the target is wide
    // enough for a coarser level, which barely sees it, the intersection drops it. A large
    // object stays a ghost either way.
    for (const uint32 W : {2044u, 2048u}) {
        auto z = makeRun();
        const uint32 H = 64;
        AutoPtr<dng_image> ref = shiftedFrame(*z, H, W, dng_point(0, 0));
        AutoPtr<dng_image> frm = shiftedFrame(*z, H, W, dng_point(0, 0), 16, 1000, 32);
        for (uint32 r = 0; r < H; ++r)
            for (uint32 c = 400; c < 404; ++c)
                for (uint32 p = 0; p < 3; ++p) at<uint16>(*frm, r, c, p) += 6000;
        AutoPtr<dng_image> small = shrink(*z, *ref);
        AutoPtr<dng_image> out;
        masking::deghostLevel(*z, out, "f", *frm, *small, 1.0f, 1);
        EXPECT_EQ(at<uint16>(*out, 32, 1016), 65535) << W;
        EXPECT_EQ(at<uint16>(*out, 32, 401), W == 2048 ? 0 : 65535) << W;
        EXPECT_EQ(at<uint16>(*out, 32, 1500), 0) << W;
    }
}

TEST(DeghostMaskShifted, IdenticalFrameKeepsEverything)
{
    auto z = makeRun();
    AutoPtr<dng_image> ref = shiftedFrame(*z, 48, 64, dng_point(0, 0));
    AutoPtr<dng_image> small = shrink(*z, *ref);
    AutoPtr<dng_image> out;
    masking::deghostMaskShifted(*z, out, "f", *ref, *ref, *small, 1.0f, dng_point(0, 0));
    ASSERT_EQ(out->Bounds(), ref->Bounds());
    ASSERT_EQ(out->Planes(), 1u);
    ASSERT_EQ(out->PixelType(), (uint32)ttShort);
    for (uint32 r = 0; r < 48; ++r)
        for (uint32 c = 0; c < 64; ++c) ASSERT_EQ(at<uint16>(*out, r, c), 65535) << r << "," << c;
}

TEST(DeghostMaskShifted, ShiftedImageOfferedOnlyForAnOffset)
{
    for (const dng_point offset : {dng_point(0, 0), dng_point(1, 0)}) {
        const bool offered = offers("mask-deghost-input-shift", {}, [&](Zaffrel& z) {
            AutoPtr<dng_image> ref = shiftedFrame(z, 48, 64, dng_point(0, 0));
            AutoPtr<dng_image> small = shrink(z, *ref);
            AutoPtr<dng_image> out;
            masking::deghostMaskShifted(z, out, "f", *ref, *ref, *small, 1.0f, offset);
        });
        EXPECT_EQ(offered, offset.v != 0) << offset.v;
    }
}

TEST(DeghostMaskShifted, StripsWithoutFrameDataComeFromTheReference)
{
    // Offset (2, -1) on 100 x 200: after the shift rows 98-99 and column 0 hold no frame data.
    // Filled from the reference they show no difference, so nothing is a ghost.
    auto z = makeRun();
    const dng_point offset(2, -1);
    AutoPtr<dng_image> ref = shiftedFrame(*z, 100, 200, dng_point(0, 0));
    AutoPtr<dng_image> frm = shiftedFrame(*z, 100, 200, offset);
    AutoPtr<dng_image> small = shrink(*z, *ref);
    AutoPtr<dng_image> out;
    masking::deghostMaskShifted(*z, out, "f", *frm, *ref, *small, 1.0f, offset);
    for (uint32 r = 0; r < 100; ++r)
        for (uint32 c = 0; c < 200; ++c) ASSERT_EQ(at<uint16>(*out, r, c), 65535) << r << "," << c;
}

TEST(DeghostMaskShifted, GhostIsMaskedWhereTheFrameShowsIt)
{
    // The mask is read at the frame's own positions; a large offset shows that the ghost map
    // is brought back from the reference's geometry.
    for (const dng_point offset : {dng_point(0, 40), dng_point(-24, 0), dng_point(12, -36)}) {
        auto z = makeRun();
        AutoPtr<dng_image> ref = shiftedFrame(*z, 96, 160, dng_point(0, 0));
        AutoPtr<dng_image> frm = shiftedFrame(*z, 96, 160, offset, 40, 72, 16);
        AutoPtr<dng_image> small = shrink(*z, *ref);
        AutoPtr<dng_image> out;
        masking::deghostMaskShifted(*z, out, "f", *frm, *ref, *small, 1.0f, offset);
        for (uint32 r = 40; r < 56; ++r)
            for (uint32 c = 72; c < 88; ++c)
                ASSERT_EQ(at<uint16>(*out, r, c), 0) << offset.v << "," << offset.h << " at " << r << "," << c;
        const int32 r = 48 - offset.v, c = 80 - offset.h; // where the ghost lay in the reference's frame
        EXPECT_EQ(at<uint16>(*out, (uint32)r, (uint32)c), 65535) << offset.v << "," << offset.h;
    }
}

TEST(DeghostMaskShifted, WrongSizeRefusedBeforeAnyImageIsMade)
{
    auto z = makeRun();
    AutoPtr<dng_image> ref = rgb16(*z, 16, 16, 1, 1, 1);
    AutoPtr<dng_image> frm = rgb16(*z, 16, 20, 1, 1, 1);
    AutoPtr<dng_image> out;
    expectDngError(dng_error_unknown,
                   [&] { masking::deghostMaskShifted(*z, out, "f", *frm, *ref, *ref, 1.0f, dng_point(0, 0)); });
    EXPECT_FALSE(out);
}


namespace {

// Merges a pixel-shift series into the reference's geometry, each later frame weighted by its
// deghosting mask (or fully, without deghosting); returns the merged float image.
AutoPtr<dng_image> mergeSeries(Zaffrel& z, const std::vector<AutoPtr<dng_image>>& frames,
                               const std::vector<dng_point>& offsets, bool deghost)
{
    const dng_image& ref = *frames[0];
    AutoPtr<dng_image> refSmall = shrink(z, ref);
    AutoPtr<dng_image> acc = makeImage(z, ref.Height(), ref.Width(), 3, ttFloat);
    AutoPtr<dng_image> weights = makeImage(z, ref.Height(), ref.Width(), 3, ttFloat);
    acc->SetConstant_real32(0.0f);
    weights->SetConstant_real32(0.0f);
    for (size_t k = 0; k < frames.size(); ++k) {
        AutoPtr<dng_image> mask = makeImage(z, ref.Height(), ref.Width(), 1, ttShort);
        mask->SetConstant(65535);
        if (deghost && k > 0)
            masking::deghostMaskShifted(z, mask, "frame", *frames[k], ref, *refSmall, 1.0f, offsets[k]);
        accumulation::addScaled(z, *acc, *frames[k], 1.0f, mask.Get(), offsets[k], 0);
        accumulation::addScaled(z, *weights, *mask, 1.0f, nullptr, offsets[k], 0);
    }
    accumulation::normalizeImage(z, *acc, *weights);
    return acc;
}

} // namespace

TEST(PixelShiftSeries, MovingObjectIsKeptOutOfTheMerge)
{
    // Four frames at the sensor offsets of a pixel-shift sequence, with a little noise; an object
    // passes through frames 2 and 3 at different places.
    auto z = makeRun();
    const uint32 H = 80, W = 128;
    const std::vector<dng_point> offsets = {dng_point(0, 0), dng_point(0, 1), dng_point(1, 1), dng_point(1, 0)};
    struct Object {
        int32 top, left;
    } objects[4] = {{0, 0}, {0, 0}, {20, 30}, {44, 90}};
    std::vector<AutoPtr<dng_image>> frames;
    Lcg rng(7);
    for (size_t k = 0; k < 4; ++k) {
        frames.push_back(shiftedFrame(*z, H, W, offsets[k], objects[k].top, objects[k].left, k >= 2 ? 16 : 0));
        fill<uint16>(*frames.back(), [&](uint32 r, uint32 c, uint32 p) {
            return at<uint16>(*frames.back(), r, c, p) + (int32)(rng.next() % 201) - 100;
        });
    }

    AutoPtr<dng_image> plain = mergeSeries(*z, frames, offsets, false);
    AutoPtr<dng_image> clean = mergeSeries(*z, frames, offsets, true);
    for (size_t k = 2; k < 4; ++k) {
        // The object's pixels in the reference's geometry.
        for (int32 r = objects[k].top + 2; r < objects[k].top + 14; ++r)
            for (int32 c = objects[k].left + 2; c < objects[k].left + 14; ++c) {
                const uint32 y = (uint32)(r - offsets[k].v), x = (uint32)(c - offsets[k].h);
                for (uint32 p = 0; p < 3; ++p) {
                    const float truth = sceneAt((int32)y, (int32)x, p) / 65535.0f;
                    ASSERT_NEAR(at<float>(*clean, y, x, p), truth, 0.004f) << k << ":" << y << "," << x;
                    ASSERT_GT(std::fabs(at<float>(*plain, y, x, p) - truth), 0.05f) << k << ":" << y << "," << x;
                }
            }
    }
    // Away from the objects every frame is used and the merge matches the scene.
    for (uint32 p = 0; p < 3; ++p) EXPECT_NEAR(at<float>(*clean, 70, 10, p), sceneAt(70, 10, p) / 65535.0f, 0.004f);
}
