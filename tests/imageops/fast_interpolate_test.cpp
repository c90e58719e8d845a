/*
 * Checks the fast demosaic, which shrinks a colour filter mosaic by an integer factor into a
 * three-plane 16-bit image. It is driven both through bayer::demosaicWithSdk, which takes the
 * filter pattern from a dng_negative, and through InterpolateFast called directly with a
 * dng_mosaic_info. Mosaics are filled so each sample's value encodes its colour and position, so a
 * wrong phase or a wrong block shows up as a specific wrong number. The expectations cover output
 * size, per-colour rounded block means, nearest-sample filling at factor one, float input scaled
 * to 16 bits, reuse of a fitting output, and agreement across thread counts. They also cover a
 * prepared run that keeps the pattern it captured at prepare time.
 */
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "imageops/bayer.h"
#include "imageops/bayer_fixtures.h"
#include "sdk/render/fast_interpolate.h"

using namespace bayer_test;

namespace {

AutoPtr<dng_negative> rggbNegative()
{
    // A negative with the red, green / green, blue phase that the colour index (r & 1) + (c & 1)
    // used in these tests assumes.
    AutoPtr<dng_negative> n(new dng_negative);
    n->SetBayerRGGB();
    return n;
}

// Sample value by colour: red 1000 + r, green 20000 + c, blue 40000 + r + c.
uint16 byColour(int32 colour, int32 r, int32 c)
{
    // Red depends on the row only, green on the column only and blue on both, so an averaged plane
    // shows which samples went into it.
    return (uint16)(colour == 0 ? 1000 + r : colour == 1 ? 20000 + c : 40000 + r + c);
}

} // namespace

TEST(FastInterpolate, BoundsAreTheMosaicDividedRoundingDown)
{
    // dng_rect(h, w) is a height and width at the origin. 7 × 9 by 2 gives 3 × 4 and 8 × 8 by 3
    // gives 2 × 2, so partial blocks are dropped.
    EXPECT_TRUE(FastInterpolatedBounds(dng_rect(7, 9), 2) == dng_rect(3, 4));
    EXPECT_TRUE(FastInterpolatedBounds(dng_rect(8, 8), 3) == dng_rect(2, 2));
    EXPECT_TRUE(FastInterpolatedBounds(dng_rect(5, 5), 1) == dng_rect(5, 5));
    // A factor of zero is refused with dng_error_unknown.
    EXPECT_EQ(errorCodeOf([] { FastInterpolatedBounds(dng_rect(4, 4), 0); }), dng_error_unknown);
}

TEST(FastInterpolate, BlockMeansPerColourWithTheRggbPhase)
{
    auto z = makeRun(2);
    AutoPtr<dng_negative> neg = rggbNegative();
    AutoPtr<dng_image> m = mosaicFrom(*z, 9, 11, [](int32 r, int32 c) { return byColour((r & 1) + (c & 1), r, c); });
    AutoPtr<dng_image> out;
    bayer::demosaicWithSdk(*z, *neg, out, *m, 2);
    // A 9 × 11 mosaic gives 4 × 5: the last row and column fall outside any whole 2 × 2 block.
    ASSERT_TRUE(out->Bounds() == dng_rect(4, 5));
    ASSERT_EQ(out->Planes(), 3u);
    ASSERT_EQ(out->PixelType(), (uint32)ttShort);
    for (int32 R = 0; R < 4; ++R)
        for (int32 C = 0; C < 5; ++C) {
            const int32 r = 2 * R, c = 2 * C;
            // Each block has one red, at its top-left (2R, 2C).
            EXPECT_EQ(px(*out, R, C, 0), byColour(0, r, c));
            // The two greens: (r, c + 1) and (r + 1, c), mean of 20000 + c + 1 and 20000 + c.
            EXPECT_EQ(px(*out, R, C, 1), (uint16)((2 * 20000 + 2 * c + 1 + 1) / 2));
            // Blue sits at the block's bottom-right (2R + 1, 2C + 1).
            EXPECT_EQ(px(*out, R, C, 2), byColour(2, r + 1, c + 1));
        }
}

TEST(FastInterpolate, FollowsAnotherFilterPhase)
{
    auto z = makeRun(2);
    AutoPtr<dng_negative> neg(new dng_negative);
    dng_mosaic_info info;
    info.fCFAPatternSize = dng_point(2, 2);
    // G R / B G
    info.fCFAPattern[0][0] = 1;
    info.fCFAPattern[0][1] = 0;
    info.fCFAPattern[1][0] = 2;
    info.fCFAPattern[1][1] = 1;
    neg->SetMosaicInfo(info);
    // Each sample holds its colour's constant under the green-red / blue-green phase, so each
    // plane comes out as one constant only if the pattern set on the negative is followed.
    AutoPtr<dng_image> m = mosaicFrom(*z, 6, 6, [&](int32 r, int32 c) { return byColour(info.fCFAPattern[r & 1][c & 1], 0, 0); });
    AutoPtr<dng_image> out;
    bayer::demosaicWithSdk(*z, *neg, out, *m, 2);
    for (int32 R = 0; R < 3; ++R)
        for (int32 C = 0; C < 3; ++C) {
            EXPECT_EQ(px(*out, R, C, 0), 1000);
            EXPECT_EQ(px(*out, R, C, 1), 20000);
            EXPECT_EQ(px(*out, R, C, 2), 40000);
        }
}

TEST(FastInterpolate, FactorOneTakesTheNearestSameColourSample)
{
    auto z = makeRun(2);
    AutoPtr<dng_negative> neg = rggbNegative();
    // Greens are 500 everywhere, while red and blue sites carry 100 r + 10 c, which differs at
    // every position.
    AutoPtr<dng_image> m = mosaicFrom(*z, 4, 4, [](int32 r, int32 c) { return (uint16)((r & 1) + (c & 1) == 1 ? 500 : 100 * r + 10 * c); });
    AutoPtr<dng_image> out;
    bayer::demosaicWithSdk(*z, *neg, out, *m, 1);
    for (int32 r = 0; r < 4; ++r)
        for (int32 c = 0; c < 4; ++c) {
            // Under RGGB, (r & 1) + (c & 1) is the colour of the sample at (r, c) and so the plane
            // it belongs in.
            const int32 site = (r & 1) + (c & 1);
            EXPECT_EQ(px(*out, r, c, site), px(*m, r, c)); // native sample
            EXPECT_EQ(px(*out, r, c, 1), 500);             // every pixel has a green within one step
        }
    // Blue at the red site (2, 2): the four diagonal blues are equally near; the first in row
    // order, (1, 1), is taken.
    EXPECT_EQ(px(*out, 2, 2, 2), px(*m, 1, 1));
}

TEST(FastInterpolate, FloatMosaicIsReadAsSixteenBit)
{
    auto z = makeRun(2);
    AutoPtr<dng_negative> neg = rggbNegative();
    AutoPtr<dng_image> m = makeImage(*z, 4, 4, 1, ttFloat);
    // 0.5 × 65535 = 32767.5, which rounds to 32768.
    m->SetConstant_real32(0.5f);
    *m->Buffer().DirtyPixel_real32(0, 0) = 2.0f; // clamped to full scale
    AutoPtr<dng_image> out;
    bayer::demosaicWithSdk(*z, *neg, out, *m, 2);
    // Block (0, 0)'s only red is the clamped (0, 0), while its greens (0, 1) and (1, 0) stay at
    // 32768, so the clamp does not leak into other planes. Block (1, 1) reads its red from (2, 2).
    EXPECT_EQ(px(*out, 0, 0, 0), 65535);
    EXPECT_EQ(px(*out, 0, 0, 1), 32768);
    EXPECT_EQ(px(*out, 1, 1, 0), 32768);
}

TEST(FastInterpolate, ReusesAFittingOutputAndAgreesAcrossThreadCounts)
{
    auto one = makeRun(1);
    auto eight = makeRun(8);
    AutoPtr<dng_negative> neg = rggbNegative();
    // 601 × 533 halves to 300 × 266, the size of b, so b fits and must be kept.
    AutoPtr<dng_image> m = randomMosaic(*one, 601, 533, 4);
    AutoPtr<dng_image> a, b = makeImage(*eight, 300, 266, 3);
    const dng_image* kept = b.Get();
    bayer::demosaicWithSdk(*one, *neg, a, *m, 2);
    bayer::demosaicWithSdk(*eight, *neg, b, *m, 2);
    EXPECT_EQ(b.Get(), kept);
    // One thread and eight threads must give identical samples, so splitting the work into areas
    // must not change any block.
    EXPECT_TRUE(sameSamples(*a, *b));
}

TEST(FastInterpolate, RefusesNegativeWithoutMosaicAndMisfittingOutput)
{
    auto z = makeRun(2);
    AutoPtr<dng_negative> plain(new dng_negative);
    AutoPtr<dng_image> m = randomMosaic(*z, 8, 8, 1);
    AutoPtr<dng_image> out;
    // A negative with no mosaic info is refused with dng_error_unknown.
    EXPECT_EQ(errorCodeOf([&] { bayer::demosaicWithSdk(*z, *plain, out, *m, 2); }), dng_error_unknown);
    dng_mosaic_info info;
    info.fCFAPatternSize = dng_point(2, 2);
    AutoPtr<dng_image> wrong = makeImage(*z, 3, 3, 3);
    // An 8 × 8 mosaic halves to 4 × 4, so InterpolateFast refuses a 3 × 3 output rather than
    // resizing it.
    EXPECT_EQ(errorCodeOf([&] { InterpolateFast(*z->host, info, *m, *wrong, dng_point(2, 2)); }), dng_error_unknown);
}

TEST(FastInterpolate, PreparedInterpolationRunsLaterOnAnotherThreadWithThePatternOfThePrepare)
{
    auto z = makeRun(4);
    AutoPtr<dng_negative> neg = rggbNegative();
    AutoPtr<dng_image> m = randomMosaic(*z, 601, 533, 7);
    AutoPtr<dng_image> direct, later;
    bayer::demosaicWithSdk(*z, *neg, direct, *m, 2);
    // The prepare step allocates the output at once, with the bounds a direct run gives, and
    // returns the work as a callable to run later.
    std::function<void()> run = bayer::prepareDemosaicWithSdk(*z, *neg, later, *m, 2);
    ASSERT_TRUE(later && later->Bounds() == direct->Bounds());
    // The negative's pattern changes after the prepare, as the writer's negative may.
    dng_mosaic_info other;
    other.fCFAPatternSize = dng_point(2, 2);
    other.fCFAPattern[0][0] = 1;
    other.fCFAPattern[0][1] = 0;
    other.fCFAPattern[1][0] = 2;
    other.fCFAPattern[1][1] = 1;
    neg->SetMosaicInfo(other);
    // Run on a new thread after the pattern change, it must still give the RGGB result. So the
    // prepare has to capture the pattern rather than reread the negative.
    std::thread([&] { run(); }).join();
    EXPECT_TRUE(sameSamples(*direct, *later));
}

namespace {

// One parameter set: a 2 × 2 pattern of colour indices, the number of colour planes, and the
// mosaic size, which may be odd.
struct HalvingCase {
    const char* name;
    uint8 pattern[2][2];
    uint32 colourPlanes;
    uint32 height, width;
};

class FastInterpolateHalving : public ::testing::TestWithParam<HalvingCase> {};

} // namespace

// Every block inside the mosaic is the rounded mean of its samples of each colour, whatever the
// phase, an odd size or a site of a fourth colour (which no plane takes).
TEST_P(FastInterpolateHalving, InsideBlocksAreTheRoundedMeanOfEachColour)
{
    const HalvingCase tc = GetParam();
    auto z = makeRun(3);
    dng_mosaic_info info;
    info.fCFAPatternSize = dng_point(2, 2);
    info.fColorPlanes = tc.colourPlanes;
    // Plane colours are the identity, so the values in pattern index the output planes directly,
    // and index 3 names a colour that none of the three output planes takes.
    for (uint32 p = 0; p < 4; ++p) info.fCFAPlaneColor[p] = (uint8)p;
    for (int32 r = 0; r < 2; ++r)
        for (int32 c = 0; c < 2; ++c) info.fCFAPattern[r][c] = tc.pattern[r][c];
    AutoPtr<dng_image> m = randomMosaic(*z, tc.height, tc.width, 7);
    // The output is exactly the halved size, leaving out an odd last row or column.
    AutoPtr<dng_image> out = makeImage(*z, tc.height / 2, tc.width / 2, 3);
    InterpolateFast(*z->host, info, *m, *out, dng_point(2, 2));
    for (int32 R = 0; R < (int32)tc.height / 2; ++R)
        for (int32 C = 0; C < (int32)tc.width / 2; ++C) {
            // Four slots, so a colour-3 site can be summed without being checked.
            uint32 sum[4] = {}, count[4] = {};
            for (int32 r = 2 * R; r < 2 * R + 2; ++r)
                for (int32 c = 2 * C; c < 2 * C + 2; ++c) {
                    const uint8 colour = tc.pattern[r & 1][c & 1];
                    sum[colour] += px(*m, r, c);
                    ++count[colour];
                }
            // Every listed pattern has one site each of colours 0, 1 and 2, so no count is zero.
            // (sum + count / 2) / count rounds a half up: greens of 7 and 8 give 8.
            for (uint32 p = 0; p < 3; ++p)
                ASSERT_EQ(px(*out, R, C, p), (uint16)((sum[p] + count[p] / 2) / count[p]))
                    << "block " << R << ", " << C << ", plane " << p;
        }
}

// Five phases and sizes; the last lambda turns each name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Patterns, FastInterpolateHalving,
    ::testing::Values(HalvingCase{"Rggb", {{0, 1}, {1, 2}}, 3, 10, 14}, HalvingCase{"Grbg", {{1, 0}, {2, 1}}, 3, 11, 15},
                      HalvingCase{"Bggr", {{2, 1}, {1, 0}}, 3, 9, 33}, HalvingCase{"Gbrg", {{1, 2}, {0, 1}}, 3, 40, 7},
                      HalvingCase{"FourthColourSite", {{0, 1}, {3, 2}}, 4, 13, 17}),
    [](const ::testing::TestParamInfo<HalvingCase>& info) { return std::string(info.param.name); });

// A float mosaic (the float output's, scaled to 16 bits on the way) halves like a 16-bit one:
// each block is the rounded mean of its samples after the scale, the offset, the clamp to
// 0..65535 and the rounding (an odd size leaves the last row and column out).
TEST(FastInterpolate, FloatMosaicHalvesToTheMeanOfItsSixteenBitSamples)
{
    auto z = makeRun(3);
    AutoPtr<dng_negative> neg = rggbNegative();
    const uint32 h = 13, w = 17;
    AutoPtr<dng_image> m = makeImage(*z, h, w, 1, ttFloat);
    std::mt19937 gen(5);
    // The range reaches past both ends of 0..1, so after scaling some samples clamp to 0 and some
    // to 65535.
    std::uniform_real_distribution<float> d(-0.05f, 1.1f);
    for (int32 r = 0; r < (int32)h; ++r)
        for (int32 c = 0; c < (int32)w; ++c) *m->Buffer().DirtyPixel_real32(r, c) = d(gen);
    // Exactly half way between two 16-bit values after the scale and offset: rounds up.
    *m->Buffer().DirtyPixel_real32(2, 2) = 0.5f / 65535.0f;
    const real32 scale = 65535.0f, offset = 512.0f;
    // The reference conversion for float input: scale, add the offset, clamp to 0..65535, then
    // round by adding 0.5 and truncating.
    auto sixteen = [&](int32 r, int32 c) {
        const real32 v = *m->Buffer().ConstPixel_real32(r, c) * scale + offset;
        return v <= 0.0f ? 0u : v >= 65535.0f ? 65535u
                                              : (uint32)(v + 0.5f);
    };
    // 0.5 / 65535 × 65535 = 0.5, plus 512 gives 512.5, and adding 0.5 before truncating gives 513.
    EXPECT_EQ(sixteen(2, 2), 513u);
    dng_mosaic_info info;
    info.fCFAPatternSize = dng_point(2, 2);
    info.fCFAPattern[0][0] = 0;
    info.fCFAPattern[0][1] = 1;
    info.fCFAPattern[1][0] = 1;
    info.fCFAPattern[1][1] = 2;
    AutoPtr<dng_image> out = makeImage(*z, h / 2, w / 2, 3);
    // The scale and offset are passed in, and the expectations require them to be applied to every
    // float sample before averaging.
    InterpolateFast(*z->host, info, *m, *out, dng_point(2, 2), scale, offset);
    for (int32 R = 0; R < (int32)h / 2; ++R)
        for (int32 C = 0; C < (int32)w / 2; ++C) {
            uint32 sum[3] = {}, count[3] = {};
            for (int32 r = 2 * R; r < 2 * R + 2; ++r)
                for (int32 c = 2 * C; c < 2 * C + 2; ++c) {
                    const uint8 colour = info.fCFAPattern[r & 1][c & 1];
                    sum[colour] += sixteen(r, c);
                    ++count[colour];
                }
            for (uint32 p = 0; p < 3; ++p)
                ASSERT_EQ(px(*out, R, C, p), (uint16)((sum[p] + count[p] / 2) / count[p]))
                    << "block " << R << ", " << C << ", plane " << p;
        }
}
