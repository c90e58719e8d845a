#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include "stacking/accumulation.h"
#include "stacking_fixtures.h"
#include "support/run_program.h"

using namespace stacking_test;
namespace fs = std::filesystem;

namespace {

struct MedianRun {
    explicit MedianRun(int32 threads, int32 slices = 1)
    {
        ZaffrelCtx o;
        o.threads = threads;
        o.slicesPerThread = slices;
        o.outputPath = SdkString((dir.path / "night.DNG").string());
        z = std::make_unique<Zaffrel>(o);
    }
    TempDir dir;
    std::unique_ptr<Zaffrel> z;
};

// Frames f(frame, row, col, plane) put into a store, spilled or in memory as asked.
void buildStore(MedianRun& m, AutoArray<CachedImage>& store, uint32 frames, uint32 rows, uint32 cols, uint32 planes,
                uint32 type, const std::function<double(uint32, int32, int32, uint32)>& f,
                const std::function<bool(uint32)>& spill)
{
    store.Reset(frames);
    for (uint32 j = 0; j < frames; ++j) {
        auto img = makeImage(*m.z, rows, cols, planes, type);
        fill(*img, [&](int32 r, int32 c, uint32 p) { return f(j, r, c, p); });
        store[j].scale = 1.0f;
        if (spill(j)) accumulation::writeMedianScratch(*m.z, store[j], *img, j);
        else store[j].image = std::move(img);
    }
}

AutoPtr<dng_image> median(MedianRun& m, const AutoArray<CachedImage>& store, uint32 rows, uint32 cols, uint32 planes,
                          uint32 type)
{
    auto out = makeImage(*m.z, rows, cols, planes, type);
    out->SetConstant(0x1234);
    accumulation::computeMedian(*m.z, *out, store);
    return out;
}

const auto kSpillAll = [](uint32) { return true; };
const auto kSpillNone = [](uint32) { return false; };
const auto kSpillOdd = [](uint32 j) { return j % 2 == 1; };

} // namespace

// floor(n / 2) of the ascending values: the middle for odd n, the upper middle for even n.
TEST(Median, OddAndEvenCountsFromMemoryAndScratch)
{
    for (uint32 n : {1u, 2u, 3u, 4u, 5u})
        for (uint32 type : {(uint32)ttShort, (uint32)ttFloat})
            for (int mode = 0; mode < 3; ++mode) {
                SCOPED_TRACE(testing::Message() << n << " frames, type " << type << ", mode " << mode);
                MedianRun m(2);
                AutoArray<CachedImage> store;
                // Values differ per frame in an order that changes with the sample.
                auto value = [&](uint32 j, int32 r, int32 c, uint32 p) {
                    const uint32 key = (j * 7 + r * 3 + c * 5 + p) % 11;
                    return type == ttShort ? 1000.0 + 100 * key + j : (1000.0 + 100 * key + j) / 65535.0;
                };
                const std::function<bool(uint32)> spill =
                    mode == 0 ? std::function<bool(uint32)>(kSpillNone)
                              : (mode == 1 ? std::function<bool(uint32)>(kSpillAll) : kSpillOdd);
                buildStore(m, store, n, 5, 4, 3, type, value, spill);
                auto out = median(m, store, 5, 4, 3, type);
                for (int32 r = 0; r < 5; ++r)
                    for (int32 c = 0; c < 4; ++c)
                        for (uint32 p = 0; p < 3; ++p) {
                            std::vector<double> v;
                            for (uint32 j = 0; j < n; ++j) v.push_back(value(j, r, c, p));
                            std::sort(v.begin(), v.end());
                            const double expected = type == ttShort ? v[n / 2] : (double)(float)v[n / 2];
                            ASSERT_NEAR(sample(*out, r, c, p), expected, type == ttShort ? 0.0 : 1e-7);
                        }
            }
}

// Black level removed and scale applied: 16-bit truncates toward zero, float works in units of 1/65535.
TEST(Median, BlackAndScale)
{
    for (bool spill : {false, true}) {
        MedianRun m(2);
        AutoArray<CachedImage> store;
        buildStore(m, store, 1, 2, 3, 1, ttShort, [](uint32, int32 r, int32 c, uint32) { return 1000 + 10 * r + c; },
                   [&](uint32) { return spill; });
        store[0].black = 200;
        store[0].scale = 1.5f;
        auto out = median(m, store, 2, 3, 1, ttShort);
        EXPECT_EQ(sample(*out, 1, 2, 0), std::trunc((1012 - 200) * 1.5));
        AutoArray<CachedImage> fstore;
        buildStore(m, fstore, 1, 2, 3, 1, ttFloat, [](uint32, int32, int32, uint32) { return 0.5; },
                   [&](uint32) { return spill; });
        fstore[0].black = 6553;
        fstore[0].scale = 2.0f;
        auto fout = median(m, fstore, 2, 3, 1, ttFloat);
        EXPECT_FLOAT_EQ(fsample(*fout, 0, 0, 0), (0.5f + 6553.0f / -65535.0f) * 2.0f);
    }
}

// A bracket: frames at 1/4, 1 and 4 times the reference's exposure, each brought to its level by
// its scale. Samples at or above a frame's clip level are left out; where every frame clips, the
// one that reaches highest before clipping (the darkest) gives the value. A demosaiced pixel with
// one clipped channel is left out whole unless -range perchannel asked for channels alone.
TEST(Median, ClippedSamplesOfABracketAreLeftOut)
{
    const float scales[3] = {4.0f, 1.0f, 0.25f};
    const uint32 clip = 60000;
    // Per column, the scene in units of the reference's samples: 1000 (no frame clips), 20000
    // (the brightest clips), 70000 (only the darkest holds it), 300000 (every frame clips).
    const double scene[4] = {1000, 20000, 70000, 300000};
    auto raw = [&](uint32 j, int32, int32 c, uint32) { return std::min(65535.0, scene[c] / scales[j]); };
    struct Case {
        bool spill;
        uint32 planes;
        bool allChannels;
    };
    for (const Case& k : {Case{false, 1, true}, Case{true, 1, true}, Case{true, 3, true}, Case{false, 3, false}}) {
        SCOPED_TRACE(testing::Message() << "spill " << k.spill << ", planes " << k.planes << ", all channels "
                                        << k.allChannels);
        for (uint32 type : {(uint32)ttShort, (uint32)ttFloat}) {
            MedianRun m(2);
            m.z->highlightAllChannels = k.allChannels;
            AutoArray<CachedImage> store;
            buildStore(m, store, 3, 2, 4, k.planes, ttShort, raw, [&](uint32) { return k.spill; });
            for (uint32 j = 0; j < 3; ++j) {
                store[j].scale = scales[j];
                store[j].clippedFrom = clip;
            }
            auto out = makeImage(*m.z, 2, 4, k.planes, type);
            accumulation::computeMedian(*m.z, *out, store);
            const double unit = type == ttShort ? 1.0 : 1.0 / 65535.0;
            auto at = [&](int32 c, uint32 p) { return type == ttShort ? sample(*out, 1, c, p) : fsample(*out, 1, c, p); };
            for (uint32 p = 0; p < k.planes; ++p) {
                // Three frames agree: their median is the scene (up to the truncation of 1000 / 4 x 4).
                EXPECT_NEAR(at(0, p), 1000 * unit, 1 * unit);
                // Without the clipped frame the median of two is the larger: the scene again.
                EXPECT_NEAR(at(1, p), 20000 * unit, 4 * unit);
                // A 16-bit result is limited to full scale (black level 0 here).
                EXPECT_NEAR(at(2, p), type == ttShort ? 65535 : 70000 * unit, 4 * unit);
                // Every frame clipped: the darkest frame's full scale, at the reference's level.
                EXPECT_NEAR(at(3, p), type == ttShort ? 65535 : 65535 * 4 * unit, 4 * unit);
            }
            // Without clip levels the clipped samples of the brighter frames vote: the median of
            // 70000, 65535 and 16383.75 is the reference's clipped 65535, and of 4 x 65535, 65535
            // and 65535 / 4 too.
            if (type != ttFloat) continue;
            for (uint32 j = 0; j < 3; ++j) store[j].clippedFrom = 0;
            auto plain = makeImage(*m.z, 2, 4, k.planes, ttFloat);
            accumulation::computeMedian(*m.z, *plain, store);
            EXPECT_FLOAT_EQ(fsample(*plain, 1, 2, 0), 1.0f);
            EXPECT_FLOAT_EQ(fsample(*plain, 1, 3, 0), 1.0f);
        }
    }
}

// A demosaiced pixel whose red alone clips: with every channel required its green and blue are
// left out too (they were interpolated from the clipped neighbours); per channel they stay.
TEST(Median, OneClippedChannelLeavesTheWholePixelOutUnlessPerChannel)
{
    for (bool allChannels : {true, false}) {
        SCOPED_TRACE(allChannels);
        MedianRun m(1);
        m.z->highlightAllChannels = allChannels;
        AutoArray<CachedImage> store;
        // Frame 0 (the darker, scale 2) reads 1000 in green and blue; frame 1 (scale 1) clips in
        // red and reads 2500 in green and blue; frame 2 (scale 1) reads 3000 there.
        buildStore(m, store, 3, 1, 1, 3, ttShort,
                   [](uint32 j, int32, int32, uint32 p) {
                       if (j == 0) return p == 0 ? 30000.0 : 1000.0;
                       if (j == 1) return p == 0 ? 65535.0 : 2500.0;
                       return p == 0 ? 61000.0 : 3000.0;
                   },
                   kSpillNone);
        store[0].scale = 2.0f;
        for (uint32 j = 0; j < 3; ++j) store[j].clippedFrom = 62000;
        auto out = makeImage(*m.z, 1, 1, 3, ttShort);
        accumulation::computeMedian(*m.z, *out, store);
        EXPECT_EQ(sample(*out, 0, 0, 0), 61000); // of 60000 and 61000, the upper
        // Of 2000 and 3000 the upper; per channel the middle of 2000, 2500 and 3000.
        EXPECT_EQ(sample(*out, 0, 0, 1), allChannels ? 3000 : 2500);
        EXPECT_EQ(sample(*out, 0, 0, 2), allChannels ? 3000 : 2500);
    }
}

// Samples below black stay below every real value, and scaled values above the 16-bit range
// are limited so that adding the black level back lands in 0..65535.
TEST(Median, SixteenBitValuesOutsideTheRange)
{
    MedianRun m(2);
    m.z->blackLevel = 100;
    AutoArray<CachedImage> store;
    // Per sample: frame values minus black are -10, 5, 7 (column 0) and large (column 1).
    const double vals[3][2] = {{90, 40000}, {105, 40100}, {107, 100}};
    buildStore(m, store, 3, 1, 2, 1, ttShort, [&](uint32 j, int32, int32 c, uint32) { return vals[j][c]; }, kSpillOdd);
    for (uint32 j = 0; j < 3; ++j) {
        store[j].black = 100;
        store[j].scale = 2.0f;
    }
    auto out = median(m, store, 1, 2, 1, ttShort);
    EXPECT_EQ(sample(*out, 0, 0, 0), 10.0); // (5) * 2: the -20 sorts lowest
    // (39900 * 2) and (40000 * 2) exceed the range and are limited to 65535 - 100.
    EXPECT_EQ(sample(*out, 0, 1, 0), 65435.0);

    // A median below zero is stored so that finishing's wrapping add of the black level gives
    // back the sample (never less than 0).
    AutoArray<CachedImage> low;
    buildStore(m, low, 3, 1, 1, 1, ttShort, [](uint32 j, int32, int32, uint32) { return 20.0 + j; }, kSpillNone);
    for (uint32 j = 0; j < 3; ++j) {
        low[j].black = 100;
        low[j].scale = 1.0f;
    }
    auto lowOut = median(m, low, 1, 1, 1, ttShort);
    EXPECT_EQ((uint16)(sample(*lowOut, 0, 0, 0) + 100), 21);
    low[1].scale = 10.0f; // (21 - 100) * 10 and (22 - 100) * 10 are limited to -100
    low[2].scale = 10.0f;
    auto lower = median(m, low, 1, 1, 1, ttShort);
    EXPECT_EQ((uint16)(sample(*lower, 0, 0, 0) + 100), 0);
}

// 16-bit frames into a float output: the float scale, with nothing limited or truncated, so a
// median below black stays negative and a scaled one may pass full scale.
TEST(Median, SixteenBitFramesIntoFloatOutput)
{
    for (int mode = 0; mode < 3; ++mode) {
        SCOPED_TRACE(mode);
        MedianRun m(2);
        m.z->blackLevel = 100;
        AutoArray<CachedImage> store;
        // Column 0: -10, 5, 7 above black; column 1: far above; column 2: all below black.
        const double vals[3][3] = {{90, 40000, 10}, {105, 40100, 20}, {107, 100, 30}};
        const std::function<bool(uint32)> spill =
            mode == 0 ? std::function<bool(uint32)>(kSpillNone)
                      : (mode == 1 ? std::function<bool(uint32)>(kSpillAll) : kSpillOdd);
        buildStore(m, store, 3, 1, 3, 1, ttShort, [&](uint32 j, int32, int32 c, uint32) { return vals[j][c]; }, spill);
        for (uint32 j = 0; j < 3; ++j) {
            store[j].black = 100;
            store[j].scale = 2.0f;
        }
        auto out = median(m, store, 1, 3, 1, ttFloat);
        EXPECT_FLOAT_EQ(fsample(*out, 0, 0, 0), 10.0f / 65535.0f);
        EXPECT_FLOAT_EQ(fsample(*out, 0, 1, 0), 79800.0f / 65535.0f);
        EXPECT_FLOAT_EQ(fsample(*out, 0, 2, 0), -160.0f / 65535.0f);
    }
}

TEST(Median, FloatNanSortsLast)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (bool spill : {false, true}) {
        MedianRun m(2);
        AutoArray<CachedImage> store;
        const float vals[3] = {nan, 0.25f, 0.5f};
        buildStore(m, store, 3, 1, 1, 1, ttFloat, [&](uint32 j, int32, int32, uint32) { return vals[j]; },
                   [&](uint32) { return spill; });
        auto out = median(m, store, 1, 1, 1, ttFloat);
        EXPECT_EQ(fsample(*out, 0, 0, 0), 0.5f);
        AutoArray<CachedImage> two;
        buildStore(m, two, 2, 1, 1, 1, ttFloat, [&](uint32 j, int32, int32, uint32) { return vals[j]; },
                   [&](uint32) { return spill; });
        EXPECT_TRUE(std::isnan(fsample(*median(m, two, 1, 1, 1, ttFloat), 0, 0, 0)));
    }
}

// Offsets: uncovered rows and columns take the median of the frames that cover them.
TEST(Median, OffsetsLimitWhatEachFrameCovers)
{
    for (uint32 type : {(uint32)ttShort, (uint32)ttFloat})
        for (bool spill : {false, true}) {
            SCOPED_TRACE(testing::Message() << "type " << type << (spill ? " scratch" : " memory"));
            MedianRun m(3);
            const int32 H = 70, W = 9;
            const uint32 P = 3;
            AutoArray<CachedImage> store;
            // Frame j has value base_j + a position code, so the median frame is known per sample.
            const double base[4] = {300, 100, 200, 400};
            auto value = [&](uint32 j, int32 r, int32 c, uint32 p) {
                const double v = base[j] + r * 0.5 + c * 0.25 + p * 0.125;
                return type == ttShort ? std::round(v * 8) : v / 65535.0;
            };
            buildStore(m, store, 4, H, W, P, type, value, [&](uint32) { return spill; });
            store[1].offset = dng_point(0, 1);
            store[2].offset = dng_point(2, 0);
            store[3].offset = dng_point(-1, -3);
            auto out = median(m, store, H, W, P, type);
            for (int32 r = 0; r < H; ++r)
                for (int32 c = 0; c < W; ++c)
                    for (uint32 p = 0; p < P; ++p) {
                        std::vector<double> v;
                        for (uint32 j = 0; j < 4; ++j) {
                            const int32 sr = r + store[j].offset.v, sc = c + store[j].offset.h;
                            if (sr >= 0 && sr < H && sc >= 0 && sc < W) v.push_back(value(j, sr, sc, p));
                        }
                        std::sort(v.begin(), v.end());
                        const double expected = type == ttShort ? v[v.size() / 2] : (double)(float)v[v.size() / 2];
                        ASSERT_NEAR(sample(*out, r, c, p), expected, type == ttShort ? 0.0 : 1e-7)
                            << r << "," << c << "," << p << " of " << v.size();
                    }
        }
}

// Offsets at or beyond the image size leave the frame out instead of wrapping.
TEST(Median, HugeOffsetCoversNothing)
{
    MedianRun m(2);
    AutoArray<CachedImage> store;
    buildStore(m, store, 3, 4, 4, 1, ttShort, [](uint32 j, int32, int32, uint32) { return 10.0 * (j + 1); },
               kSpillAll);
    store[2].offset = dng_point(std::numeric_limits<int32>::min(), 0);
    store[1].offset = dng_point(0, 4);
    auto out = median(m, store, 4, 4, 1, ttShort);
    for (int32 r = 0; r < 4; ++r)
        for (int32 c = 0; c < 4; ++c) EXPECT_EQ(sample(*out, r, c, 0), 10.0);
}

// Slices that start mid-image and blocks shorter than 64 rows read the right rows; scratch,
// memory and mixed stores agree, and 1 and 8 threads agree.
TEST(Median, SlicesBlocksAndThreadsAgree)
{
    const int32 H = 150, W = 33;
    auto value = [](uint32 j, int32 r, int32 c, uint32) { return (double)((j * 40503u + r * 977u + c * 131u) % 65536); };
    auto run = [&](int32 threads, int32 slices, const std::function<bool(uint32)>& spill) {
        MedianRun m(threads, slices);
        AutoArray<CachedImage> store;
        buildStore(m, store, 6, H, W, 1, ttShort, value, spill);
        for (uint32 j = 0; j < 6; ++j) {
            store[j].black = 64;
            store[j].scale = 0.75f + 0.125f * j;
            store[j].offset = dng_point((int32)j - 3, 2 - (int32)j);
        }
        return median(m, store, H, W, 1, ttShort);
    };
    auto reference = run(1, 1, kSpillNone);
    EXPECT_TRUE(sameBytes(*reference, *run(8, 1, kSpillAll)));
    EXPECT_TRUE(sameBytes(*reference, *run(3, 7, kSpillOdd)));
    EXPECT_TRUE(sameBytes(*reference, *run(1, 1, kSpillAll)));
}

// Many wide frames on many workers: the block buffers shrink below 64 rows and still read the
// right rows.
TEST(Median, ManyWideFramesUseShorterBlocks)
{
    const int32 H = 24, W = 20000;
    const uint32 n = 20;
    auto value = [](uint32 j, int32 r, int32 c, uint32) { return (double)((j * 7u + r * 13u + c) % 60000); };
    MedianRun m(64);
    AutoArray<CachedImage> spilled, memory;
    buildStore(m, spilled, n, H, W, 1, ttShort, value, kSpillAll);
    buildStore(m, memory, n, H, W, 1, ttShort, value, kSpillNone);
    for (uint32 j = 0; j < n; ++j) spilled[j].offset = memory[j].offset = dng_point((int32)(j % 5) - 2, 0);
    EXPECT_TRUE(sameBytes(*median(m, spilled, H, W, 1, ttShort), *median(m, memory, H, W, 1, ttShort)));
}

TEST(Median, ScratchFileNameContentAndDeletion)
{
    MedianRun m(2);
    AutoArray<CachedImage> store(4);
    auto img = makeImage(*m.z, 3, 5, 3, ttShort);
    fill(*img, [](int32 r, int32 c, uint32 p) { return 256 * r + 16 * c + p; });
    // A file of the plain name (another run's, say) is neither used nor touched.
    const fs::path plain = m.dir.path / "night_medianScratch_3.tmp";
    std::ofstream(plain) << "another run";
    accumulation::writeMedianScratch(*m.z, store[3], *img, 3);
    accumulation::writeMedianScratch(*m.z, store[2], *img, 3);
    const fs::path expected = store[3].scratchPath.str();
    EXPECT_EQ(expected.parent_path(), m.dir.path);
    const std::string name = expected.filename().string();
    EXPECT_EQ(name.rfind("night_medianScratch_3.", 0), 0u) << name;
    EXPECT_EQ(expected.extension(), ".tmp");
    EXPECT_NE(expected, plain);
    EXPECT_NE(store[2].scratchPath, store[3].scratchPath);
    EXPECT_EQ(testsupport::readFile(plain), "another run");
    EXPECT_EQ(store[3].scratchGuard.get(), store[3].scratchPath);
    EXPECT_EQ(store[3].pixelType, (uint32)ttShort);
    EXPECT_EQ(store[3].rowStep, 15);
    EXPECT_FALSE(store[3].image);
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_EQ(fs::file_size(expected), 3u * 15u * 2u);
    // Read and closed before the store goes: Windows deletes no open file.
    const std::vector<uint8_t> bytes = testsupport::readBytes(expected);
    // Row 2, column 4, plane 1 is sample 2 * 15 + 4 * 3 + 1, little-endian.
    const size_t at = (2 * 15 + 4 * 3 + 1) * 2;
    EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), 256 * 2 + 16 * 4 + 1);
    store.Reset();
    EXPECT_FALSE(fs::exists(expected));
    EXPECT_EQ(testsupport::readFile(plain), "another run");
}

// A scratch file made ahead for a frame, its pages filled for a larger one, ends up holding that
// frame's rows and nothing more; where it cannot be made, nothing happens until the write, which
// reports it as before.
TEST(Median, ScratchFileMadeAheadHoldsTheFrameAlone)
{
    MedianRun m(2);
    auto img = makeImage(*m.z, 3, 5, 3, ttShort);
    fill(*img, [](int32 r, int32 c, uint32 p) { return 256 * r + 16 * c + p; });
    struct Case {
        const char* what;
        uint32 likeRows, likeCols;
    };
    for (const Case& c : {Case{"a larger frame", 400, 300}, Case{"the same frame", 3, 5}, Case{"a smaller frame", 1, 1}}) {
        SCOPED_TRACE(c.what);
        AutoArray<CachedImage> store(2);
        auto like = makeImage(*m.z, c.likeRows, c.likeCols, 3, ttShort);
        accumulation::prepareMedianScratch(*m.z, store[1], *like, 1);
        const fs::path made = store[1].scratchPath.str();
        ASSERT_TRUE(fs::exists(made));
        EXPECT_EQ(made.filename().string().rfind("night_medianScratch_1.", 0), 0u) << made;
        accumulation::writeMedianScratch(*m.z, store[1], *img, 1);
        EXPECT_EQ(fs::path(store[1].scratchPath.str()), made);
        EXPECT_EQ(fs::file_size(made), 3u * 15u * 2u);
        // Read back through the median: the frame's own samples.
        store[0].image = makeImage(*m.z, 3, 5, 3, ttShort);
        fill(*store[0].image, [](int32 r, int32 c, uint32 p) { return 256 * r + 16 * c + p; });
        store[0].scale = store[1].scale = 1.0f;
        auto out = median(m, store, 3, 5, 3, ttShort);
        EXPECT_TRUE(sameBytes(*out, *img));
        store.Reset();
        EXPECT_FALSE(fs::exists(made));
    }

    ZaffrelCtx o;
    o.threads = 1;
    o.outputPath = SdkString((m.dir.path / "missing" / "night.DNG").string());
    Zaffrel z(o);
    AutoArray<CachedImage> store(1);
    std::string printed;
    EXPECT_EQ(errorOf([&] { accumulation::prepareMedianScratch(z, store[0], *img, 0); }, &printed), 0);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(store[0].scratchPath.IsEmpty());
    EXPECT_EQ(errorOf([&] { accumulation::writeMedianScratch(z, store[0], *img, 0); }, &printed), 100002);
    EXPECT_EQ(printed.rfind("*** Error: Unable to open file (", 0), 0u) << printed;
}

TEST(Median, Errors)
{
    MedianRun m(2);
    const uint32 H = 80, W = 6;
    auto value = [](uint32 j, int32 r, int32 c, uint32) { return (double)(j + r + c); };
    struct Case {
        const char* what;
        int32 code;
        std::string message;
        std::function<void(AutoArray<CachedImage>&)> spoil;
        uint32 outType;
    };
    const Case cases[] = {
        {"row step differs", 100000, "*** Error: Unknown error (Median scratch file layout mismatch) ***\n",
         [](AutoArray<CachedImage>& s) { s[1].rowStep += 1; }, ttShort},
        {"pixel type differs", 100000, "*** Error: Unknown error (Median scratch file layout mismatch) ***\n",
         [](AutoArray<CachedImage>& s) { s[1].pixelType = ttFloat; }, ttShort},
        {"16-bit output of float frames", 100000, "*** Error: Unknown error (Median scratch file layout mismatch) ***\n",
         [](AutoArray<CachedImage>& s) {
             for (uint32 j = 1; j < 3; ++j) s[j].pixelType = ttFloat;
             s[0].image.Reset();
             s[0].scratchPath = s[1].scratchPath;
             s[0].pixelType = ttFloat;
             s[0].rowStep = s[1].rowStep;
         },
         ttShort},
        {"frame in memory of other bounds", 100000, "*** Error: Unknown error (Median frame layout mismatch) ***\n",
         [&](AutoArray<CachedImage>& s) {
             s[0].image.Reset(m.z->host->Make_dng_image(dng_rect(H - 1, W), 1, ttShort));
         },
         ttShort},
        {"frame in memory with other planes", 100000, "*** Error: Unknown error (Median frame layout mismatch) ***\n",
         [&](AutoArray<CachedImage>& s) { s[0].image.Reset(m.z->host->Make_dng_image(dng_rect(H, 2), 3, ttShort)); },
         ttShort},
        {"scratch file gone", 100002, "*** Error: Unable to open file (",
         [](AutoArray<CachedImage>& s) { fs::remove(fs::path(s[2].scratchPath.str())); }, ttShort},
        {"scratch file cut short", 100011, "*** Error: Unexpected end-of-file ***\n",
         [](AutoArray<CachedImage>& s) { fs::resize_file(fs::path(s[2].scratchPath.str()), 100); }, ttShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AutoArray<CachedImage> store;
        buildStore(m, store, 3, H, W, 1, ttShort, value, [](uint32 j) { return j > 0; });
        c.spoil(store);
        auto out = makeImage(*m.z, H, W, 1, c.outType);
        std::string printed;
        EXPECT_EQ(errorOf([&] { accumulation::computeMedian(*m.z, *out, store); }, &printed), c.code);
        EXPECT_EQ(printed.substr(0, c.message.size()), c.message);
    }
    // An output type the median does not handle is refused, not silently left unset.
    AutoArray<CachedImage> bytes;
    bytes.Reset(1);
    bytes[0].image.Reset(m.z->host->Make_dng_image(dng_rect(H, W), 1, ttByte));
    auto out = makeImage(*m.z, H, W, 1, ttByte);
    std::string printed;
    EXPECT_EQ(errorOf([&] { accumulation::computeMedian(*m.z, *out, bytes); }, &printed), 100001);
    EXPECT_EQ(printed, "*** Error: Not yet implemented (Median unsupported pixel type) ***\n");
}

namespace {

// The order of the float median: NaN after everything, -0 before +0.
bool totalLess(float a, float b)
{
    if (std::isnan(b)) return !std::isnan(a);
    if (std::isnan(a)) return false;
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
}

uint32 bitsOf(double sampleValue, uint32 type)
{
    if (type != ttFloat) return (uint32)sampleValue;
    const float f = (float)sampleValue;
    uint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

} // namespace

// Rows wide enough to be taken many samples at a time, with their edges (offsets) and a last pass
// that overlaps the one before, against each sample's own sort: 1 to 32 frames, many equal values,
// values limited to the 16-bit range, a bracket's clipped samples, float NaN and -0.
TEST(Median, WideRowsAgreeWithTheSortOfEachSample)
{
    struct Case {
        const char* what;
        uint32 frameType, outType, planes;
        uint32 clip; // 0: nothing clipped
        bool nan;
    };
    const Case cases[] = {
        {"16-bit", ttShort, ttShort, 1, 0, false},
        {"16-bit, clipped samples left out", ttShort, ttShort, 1, 60000, false},
        {"16-bit demosaiced, clipped pixels left out", ttShort, ttShort, 3, 60000, false},
        {"float", ttFloat, ttFloat, 1, 0, false},
        {"float with NaN", ttFloat, ttFloat, 3, 0, true},
        {"16-bit into float", ttShort, ttFloat, 1, 0, false},
        {"16-bit into float, clipped pixels left out", ttShort, ttFloat, 3, 60000, false},
    };
    const double raw16[] = {0, 64, 100, 1000, 1000, 1000, 30000, 59999, 60000, 65535};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double rawFloat[] = {-0.0, 0.0, 0.0, 0.25, 0.25, 1e-3, 0.75, -0.125, 1.5, -0.0};
    const float scales[] = {1.0f, 0.5f, 2.0f, 4.25f};
    const dng_point offsets[] = {dng_point(0, 0), dng_point(0, 1), dng_point(1, -2), dng_point(-1, 0), dng_point(0, 0)};
    const int32 H = 4;
    const uint16 outputBlack = 100;
    for (const Case& k : cases) {
        MedianRun m(3);
        m.z->blackLevel = outputBlack;
        for (uint32 n = 1; n <= 32; ++n) {
            SCOPED_TRACE(testing::Message() << k.what << ", " << n << " frames");
            const int32 W = 300 / (int32)k.planes;
            auto hash = [](uint32 j, int32 r, int32 c, uint32 p) { return (j * 7919u + r * 104729u + c * 31u + p * 17u) * 2654435761u >> 7; };
            auto raw = [&](uint32 j, int32 r, int32 c, uint32 p) {
                const uint32 h = hash(j, r, c, p);
                if (k.frameType == ttShort) return raw16[h % 10];
                return k.nan && h % 13 == 0 ? (double)nan : rawFloat[h % 10];
            };
            AutoArray<CachedImage> store;
            buildStore(m, store, n, H, W, k.planes, k.frameType, raw, kSpillOdd);
            for (uint32 j = 0; j < n; ++j) {
                store[j].scale = scales[j % 4];
                store[j].black = k.frameType == ttShort ? 64 : (j % 2 ? 0 : 655);
                store[j].offset = j == 0 ? dng_point(0, 0) : offsets[j % 5];
                store[j].clippedFrom = k.clip;
            }
            auto out = median(m, store, H, W, k.planes, k.outType);

            // The value of frame j's raw sample x, as the median compares it.
            auto value = [&](uint32 j, double x) -> double {
                const float s = store[j].scale;
                const int32 b = store[j].black;
                if (k.frameType == ttFloat) return ((float)x + (float)b / -65535.0f) * s;
                if (k.outType == ttFloat) return ((float)((int32)x - b) / 65535.0f) * s;
                const float f = std::clamp((float)((int32)x - b) * s, -(float)outputBlack, 65535.0f - outputBlack);
                return (double)(int32)f;
            };
            for (int32 r = 0; r < H; ++r)
                for (int32 c = 0; c < W; ++c)
                    for (uint32 p = 0; p < k.planes; ++p) {
                        std::vector<float> kept;
                        bool leftOut = false;
                        double brightest = 0;
                        for (uint32 j = 0; j < n; ++j) {
                            const int32 sr = r + store[j].offset.v, sc = c + store[j].offset.h;
                            if (sr < 0 || sr >= H || sc < 0 || sc >= W) continue;
                            bool clipped = false;
                            for (uint32 q = 0; q < k.planes; ++q)
                                if (k.clip && (q == p || k.planes == 3) && raw(j, sr, sc, q) >= k.clip) clipped = true;
                            const double v = value(j, raw(j, sr, sc, p));
                            if (!clipped) kept.push_back((float)v);
                            else if (!leftOut || brightest < v) brightest = v, leftOut = true;
                        }
                        std::sort(kept.begin(), kept.end(), totalLess);
                        double expected = kept.empty() ? (leftOut ? brightest : 0) : (double)kept[kept.size() / 2];
                        if (k.outType == ttShort) expected = (double)(uint16)(int32)expected;
                        ASSERT_EQ(bitsOf(sample(*out, r, c, p), k.outType), bitsOf(expected, k.outType))
                            << "at " << r << "," << c << "," << p << ": " << sample(*out, r, c, p) << " for " << expected;
                    }
        }
    }
}
