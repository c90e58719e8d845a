/*
 * Tests the accumulation functions that add, set, take the maximum or minimum of, and divide float
 * stacking images by scaled source images, with optional masks and frame offsets. Each test builds
 * small images with makeImage and fill, runs the call through a Zaffrel context with a chosen
 * thread count, and checks samples against the rule written in the test. That rule is v = (x -
 * black) * scale, with 16-bit sources read in units of 1/65535 and masks used as weights. Other
 * tests cover the errors and their printed messages, the timing labels, independence from thread
 * count, and the fast paths. Those fast paths are full or run masks, constant divisors and direct
 * 16-bit output, and each must give the general path's bytes exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "analysis/alignment_offsets.h"
#include "imageops/image_geometry.h"
#include "imageops/pixel_ops.h"
#include "stacking/accumulation.h"
#include "stacking_fixtures.h"

using namespace stacking_test;

namespace {

// Builds a context with a thread count and the timing flag. With timing on, each job prints a line
// ending in "ms: " plus its label, which the label tests read from stdout.
ZaffrelCtx options(int32 threads, bool timing = false)
{
    ZaffrelCtx o;
    o.threads = threads;
    o.timing = timing;
    return o;
}

// A float image filled with one value.
AutoPtr<dng_image> constant(Zaffrel& z, uint32 rows, uint32 cols, uint32 planes, float v)
{
    auto img = makeImage(z, rows, cols, planes, ttFloat);
    img->SetConstant_real32(v);
    return img;
}

} // namespace

// splitOffset puts the negated negative parts of the offset into the first point and the positive
// parts into the second, so both end up non-negative. For example, (-3, 5) gives first (3, 0) and
// second (0, 5).
TEST(SplitOffset, StartsOfTheOverlap)
{
    struct Case {
        dng_point offset, first, second;
    };
    const int32 kMin = std::numeric_limits<int32>::min(), kMax = std::numeric_limits<int32>::max();
    // The last case checks the int32 extremes. A vertical offset of the most negative int32 comes
    // out as the largest int32 in the first point instead of overflowing.
    for (const Case& c : {Case{{0, 0}, {0, 0}, {0, 0}}, Case{{-3, 5}, {3, 0}, {0, 5}}, Case{{7, -2}, {0, 2}, {7, 0}},
                          Case{{kMin, kMax}, {kMax, 0}, {0, kMax}}}) {
        // Starting both points at 99 proves that every component is written, including the zeros.
        dng_point first(99, 99), second(99, 99);
        alignment::splitOffset(first, second, c.offset);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(second, c.second);
    }
}

// One sample through each operation: destination before, source sample, scale, black, result.
TEST(Accumulation, PerSampleRules)
{
    ZaffrelCtx o = options(2);
    Zaffrel z(o);
    using Op = std::function<void(dng_image&, const dng_image&, float, uint16)>;
    const Op add = [&](dng_image& d, const dng_image& s, float k, uint16 b) {
        accumulation::addScaled(z, d, s, k, nullptr, dng_point(), b);
    };
    const Op set = [&](dng_image& d, const dng_image& s, float k, uint16 b) {
        accumulation::setScaled(z, d, s, k, nullptr, dng_point(), b);
    };
    const Op max = [&](dng_image& d, const dng_image& s, float k, uint16 b) {
        accumulation::accumulateMaximum(z, d, s, k, dng_point(), b);
    };
    const Op min = [&](dng_image& d, const dng_image& s, float k, uint16 b) {
        accumulation::accumulateMinimum(z, d, s, k, dng_point(), b);
    };
    const Op norm = [&](dng_image& d, const dng_image& s, float, uint16) { accumulation::normalizeImage(z, d, s); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // k is one 16-bit unit. A 16-bit source sample x is read as x / 65535 before black is
    // subtracted and scale applied.
    const float k = 1.0f / 65535.0f;
    struct Case {
        const char* what;
        const Op* op;
        uint32 srcType;
        float before, x, scale;
        uint16 black;
        float expected;
    };
    // Worked case two: (3072 - 1024) * 2 / 65535 = 4096 / 65535, and the nearest float is 65537 /
    // 1048576. For a float source, black stays in float units: 0.5 * 2 - 100 * 2 = -199. min keeps
    // 1.0 over 40000 * 2 / 65535, which is about 1.22. Division by 0 or -0 gives 0 rather than an
    // infinity or NaN.
    const Case cases[] = {
        {"u16 full scale is exactly 1", &add, ttShort, 0.0f, 65535, 1.0f, 0, 1.0f},
        {"scale 2, black 1024, 3072", &add, ttShort, 0.0f, 3072, 2.0f, 1024, 65537.0f / 1048576.0f},
        {"add accumulates", &add, ttFloat, 0.25f, 0.5f, 2.0f, 0, 1.25f},
        {"float black in float units", &add, ttFloat, 0.0f, 0.5f, 2.0f, 100, 0.5f * 2.0f - 100.0f * 2.0f},
        {"set replaces", &set, ttFloat, 7.0f, 0.5f, 3.0f, 0, 1.5f},
        {"set with black", &set, ttShort, 7.0f, 2048, 1.0f, 1024, 2048 * k - 1024 * k},
        {"max takes larger", &max, ttShort, -1.0f, 40000, 1.0f, 0, 40000 * k},
        {"max keeps larger", &max, ttFloat, 0.75f, 0.5f, 1.0f, 0, 0.75f},
        {"max NaN value never wins", &max, ttFloat, 0.75f, nan, 1.0f, 0, 0.75f},
        {"min keeps 1.0 over 1.22", &min, ttShort, 1.0f, 40000, 2.0f, 0, 1.0f},
        {"min takes 0.61", &min, ttShort, 1.0f, 20000, 2.0f, 0, 20000 * (2.0f * k)},
        {"min below black is negative", &min, ttShort, 1.0f, 512, 1.0f, 1024, 512 * k - 1024 * k},
        {"normalize by 0.5 doubles", &norm, ttFloat, 0.3f, 0.5f, 1.0f, 0, 0.6f},
        {"normalize by 0 gives 0", &norm, ttFloat, 0.3f, 0.0f, 1.0f, 0, 0.0f},
        {"normalize by -0 gives 0", &norm, ttFloat, 0.3f, -0.0f, 1.0f, 0, 0.0f},
        {"normalize by u16 32768", &norm, ttShort, 0.5f, 32768, 1.0f, 0, 0.5f / (32768 * k)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto dst = constant(z, 2, 3, 1, c.before);
        auto src = makeImage(z, 2, 3, 1, c.srcType);
        // Every site of the 2 by 3 source gets the same value, so every destination sample must
        // equal the expected result.
        fill(*src, [&](int32, int32, uint32) { return c.x; });
        (*c.op)(*dst, *src, c.scale, c.black);
        for (int32 r = 0; r < 2; ++r)
            for (int32 col = 0; col < 3; ++col) EXPECT_FLOAT_EQ(fsample(*dst, r, col, 0), c.expected);
    }
    // Exact results where the rule is exact.
    auto dst = constant(z, 1, 1, 1, 0.0f);
    auto src = makeImage(z, 1, 1, 1, ttShort);
    fill(*src, [](int32, int32, uint32) { return 3072; });
    accumulation::addScaled(z, *dst, *src, 2.0f, nullptr, dng_point(), 1024);
    // EXPECT_EQ rather than FLOAT_EQ: this path must give exactly the correctly rounded float, not
    // merely a close one.
    EXPECT_EQ(fsample(*dst, 0, 0, 0), 65537.0f / 1048576.0f);
}

// NaN is sticky. A NaN already in the accumulator survives both maximum and minimum against 0.5,
// and dividing by a NaN weight gives NaN, unlike a zero weight, which gives 0.
TEST(Accumulation, NanAccumulatorAndNormalizeByNan)
{
    ZaffrelCtx o = options(2);
    Zaffrel z(o);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto acc = constant(z, 1, 2, 1, nan);
    auto src = constant(z, 1, 2, 1, 0.5f);
    accumulation::accumulateMaximum(z, *acc, *src, 1.0f, dng_point(), 0);
    EXPECT_TRUE(std::isnan(fsample(*acc, 0, 0, 0)));
    accumulation::accumulateMinimum(z, *acc, *src, 1.0f, dng_point(), 0);
    EXPECT_TRUE(std::isnan(fsample(*acc, 0, 1, 0)));
    auto d = constant(z, 1, 2, 1, 0.5f);
    auto nans = constant(z, 1, 2, 1, nan);
    accumulation::normalizeImage(z, *d, *nans);
    EXPECT_TRUE(std::isnan(fsample(*d, 0, 0, 0)));
}

TEST(Accumulation, NormalizeImageByItself)
{
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    auto w = makeImage(z, 5, 7, 3, ttFloat);
    // About a third of the samples are 0. The rest are positive products that differ from site to
    // site.
    fill(*w, [](int32 r, int32 c, uint32 p) { return (r + c + p) % 3 == 0 ? 0.0 : 0.1 * (r + 1) * (c + 2); });
    auto before = AutoPtr<dng_image>(w->Clone());
    // Numerator and divisor are the same image. Non-zero samples must become exactly 1 and zero
    // samples stay 0 under the zero-divisor rule, which holds only if each divisor sample is read
    // before it is overwritten.
    accumulation::normalizeImage(z, *w, *w);
    for (int32 r = 0; r < 5; ++r)
        for (int32 c = 0; c < 7; ++c)
            for (uint32 p = 0; p < 3; ++p)
                EXPECT_EQ(fsample(*w, r, c, p), fsample(*before, r, c, p) == 0.0f ? 0.0f : 1.0f);
}

// Offsets on a 10 x 20 image: inside the overlap destination (r, c) takes source (r + v, c + h),
// outside it keeps its value; offsets at or beyond the size change nothing and succeed.
TEST(Accumulation, OverlapWithOffsets)
{
    ZaffrelCtx o = options(4);
    Zaffrel z(o);
    const int32 H = 10, W = 20;
    auto src = makeImage(z, H, W, 1, ttFloat);
    fill(*src, [](int32 r, int32 c, uint32) { return r * 100 + c; });
    const int32 kMin = std::numeric_limits<int32>::min();
    // The offsets include exactly the image size, one beyond it and the most negative int32 on
    // either axis. None of these overlaps the image, so all must succeed and leave the destination
    // untouched. (9, 19) overlaps in one pixel, where destination (0, 0) takes source (9, 19).
    for (const dng_point off : {dng_point(0, 0), dng_point(2, -4), dng_point(-3, 5), dng_point(0, W), dng_point(0, -W),
                                dng_point(H, 0), dng_point(H + 7, 0), dng_point(0, -W - 1), dng_point(kMin, 0),
                                dng_point(0, kMin), dng_point(9, 19)}) {
        for (bool useSet : {false, true}) {
            SCOPED_TRACE(testing::Message() << "offset " << off.v << "," << off.h << (useSet ? " set" : " add"));
            auto dst = constant(z, H, W, 1, -5.0f);
            if (useSet) accumulation::setScaled(z, *dst, *src, 1.0f, nullptr, off);
            else accumulation::addScaled(z, *dst, *src, 1.0f, nullptr, off, 0);
            for (int32 r = 0; r < H; ++r)
                for (int32 c = 0; c < W; ++c) {
                    // The reference position is computed in int64 so that r plus the most negative
                    // int32 cannot overflow.
                    const int64 sr = (int64)r + off.v, sc = (int64)c + off.h;
                    const bool inside = sr >= 0 && sr < H && sc >= 0 && sc < W;
                    const float x = inside ? (float)(sr * 100 + sc) : 0.0f;
                    // Outside the overlap the destination keeps its -5. Inside, set writes the
                    // source value and add adds it to -5.
                    const float expected = !inside ? -5.0f : (useSet ? x : x + -5.0f);
                    ASSERT_EQ(fsample(*dst, r, c, 0), expected) << r << "," << c;
                }
        }
    }
}

// Every plane combination and pixel type of the scaled operations against the written rule,
// with a mask and an offset: v = x * S - B, times m (m / 65535 for a 16-bit mask).
struct PlaneCase {
    // Plane counts are 1 or 3, and a mask plane count of 0 means no mask. The types are ttShort or
    // ttFloat.
    uint32 dstPlanes, srcPlanes, maskPlanes, srcType, maskType;
};

class AccumulationPlanes : public testing::TestWithParam<PlaneCase> {};

TEST_P(AccumulationPlanes, MatchesTheRule)
{
    const PlaneCase pc = GetParam();
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    const int32 H = 9, W = 11;
    const dng_point off(-2, 3);
    const float scale = 1.5f;
    // Black is subtracted only from 16-bit sources here; float sources are tested with black 0.
    const uint16 black = pc.srcType == ttShort ? 300 : 0;
    auto src = makeImage(z, H, W, pc.srcPlanes, pc.srcType);
    fill(*src, [&](int32 r, int32 c, uint32 p) {
        return pc.srcType == ttShort ? (double)((r * 7919 + c * 104729 + p * 31) % 60000)
                                     : 0.01 * (r * 13 + c * 7 + p * 3);
    });
    AutoPtr<dng_image> mask;
    if (pc.maskPlanes) {
        mask = makeImage(z, H, W, pc.maskPlanes, pc.maskType);
        fill(*mask, [&](int32 r, int32 c, uint32 p) {
            // Mask weights step through 0, 0.25, 0.5, 0.75 and 1. A 16-bit mask stores them
            // multiplied by 65535.
            const double w = ((r + 2 * c + 5 * p) % 5) / 4.0; // 0, 0.25, ... 1
            return pc.maskType == ttShort ? w * 65535.0 : w;
        });
    }
    for (bool useSet : {false, true}) {
        SCOPED_TRACE(useSet ? "setScaled" : "addScaled");
        auto dst = constant(z, H, W, pc.dstPlanes, 0.125f);
        if (useSet) accumulation::setScaled(z, *dst, *src, scale, mask.Get(), off, black);
        else accumulation::addScaled(z, *dst, *src, scale, mask.Get(), off, black);
        for (int32 r = 0; r < H; ++r)
            for (int32 c = 0; c < W; ++c)
                for (uint32 p = 0; p < pc.dstPlanes; ++p) {
                    // With offset (-2, 3), destination (r, c) reads source (r - 2, c + 3). The
                    // mask is read at that same source position, not at the destination's.
                    const int32 sr = r + off.v, sc = c + off.h;
                    double expected = 0.125;
                    if (sr >= 0 && sr < H && sc >= 0 && sc < W) {
                        // A one-plane source feeds every destination plane.
                        const uint32 sp = pc.srcPlanes == 3 ? p : 0;
                        const double unit = pc.srcType == ttShort ? 1.0 / 65535.0 : 1.0;
                        double v = (sample(*src, sr, sc, sp) - black) * scale * unit;
                        if (pc.maskPlanes) {
                            // A three-plane mask is read plane by plane only when the destination
                            // also has three planes. Otherwise its plane 0 weights every
                            // destination plane.
                            const uint32 mp = pc.maskPlanes == 3 && pc.dstPlanes == 3 ? p : 0;
                            v *= sample(*mask, sr, sc, mp) / (pc.maskType == ttShort ? 65535.0 : 1.0);
                        }
                        expected = useSet ? v : v + 0.125;
                    }
                    // The tolerance is relative, 2e-6 of the expected value, but never less than
                    // 2e-6 absolute, to allow for float rounding in the code under test.
                    ASSERT_NEAR(fsample(*dst, r, c, p), expected, 2e-6 * std::max(1.0, std::fabs(expected)))
                        << r << "," << c << "," << p;
                }
    }
}

// Each one-plane destination with a three-plane source is left out; those combinations are
// refused, as the error test shows. A missing mask keeps only the ttShort mask type so no case
// repeats. That leaves three plane pairs times ten mask and type choices, 30 cases.
std::vector<PlaneCase> planeCases()
{
    std::vector<PlaneCase> v;
    for (uint32 d : {1u, 3u})
        for (uint32 s : {1u, 3u}) {
            if (d == 1 && s == 3) continue;
            for (uint32 m : {0u, 1u, 3u})
                for (uint32 st : {(uint32)ttShort, (uint32)ttFloat})
                    for (uint32 mt : {(uint32)ttShort, (uint32)ttFloat}) {
                        if (m == 0 && mt == ttFloat) continue;
                        v.push_back({d, s, m, st, mt});
                    }
        }
    return v;
}

// Names read like 3d1s3mu16f32. The mask type suffix is dropped when there is no mask.
INSTANTIATE_TEST_SUITE_P(AllCombinations, AccumulationPlanes, testing::ValuesIn(planeCases()),
                         [](const testing::TestParamInfo<PlaneCase>& i) {
                             const PlaneCase& p = i.param;
                             return std::to_string(p.dstPlanes) + "d" + std::to_string(p.srcPlanes) + "s" +
                                    std::to_string(p.maskPlanes) + "m" + (p.srcType == ttShort ? "u16" : "f32") +
                                    (p.maskPlanes ? (p.maskType == ttShort ? "u16" : "f32") : "");
                         });

TEST(Accumulation, ExtremesAndNormalizeAcrossPlanes)
{
    ZaffrelCtx o = options(2);
    Zaffrel z(o);
    // A 3-plane destination with a 1-plane source: the same value in all three planes.
    auto acc = constant(z, 4, 20, 3, -1.0f);
    auto src = makeImage(z, 4, 20, 1, ttShort);
    fill(*src, [](int32 r, int32 c, uint32) { return 1000 * r + c; });
    // With offset (0, 3), column c reads source column c + 3. Columns 17 to 19 have no source and
    // keep -1, and row 2 gives (2000 + c + 3) / 65535 in all three planes.
    accumulation::accumulateMaximum(z, *acc, *src, 1.0f, dng_point(0, 3), 0);
    for (int32 c = 0; c < 20; ++c)
        for (uint32 p = 0; p < 3; ++p)
            EXPECT_EQ(fsample(*acc, 2, c, p), c < 17 ? (float)(2000 + c + 3) * (1.0f / 65535.0f) : -1.0f);
    auto div = constant(z, 4, 20, 1, 0.5f);
    auto num = constant(z, 4, 20, 3, 0.25f);
    // A one-plane divisor divides each of the three planes: 0.25 / 0.5 = 0.5.
    accumulation::normalizeImage(z, *num, *div);
    for (uint32 p = 0; p < 3; ++p) EXPECT_EQ(fsample(*num, 1, 1, p), 0.5f);
}

// A mask chooses the samples an extreme takes in, unweighted: a mask sample of 0 (a bracket's
// clipped sample) leaves the destination as it is, any weight above 0 lets the full value in.
TEST(Accumulation, MaskedExtremesTakeInOnlyTheKeptSamples)
{
    ZaffrelCtx o = options(2);
    Zaffrel z(o);
    auto src = makeImage(z, 2, 6, 1, ttShort);
    fill(*src, [](int32, int32 c, uint32) { return 1000.0 * (c + 1); });
    for (uint32 maskType : {(uint32)ttShort, (uint32)ttFloat}) {
        SCOPED_TRACE(maskType);
        auto mask = makeImage(z, 2, 6, 1, maskType);
        // The 0.25 weight still lets the full value in, as the check below expects. Extremes use
        // the mask only to choose samples, not to weight them.
        const double keep[6] = {0, 1, 0, 0.25, 1, 0};
        fill(*mask, [&](int32, int32 c, uint32) { return maskType == ttShort ? keep[c] * 65535 : keep[c]; });
        auto max = constant(z, 2, 6, 1, -1.0f);
        auto min = constant(z, 2, 6, 1, 1.0f);
        accumulation::accumulateMaximum(z, *max, *src, 2.0f, dng_point(), 0, mask.Get());
        accumulation::accumulateMinimum(z, *min, *src, 2.0f, dng_point(), 0, mask.Get());
        for (int32 c = 0; c < 6; ++c) {
            // For example, column 0 gives 1000 * 2 / 65535.
            const float v = (float)(1000 * (c + 1)) * (2.0f * (1.0f / 65535.0f));
            EXPECT_FLOAT_EQ(fsample(*max, 1, c, 0), keep[c] > 0 ? v : -1.0f) << c;
            EXPECT_FLOAT_EQ(fsample(*min, 1, c, 0), keep[c] > 0 ? v : 1.0f) << c;
        }
    }
}

TEST(Accumulation, ErrorsLeaveTheDestinationUnchanged)
{
    ZaffrelCtx o = options(2);
    Zaffrel z(o);
    auto f1 = constant(z, 4, 6, 1, 0.5f);
    auto f3 = constant(z, 4, 6, 3, 0.5f);
    auto f2 = constant(z, 4, 6, 2, 0.5f);
    auto f4 = constant(z, 4, 6, 4, 0.5f);
    auto u16 = makeImage(z, 4, 6, 1, ttShort);
    u16->SetConstant(100);
    auto u16x3 = makeImage(z, 4, 6, 3, ttShort);
    u16x3->SetConstant(100);
    auto bytes = makeImage(z, 4, 6, 1, ttByte);
    bytes->SetConstant(1);
    auto small = constant(z, 3, 6, 1, 0.5f);
    auto smallMask = constant(z, 4, 5, 1, 1.0f);
    const dng_point zero;
    struct Case {
        const char* message;
        int32 code;
        dng_image* dst;
        std::function<void(dng_image&)> call;
    };
    // Each case names the destination to leave alone and a call that must fail. Code 100001 goes
    // with the unsupported plane counts and types; 100000 goes with mismatched sizes, plane
    // counts, and a mask that misses the read area. The small image is one row short while the
    // offset is only (1, 0). The smallMask, one column short with no offset, cannot cover the
    // source.
    const Case cases[] = {
        {"Accumulating unsupported number of planes", 100001, f4.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *f4, 1, nullptr, zero, 0); }},
        {"Accumulating unsupported number of planes", 100001, f1.Get(),
         [&](dng_image& d) { accumulation::accumulateMaximum(z, d, *f2, 1, zero, 0); }},
        {"Accumulating unsupported mask type", 100001, f1.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *bytes, 1, f2.Get(), zero, 0); }},
        {"Accumulating unsupported pixel type", 100001, f1.Get(),
         [&](dng_image& d) { accumulation::setScaled(z, d, *bytes, 1, nullptr, zero); }},
        {"Accumulating unsupported pixel type", 100001, f1.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *f1, 1, bytes.Get(), zero, 0); }},
        {"Accumulating unsupported pixel type", 100001, f1.Get(),
         [&](dng_image& d) { accumulation::accumulateMinimum(z, d, *bytes, 1, zero, 0); }},
        {"Accumulating invalid dest pixel type (must be float)", 100000, u16.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *f1, 1, nullptr, zero, 0); }},
        {"Accumulating invalid dest pixel type (must be float)", 100000, u16.Get(),
         [&](dng_image& d) { accumulation::setScaled(z, d, *u16x3, 1, nullptr, zero); }},
        {"Accumulating different sized images", 100000, f1.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *small, 1, nullptr, dng_point(1, 0), 0); }},
        {"Accumulating images with different plane counts", 100000, f1.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *f3, 1, nullptr, zero, 0); }},
        {"Accumulating images with different plane counts", 100000, f1.Get(),
         [&](dng_image& d) { accumulation::normalizeImage(z, d, *u16x3); }},
        {"Accumulating mask does not cover the source", 100000, f1.Get(),
         [&](dng_image& d) { accumulation::addScaled(z, d, *u16, 1, smallMask.Get(), zero, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        AutoPtr<dng_image> before(c.dst->Clone());
        std::string printed;
        EXPECT_EQ(errorOf([&] { c.call(*c.dst); }, &printed), c.code);
        // The printed kind follows the code: 100001 prints as Not yet implemented and 100000 as
        // Unknown error, each followed by the message in parentheses.
        const char* kind = c.code == 100001 ? "Not yet implemented" : "Unknown error";
        EXPECT_EQ(printed, std::string("*** Error: ") + kind + " (" + c.message + ") ***\n");
        // Comparing bytes with the clone shows every check runs before the first write, for every
        // case.
        EXPECT_TRUE(sameBytes(*before, *c.dst));
    }
}

// A mask that covers only the part that is read is enough.
TEST(Accumulation, MaskCoveringTheReadAreaIsAccepted)
{
    ZaffrelCtx o = options(2);
    Zaffrel z(o);
    auto dst = constant(z, 4, 6, 1, 0.0f);
    auto src = constant(z, 4, 6, 1, 0.5f);
    auto mask = constant(z, 4, 5, 1, 1.0f);
    // With offset (0, -1), destination column c reads source and mask column c - 1. A 5-column
    // mask covers what is read, and column 0 has no overlap, so it stays 0. Destination (3, 5)
    // reads mask (3, 4) = 1 and gets 0.5.
    accumulation::addScaled(z, *dst, *src, 1.0f, mask.Get(), dng_point(0, -1), 0);
    EXPECT_EQ(fsample(*dst, 0, 0, 0), 0.0f);
    EXPECT_EQ(fsample(*dst, 3, 5, 0), 0.5f);
}

TEST(Accumulation, JobLabels)
{
    ZaffrelCtx o = options(2, true);
    Zaffrel z(o);
    auto d3 = constant(z, 3, 4, 3, 0.0f);
    auto d1 = constant(z, 3, 4, 1, 0.0f);
    auto s1u = makeImage(z, 3, 4, 1, ttShort);
    s1u->SetConstant(7);
    auto s3u = makeImage(z, 3, 4, 3, ttShort);
    s3u->SetConstant(7);
    auto m3f = constant(z, 3, 4, 3, 1.0f);
    auto m1f = constant(z, 3, 4, 1, 1.0f);
    auto s3f = constant(z, 3, 4, 3, 1.0f);
    struct Case {
        const char* label;
        std::function<void()> call;
    };
    // A label lists destination, source and mask plane counts, then the source and mask types. The
    // mask parts are absent for calls without a mask, including maximum, minimum and normalize.
    const Case cases[] = {
        {"accumulate:addScaled(3d,1s,3m,u16,f32)", [&] { accumulation::addScaled(z, *d3, *s1u, 1, m3f.Get(), {}, 0); }},
        {"accumulate:addScaled(3d,3s,1m,u16,f32)", [&] { accumulation::addScaled(z, *d3, *s3u, 1, m1f.Get(), {}, 0); }},
        {"accumulate:setScaled(1d,1s,1m,f32,f32)", [&] { accumulation::setScaled(z, *d1, *m1f, 1, m1f.Get(), {}); }},
        {"accumulate:addScaled(1d,1s,u16)", [&] { accumulation::addScaled(z, *d1, *s1u, 1, nullptr, {}, 0); }},
        {"accumulate:maximum(3d,3s,u16)", [&] { accumulation::accumulateMaximum(z, *d3, *s3u, 1, {}, 0); }},
        {"accumulate:minimum(1d,1s,u16)", [&] { accumulation::accumulateMinimum(z, *d1, *s1u, 1, {}, 0); }},
        {"accumulate:normalize(3d,3s,f32)", [&] { accumulation::normalizeImage(z, *d3, *s3f); }},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        c.call();
        const std::string out = testing::internal::GetCapturedStdout();
        // The label must end a line preceded by "ms: ", which the timing flag set above makes the
        // job print.
        EXPECT_NE(out.find(std::string("ms: ") + c.label + "\n"), std::string::npos) << out;
    }
}

// The result does not depend on how the rows are cut into slices.
TEST(Accumulation, SameResultOnOneAndEightThreads)
{
    // Each run rebuilds the same inputs from seed 7. Odd sizes, three calls and offsets of both
    // signs make the row slicing differ between 1 and 8 threads, yet the bytes must match.
    auto run = [](int32 threads) {
        ZaffrelCtx o = options(threads);
        Zaffrel z(o);
        std::mt19937 rng(7);
        auto src = makeImage(z, 203, 157, 3, ttShort);
        fill(*src, [&](int32, int32, uint32) { return rng() % 65536; });
        auto mask = makeImage(z, 203, 157, 1, ttFloat);
        fill(*mask, [&](int32, int32, uint32) { return (rng() % 1000) / 999.0; });
        auto acc = constant(z, 203, 157, 3, 0.0f);
        for (int i = 0; i < 3; ++i)
            accumulation::addScaled(z, *acc, *src, 1.0f + 0.37f * i, mask.Get(), dng_point(i - 1, 2 - i), 512);
        return AutoPtr<dng_image>(acc->Clone());
    };
    auto one = run(1);
    auto eight = run(8);
    EXPECT_TRUE(sameBytes(*one, *eight));
}

// A mask of full weight given by its geometry alone adds exactly what a stored 16-bit mask of
// 65535 adds, and the mask itself adds into the weights what the stored one adds.
TEST(Accumulation, FullWeightMaskWithoutAnImage)
{
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    const int32 H = 9, W = 13;
    struct Case {
        uint32 dstPlanes, srcPlanes, srcType;
        dng_point offset;
    };
    // The last case's offset (0, -12) on a 13-column image leaves an overlap of one column.
    const Case cases[] = {{1, 1, ttShort, {0, 0}}, {1, 1, ttFloat, {2, -3}}, {3, 3, ttShort, {-1, 4}},
                          {3, 1, ttShort, {3, 0}}, {3, 3, ttFloat, {0, -12}}};
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.dstPlanes << "d " << t.srcPlanes << "s type " << t.srcType);
        auto src = makeImage(z, H, W, t.srcPlanes, t.srcType);
        fill(*src, [&](int32 r, int32 c, uint32 p) {
            return t.srcType == ttFloat ? 0.37 * r - 0.11 * c + p : 1000.0 + 977.0 * r + 313.0 * c + 29.0 * p;
        });
        auto mask = makeImage(z, H, W, t.srcPlanes, ttShort);
        mask->SetConstant(65535);
        auto start = [&] {
            auto d = makeImage(z, H, W, t.dstPlanes, ttFloat);
            fill(*d, [](int32 r, int32 c, uint32 p) { return 0.001 * (r * 7 + c * 3 + p); });
            return d;
        };
        auto stored = start(), full = start();
        accumulation::addScaled(z, *stored, *src, 0.7318f, mask.Get(), t.offset, 512);
        // addScaledFullMask has no mask image, yet it must give the exact bytes of a stored 16-bit
        // mask of 65535 in every plane.
        accumulation::addScaledFullMask(z, *full, *src, 0.7318f, t.offset, 512);
        EXPECT_TRUE(sameBytes(*stored, *full));
        auto storedWeight = start(), fullWeight = start();
        accumulation::addScaled(z, *storedWeight, *mask, 0.2917f, nullptr, t.offset, 0);
        // addFullMask adds what the full mask itself contributes to the weights: 0.2917 at each
        // overlapping site of each of the given planes, and nothing outside the overlap.
        accumulation::addFullMask(z, *fullWeight, mask->Bounds(), mask->Planes(), 0.2917f, t.offset);
        EXPECT_TRUE(sameBytes(*storedWeight, *fullWeight));
    }
}

// A mask of full weight in one run of columns per row and 0 elsewhere, given by its runs alone,
// adds what the stored one-plane 16-bit mask adds (also with a scale that is not finite, where
// the zeros outside the runs still take part), and adds into the weights what the stored one adds.
TEST(Accumulation, SpanMaskWithoutAnImage)
{
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    const int32 H = 9, W = 13;
    // Empty rows, runs reaching past either edge, a run of the whole row, one of one column.
    const image::ColumnRuns runs = {{0, 0}, {2, 11}, {-4, 5}, {8, 40}, {0, 13}, {6, 7}, {5, 5}, {12, 3}, {1, 12}};
    struct Case {
        uint32 dstPlanes, srcPlanes, srcType;
        dng_point offset;
        float scale;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The infinite scale in the last case matters because infinity times a zero mask weight is NaN
    // under IEEE arithmetic. The run path must therefore still multiply the zero-weight samples
    // outside the runs, within the overlap, to match the stored mask.
    const Case cases[] = {{1, 1, ttShort, {0, 0}, 0.7318f},  {1, 1, ttFloat, {2, -3}, 0.7318f},
                          {3, 3, ttShort, {-1, 4}, 0.7318f}, {3, 1, ttShort, {3, 0}, 1.25f},
                          {3, 3, ttFloat, {0, -12}, 0.5f},  {3, 3, ttShort, {1, 1}, inf}};
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.dstPlanes << "d " << t.srcPlanes << "s type " << t.srcType << " offset "
                                        << t.offset.v << "," << t.offset.h << " scale " << t.scale);
        auto src = makeImage(z, H, W, t.srcPlanes, t.srcType);
        fill(*src, [&](int32 r, int32 c, uint32 p) {
            return t.srcType == ttFloat ? 0.37 * r - 0.11 * c + p : 1000.0 + 977.0 * r + 313.0 * c + 29.0 * p;
        });
        auto mask = makeImage(z, H, W, 1, ttShort);
        // Column c is inside a run when begin <= c < end. So {0, 0}, {5, 5} and {12, 3} are empty
        // rows, {-4, 5} covers columns 0 to 4, {8, 40} covers columns 8 to 12, and {6, 7} covers
        // column 6 alone.
        fill(*mask, [&](int32 r, int32 c, uint32) { return c >= runs[r].begin && c < runs[r].end ? 65535 : 0; });
        auto start = [&] {
            auto d = makeImage(z, H, W, t.dstPlanes, ttFloat);
            fill(*d, [](int32 r, int32 c, uint32 p) { return 0.001 * (r * 7 + c * 3 + p); });
            return d;
        };
        auto stored = start(), spans = start();
        accumulation::addScaled(z, *stored, *src, t.scale, mask.Get(), t.offset, 512);
        accumulation::addScaledSpanMask(z, *spans, *src, t.scale, runs, t.offset, 512);
        EXPECT_TRUE(sameBytes(*stored, *spans));
        auto storedWeight = start(), spanWeight = start();
        // The weight test uses the stored mask itself as the source, with no black, scaled by 0.39
        // of the case's scale.
        accumulation::addScaled(z, *storedWeight, *mask, t.scale * 0.39f, nullptr, t.offset, 0);
        accumulation::addSpanMask(z, *spanWeight, mask->Bounds(), runs, t.scale * 0.39f, t.offset);
        EXPECT_TRUE(sameBytes(*storedWeight, *spanWeight));
    }
    // Runs for another number of rows do not describe the mask.
    auto d = constant(z, H, W, 1, 0.0f);
    auto src = makeImage(z, H, W, 1, ttShort);
    src->SetConstant(7);
    // Runs for 8 rows against a 9-row image do not describe it, so both entry points must refuse
    // them with dng_error_unknown.
    const image::ColumnRuns fewerRows(H - 1);
    EXPECT_EQ(errorOf([&] { accumulation::addScaledSpanMask(z, *d, *src, 1.0f, fewerRows, {}, 0); }), dng_error_unknown);
    EXPECT_EQ(errorOf([&] { accumulation::addSpanMask(z, *d, src->Bounds(), fewerRows, 1.0f, {}); }), dng_error_unknown);
}

TEST(Accumulation, FullWeightJobLabelsNameAStoredMask)
{
    ZaffrelCtx o = options(2, true);
    Zaffrel z(o);
    auto d3 = constant(z, 3, 4, 3, 0.0f);
    auto s3u = makeImage(z, 3, 4, 3, ttShort);
    s3u->SetConstant(7);
    testing::internal::CaptureStdout();
    // The full-mask paths must print labels as if a stored 16-bit mask had been given.
    // addScaledFullMask reports a three-plane u16 mask, and addFullMask reports an addScaled of a
    // one-plane u16 image with no mask.
    accumulation::addScaledFullMask(z, *d3, *s3u, 1, {}, 0);
    accumulation::addFullMask(z, *d3, s3u->Bounds(), 1, 1, {});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ms: accumulate:addScaled(3d,3s,3m,u16,u16)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ms: accumulate:addScaled(3d,1s,u16)\n"), std::string::npos) << out;
}

// Dividing by one weight shared by every pixel gives the bytes of dividing by an image of it,
// signed zeros, NaN, infinities and subnormals included.
TEST(Accumulation, NormalizeByConstantMatchesADivisorImage)
{
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    // The samples cover both signed zeros, a subnormal, a tiny normal value, infinities and NaN.
    // The index (r * 11 + c * 3 + p) % 11 spreads all eleven over the image.
    const float samples[] = {0.0f, -0.0f, 1.0f, -3.5f, 0.1f, 65535.0f, 1e-30f, tiny, inf, -inf, nan};
    for (const uint32 planes : {1u, 3u}) {
        for (const float divisor : {0.0f, -0.0f, 1.0f, 0.125f, 0.3333333f, 3.0f, 7.9e-5f, tiny, inf, nan}) {
            SCOPED_TRACE(testing::Message() << planes << " planes, divisor " << divisor);
            auto start = [&] {
                auto d = makeImage(z, 5, 11, planes, ttFloat);
                fill(*d, [&](int32 r, int32 c, uint32 p) { return samples[(r * 11 + c * 3 + p) % 11]; });
                return d;
            };
            auto byImage = start(), byConstant = start();
            auto divisorImage = constant(z, 5, 11, planes, divisor);
            accumulation::normalizeImage(z, *byImage, *divisorImage);
            accumulation::normalizeByConstant(z, *byConstant, divisor);
            // Bytes, not values, are compared, so the sign of a zero and each NaN pattern must
            // also match between the two paths.
            EXPECT_TRUE(sameBytes(*byImage, *byConstant));
        }
    }
}

// The one-pass division, black and conversion to 16 bits gives the bytes of the three passes it
// replaces: rounding, clamping at both ends, NaN and infinities included.
TEST(Accumulation, NormalizeTo16MatchesTheThreePasses)
{
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 / 65535 and 1.5 / 65535 sit halfway between 16-bit steps and test the rounding. The
    // infinities, negatives and values above 1 test clamping at both ends.
    const float samples[] = {0.0f, -0.0f, 1.0f, -3.5f, 0.1f, 7.0f, 0.5f / 65535.0f, 1.5f / 65535.0f,
                             0.99999f, 2.0f, 1e-30f, inf, -inf, nan, 0.031250f};
    for (const uint32 planes : {1u, 3u}) {
        for (const float divisor : {0.0f, 1.0f, 0.125f, 3.0f, 8.0f, 7.9e-5f, nan}) {
            // A black of 65535 pushes every finite result to the top clamp.
            for (const uint16 black : {uint16(0), uint16(2048), uint16(65535)}) {
                SCOPED_TRACE(testing::Message() << planes << " planes, divisor " << divisor << ", black " << black);
                auto start = [&] {
                    auto d = makeImage(z, 5, 13, planes, ttFloat);
                    fill(*d, [&](int32 r, int32 c, uint32 p) { return samples[(r * 13 + c * 3 + p) % 15]; });
                    return d;
                };
                AutoPtr<dng_image> passes = start(), fused = start();
                // The three passes are: divide by the constant, add black with pixel::add, then
                // convert to 16 bits with cloneImage.
                accumulation::normalizeByConstant(z, *passes, divisor);
                pixel::add(z, *passes, black);
                AutoPtr<dng_image> converted;
                image::cloneImage(z, converted, *passes, ttShort);
                // normalizeByConstantTo16 receives the AutoPtr itself and must leave a ttShort
                // image in it, as the next check requires.
                accumulation::normalizeByConstantTo16(z, fused, divisor, black);
                ASSERT_EQ(fused->PixelType(), (uint32)ttShort);
                EXPECT_TRUE(sameBytes(*converted, *fused));
            }
        }
    }
}

// Where a frame's keep mask withdraws the weight of one of its samples, the reference's sample
// of that colour at the same scene position takes it, with the frame's own share: the merge of
// a frame that is fully a ghost equals the reference, a kept frame adds nothing more, and a
// partial keep splits the weight.
TEST(Accumulation, ReferenceFillsWhereAFrameIsExcluded)
{
    ZaffrelCtx o = options(3);
    Zaffrel z(o);
    const int32 H = 6, W = 8;
    const uint16 black = 100;
    auto reference = makeImage(z, H, W, 3, ttShort);
    fill(*reference, [](int32 r, int32 c, uint32 p) { return 1000 + 100 * r + 10 * c + p; });
    // The frame's own colour at each of its pixels, as a pixel-shift blend mask gives it.
    auto blend = makeImage(z, H, W, 3, ttShort);
    // Each pixel has one plane at 65535 and the others at 0. Plane 0 goes to even row and column,
    // plane 2 to odd row and column, and plane 1 to the other two sites.
    fill(*blend, [](int32 r, int32 c, uint32 p) { return (uint32)((r & 1) + (c & 1)) == p ? 65535 : 0; });
    auto keep = makeImage(z, H, W, 1, ttShort);
    // Keep is 0 in column 5, so the frame is fully excluded there. Column 6 holds 16384, so about
    // three quarters of the weight is withdrawn. Elsewhere keep is 65535, so nothing is withdrawn
    // and the reference adds nothing.
    fill(*keep, [](int32, int32 c, uint32) { return c == 5 ? 0 : (c == 6 ? 16384 : 65535); });
    for (const dng_point off : {dng_point(0, 0), dng_point(1, -2), dng_point(-1, 3)}) {
        SCOPED_TRACE(testing::Message() << "offset " << off.v << "," << off.h);
        auto dst = constant(z, H, W, 3, 0.5f);
        auto weights = constant(z, H, W, 3, 0.25f);
        accumulation::addReferenceWhereExcluded(z, *dst, *weights, *reference, *blend, *keep, off, 2.0f, 0.125f,
                                                black);
        for (int32 r = 0; r < H; ++r)
            for (int32 c = 0; c < W; ++c)
                for (uint32 p = 0; p < 3; ++p) {
                    const int32 fr = r + off.v, fc = c + off.h;
                    double w = 0;
                    if (fr >= 0 && fr < H && fc >= 0 && fc < W)
                        w = sample(*blend, fr, fc, p) / 65535.0 * (1.0 - sample(*keep, fr, fc, 0) / 65535.0);
                    // The reference is read at the destination's own position: (x - 100) / 65535 *
                    // 2. It is added with weight w, and the weights image gains w * 0.125.
                    const double x = (sample(*reference, r, c, p) - black) / 65535.0 * 2.0;
                    ASSERT_NEAR(fsample(*dst, r, c, p), 0.5 + w * x, 1e-6) << r << "," << c << "," << p;
                    ASSERT_NEAR(fsample(*weights, r, c, p), 0.25 + w * 0.125, 1e-6) << r << "," << c << "," << p;
                }
    }
    // A keep mask two columns wider than the frame must be refused with some nonzero error code.
    auto wrong = makeImage(z, H, W + 2, 1, ttShort);
    auto dst = constant(z, H, W, 3, 0.0f);
    auto weights = constant(z, H, W, 3, 0.0f);
    EXPECT_NE(errorOf([&] {
                  accumulation::addReferenceWhereExcluded(z, *dst, *weights, *reference, *blend, *wrong,
                                                          dng_point(0, 0), 1.0f, 1.0f, 0);
              }),
              0);
}
