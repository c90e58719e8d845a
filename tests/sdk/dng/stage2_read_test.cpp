// Stage 2 read in one pass (samples linearised as they are decoded) against the two steps of
// reading stage 1 and linearising it: the same image and levels for every layout.
#include <gtest/gtest.h>

#include <filesystem>

#include "sdk/dng/reader_test_util.h"
#include "sdk/codec/codecs.h"

using namespace readertest;

namespace {

// used holds the return of ReadStage2Image; when it is false, the checks below expect the negative
// to have no stage 2 image at all, so the caller has to take the two-step path instead.
struct OnePass {
    bool used = false;
    std::unique_ptr<dng_info> info = std::make_unique<dng_info>();
    AutoPtr<dng_negative> negative;
};

// Same steps as load up to PostParse, then one ReadStage2Image call in place of ReadStage1Image
// and BuildStage2Image; unlike load it makes no IsValidDNG check here.
OnePass readInOnePass(dng_host& host, const std::vector<uint8>& bytes)
{
    OnePass o;
    dng_memory_stream s(bytes);
    o.info->Parse(host, s);
    o.info->PostParse(host);
    o.negative.Reset(host.Make_dng_negative());
    o.negative->Parse(host, s, *o.info);
    o.negative->PostParse(host, s, *o.info);
    o.used = o.negative->ReadStage2Image(host, s, *o.info);
    return o;
}

// onePass says which path the reader is expected to choose for these bytes; load is called with
// stage3 false so both sides stop at stage 2.
void expectSameStage2(const std::vector<uint8>& bytes, bool onePass = true)
{
    dng_host host;
    Loaded two = load(host, bytes, false);
    OnePass one = readInOnePass(host, bytes);
    // Asserted rather than expected, because every later check depends on which path was taken.
    ASSERT_EQ(one.used, onePass);
    if (!onePass) {
        EXPECT_EQ(one.negative->Stage2Image(), nullptr);
        return;
    }
    // A one-pass read must leave no stage 1 image behind.
    EXPECT_EQ(one.negative->Stage1Image(), nullptr);
    const dng_image& a = *two.negative->Stage2Image();
    const dng_image& b = *one.negative->Stage2Image();
    ASSERT_EQ(a.Bounds(), b.Bounds());
    ASSERT_EQ(a.Planes(), b.Planes());
    // The levels are compared as well as the pixels, since both paths set them while building
    // stage 2.
    EXPECT_EQ(two.negative->Stage3BlackLevel(), one.negative->Stage3BlackLevel());
    EXPECT_EQ(two.negative->WhiteLevel(), one.negative->WhiteLevel());
    for (int32 r = 0; r < (int32)a.Height(); ++r)
        for (int32 c = 0; c < (int32)a.Width(); ++c)
            for (uint32 p = 0; p < a.Planes(); ++p) ASSERT_EQ(at16(a, r, c, p), at16(b, r, c, p)) << r << "," << c << "," << p;
}

// Deterministic pseudo-random samples: a linear congruential step that wraps modulo 2^32 in
// uint32, keeping bits from 8 upward masked to the width; for bits 12 the mask is 0xFFF, so each
// value lies in 0..4095.
std::vector<uint16> noise(uint32 n, uint32 bits, uint32 seed)
{
    std::vector<uint16> s(n);
    uint32 x = seed;
    for (auto& v : s) {
        x = x * 1664525u + 1013904223u;
        v = (uint16)((x >> 8) & ((1u << bits) - 1));
    }
    return s;
}

// Replaces the tiles of a CFA directory by lossless JPEG tiles of two components per row.
void losslessJpegTiles(mini::IFD& d, const std::vector<uint16>& s, const mini::CfaOptions& o)
{
    // Tiles are rebuilt in row-major tile order, one blob each.
    d.blobs.clear();
    for (uint32 ty = 0; ty < o.height; ty += o.tileLength)
        for (uint32 tx = 0; tx < o.width; tx += o.tileWidth) {
            std::vector<uint16> t((size_t)o.tileWidth * o.tileLength, 0);
            // Tiles that run past the image repeat its last row and column: with height 46 and
            // tileLength 16, the third tile row starts at 32 and its rows 46 and 47 copy row 45.
            for (uint32 r = 0; r < o.tileLength; ++r)
                for (uint32 c = 0; c < o.tileWidth; ++c)
                    t[r * o.tileWidth + c] = s[std::min(ty + r, o.height - 1) * o.width + std::min(tx + c, o.width - 1)];
            // Each row is coded as tileWidth/2 columns of two components, so tileWidth must be
            // even; the last argument is the row stride in samples.
            d.blobs.push_back(codec::EncodeLosslessJPEG(t.data(), o.tileWidth / 2, o.tileLength, 2, o.bits,
                                                        (int32)o.tileWidth));
        }
    // Tag 259 is set to 7 to match the new lossless JPEG blobs.
    d.shorts(259, {7});
}

} // namespace

TEST(Stage2Read, OnePassGivesTheTwoStepsImageAndLevels)
{
    struct Case {
        const char* what;
        uint32 bits, tileW, tileL;
        bool ljpeg;
        std::vector<uint64> active, repeat;
        std::vector<double> black;
        bool table;
        uint32 rowInterleave, colInterleave;
    };
    const Case cases[] = {
        {"strips", 16, 0, 0, false, {}, {}, {0}, false, 1, 1},
        {"packed tiles, odd active area, 2x2 blacks, table", 14, 16, 8, false, {3, 5, 40, 61}, {2, 2},
         {500, 510, 520, 530}, true, 1, 1},
        {"lossless JPEG tiles", 16, 32, 16, true, {}, {}, {2048}, false, 1, 1},
        {"lossless JPEG tiles cut by the active area", 12, 32, 16, true, {1, 7, 44, 70}, {1, 2}, {256, 300}, false, 1, 1},
        {"interleaved rows and columns", 16, 0, 0, false, {2, 1, 45, 66}, {2, 1}, {100, 90}, false, 2, 2},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        mini::CfaOptions o;
        o.width = 72;
        o.height = 46;
        o.bits = t.bits;
        o.tileWidth = t.tileW;
        o.tileLength = t.tileL;
        // White is the full range of the depth, 16383 for 14 bits.
        o.white = (1u << t.bits) - 1;
        o.black = t.black;
        // The seed is width plus bits, so cases of different depth get different samples.
        const auto s = noise(o.width * o.height, t.bits, o.width + t.bits);
        mini::IFD d = mini::cfaDng(s, o);
        if (t.ljpeg) losslessJpegTiles(d, s, o);
        if (!t.active.empty()) d.longs(50829, t.active);
        if (!t.repeat.empty()) d.shorts(50713, t.repeat);
        if (t.table) {
            // The table maps i to i*3/4, so 16383 becomes 12287; its 20000 entries cover every
            // 14-bit sample of the one case that uses it.
            std::vector<uint64> table(20000);
            for (size_t i = 0; i < table.size(); ++i) table[i] = i * 3 / 4;
            d.shorts(50712, table);
        }
        if (t.rowInterleave > 1) d.shorts(50975, {t.rowInterleave});
        if (t.colInterleave > 1) d.shorts(52547, {t.colInterleave});
        expectSameStage2(mini::write(d, false));
    }
}

// Three interleaved 16-bit planes in one uncompressed strip; a 1x2 black repeat over 3 planes
// needs 1*2*3 = 6 black values and each plane has its own white.
TEST(Stage2Read, LinearRawThreePlanesWithPlaneBlacks)
{
    mini::IFD d;
    const uint32 w = 21, h = 9;
    d.longs(254, {0}).longs(256, {w}).longs(257, {h}).shorts(258, {16, 16, 16}).shorts(259, {1});
    d.shorts(262, {34892}).shorts(277, {3}).shorts(284, {1}).longs(278, {h});
    d.bytes(50706, {1, 4, 0, 0}, 1).bytes(50707, {1, 1, 0, 0}, 1).ascii(50708, "Test Camera");
    d.longs(50717, {60000, 61000, 62000}).shorts(50713, {1, 2}).doubles(50714, {100, 200, 300, 400, 500, 600});
    // A row holds w*3 samples because the planes are interleaved.
    d.blobs = {mini::packRows(noise(w * h * 3, 16, 7), w * 3, 16, false)};
    expectSameStage2(mini::write(d, false));
}

TEST(Stage2Read, BlackDeltasAndEightBitSamplesTakeTheTwoSteps)
{
    mini::CfaOptions o;
    o.width = 20;
    o.height = 10;
    // Twenty deltas, one per column of the 20-wide image.
    mini::IFD deltas = mini::cfaDng(noise(200, 16, 3), o);
    deltas.doubles(50715, std::vector<double>(20, 3.0));
    expectSameStage2(mini::write(deltas, false), false);
    // o is reused, so the 8-bit image keeps the 20x10 size.
    o.bits = 8;
    o.white = 255;
    expectSameStage2(mini::write(mini::cfaDng(noise(200, 8, 4), o), false), false);
}

TEST(Stage2Read, RealCameraFiles)
{
    const std::filesystem::path dir = realFile("");
    REQUIRE_SHARED(dir);
    uint32 files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() != ".dng") continue;
        SCOPED_TRACE(e.path().filename().string());
        const auto bytes = codectest::readBytes(e.path());
        dng_host host;
        // Files the reader refuses are refused alike in one pass.
        const int32 twoSteps = codectest::errorCodeOf([&] { load(host, bytes, false); });
        // A file refused by the two steps must be refused by the one pass with the same error
        // code.
        if (twoSteps != 0) {
            EXPECT_EQ(codectest::errorCodeOf([&] { readInOnePass(host, bytes); }), twoSteps);
            continue;
        }
        expectSameStage2(bytes);
        ++files;
    }
    // At least one file has to get through both paths, or the loop would check nothing.
    EXPECT_GE(files, 1u);
}
