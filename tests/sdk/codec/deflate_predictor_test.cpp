/*
 * Tests the Deflate wrapper and the sample predictors that run before it. Deflate is checked for a
 * round trip, for returning a shorter requested size, and for its errors on truncated, over-asked
 * and corrupt streams. The predictors are checked in three ways: against hand-worked differences,
 * for Undo inverting Apply over a table of predictor, channel and depth cases, and against outside
 * readers. For the outside readers, libtiff's tiffcp reads a float strip written here, and three
 * float DNGs from another program are decoded here and must agree across depths.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "sdk/codec/codec_test_util.h"
#include "sdk/codec/codecs.h"

using namespace codectest;

namespace {

std::vector<uint8> randomBytes(size_t n, uint32 seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8> v(n);
    // Keeps the top 8 bits of each 32-bit draw; the fixed seed gives every run the same bytes.
    for (auto& b : v) b = (uint8)(rng() >> 24);
    return v;
}

} // namespace

TEST(Deflate, RoundTripAndBadStreams)
{
    std::vector<uint8> data = randomBytes(100000, 1);
    // Random bytes alone would not shrink, so every third byte is set to 7 to give Deflate
    // something to remove and let the size check hold.
    for (size_t i = 0; i < data.size(); i += 3) data[i] = 7; // something to compress
    const std::vector<uint8> z = codec::Deflate(data.data(), data.size());
    EXPECT_LT(z.size(), data.size());
    EXPECT_TRUE(codec::Inflate(z.data(), z.size(), data.size()) == data);
    // A stream that holds more than asked for gives only what was asked.
    EXPECT_TRUE(codec::Inflate(z.data(), z.size(), 1000) == std::vector<uint8>(data.begin(), data.begin() + 1000));
    // Half the stream cannot produce the full length and must end in an end-of-file error, as must
    // asking for one byte more than the stream holds.
    EXPECT_EQ(errorCodeOf([&] { codec::Inflate(z.data(), z.size() / 2, data.size()); }), dng_error_end_of_file);
    EXPECT_EQ(errorCodeOf([&] { codec::Inflate(z.data(), z.size(), data.size() + 1); }), dng_error_end_of_file);
    std::vector<uint8> bad = z;
    // Overwriting the first byte breaks the stream itself, which is reported as a read error
    // rather than end of file.
    bad[0] = 0x00;
    EXPECT_EQ(errorCodeOf([&] { codec::Inflate(bad.data(), bad.size(), data.size()); }), dng_error_read_file);
    // A null buffer of length zero is treated as an empty stream and ends in end of file.
    EXPECT_EQ(errorCodeOf([&] { codec::Inflate(nullptr, 0, 10); }), dng_error_end_of_file);
}

TEST(Predictors, KnownDifferences)
{
    // Horizontal, 16-bit big-endian: 0x0102 0x0304 -> 0x0102 0x0202.
    uint8 be[] = {0x01, 0x02, 0x03, 0x04};
    // Arguments are width 2, one row, one sample per pixel, 2 bytes per sample, big-endian; only
    // the second sample changes, 0x0304 - 0x0102 = 0x0202.
    codec::ApplyHorizontalPredictor(be, 2, 1, 1, 2, true);
    EXPECT_EQ(std::vector<uint8>(be, be + 4), (std::vector<uint8>{0x01, 0x02, 0x02, 0x02}));
    codec::UndoHorizontalPredictor(be, 2, 1, 1, 2, true);
    EXPECT_EQ(std::vector<uint8>(be, be + 4), (std::vector<uint8>{0x01, 0x02, 0x03, 0x04}));
    // Factor 2 and 4: against the sample two or four pixels back, per row.
    uint8 x2[] = {10, 20, 20, 20, 20, 20, /* row 2 */ 5, 6, 1, 1, 1, 1};
    // Predictor 34892 over 6 pixels by 2 rows of 1-byte samples: row one rebuilds 30 = 20 + 10, 40
    // = 20 + 20, then 50 and 60, and row two restarts from its own first two bytes, 6 = 1 + 5, 7 =
    // 1 + 6.
    codec::UndoPredictor(34892, x2, 6, 2, 1, 1, false);
    EXPECT_EQ(std::vector<uint8>(x2, x2 + 12), (std::vector<uint8>{10, 20, 30, 40, 50, 60, 5, 6, 6, 7, 7, 8}));
    uint8 x4[] = {1, 2, 3, 4, 10, 10, 10, 10};
    // Predictor 34893 over one row of 8 pixels: each of the last four adds the sample four back,
    // 11 = 10 + 1 up to 14 = 10 + 4.
    codec::UndoPredictor(34893, x4, 8, 1, 1, 1, false);
    EXPECT_EQ(std::vector<uint8>(x4, x4 + 8), (std::vector<uint8>{1, 2, 3, 4, 11, 12, 13, 14}));
    // Floating point: bytes split most significant first, then differenced byte by byte.
    const float f[2] = {1.0f, 2.0f}; // 0x3F800000, 0x40000000
    uint8 fp[8];
    std::memcpy(fp, f, 8);
    // The byte planes 0x3F 0x40, then 0x80 0x00, then zeros are differenced as one run: 0x40 -
    // 0x3F = 0x01, 0x80 - 0x40 = 0x40, and 0x00 - 0x80 wraps to 0x80.
    codec::ApplyFloatingPointPredictor(fp, 2, 1, 1, 4);
    EXPECT_EQ(std::vector<uint8>(fp, fp + 8),
              (std::vector<uint8>{0x3F, 0x01, 0x80 - 0x40, 0x100 - 0x80, 0, 0, 0, 0}));
    // Predictor 5 is not one UndoPredictor handles, so it throws an unsupported-DNG error.
    EXPECT_EQ(errorCodeOf([&] { codec::UndoPredictor(5, fp, 2, 1, 1, 4, false); }), dng_error_unsupported_dng);
}

// One round-trip case: predictor number, samples per pixel, bytes per sample and whether samples
// are big-endian.
struct PredCase {
    uint32 predictor, spp, bps;
    bool big;
};

class PredictorRoundTrip : public ::testing::TestWithParam<PredCase> {};

TEST_P(PredictorRoundTrip, UndoInvertsApply)
{
    const PredCase c = GetParam();
    const uint32 width = 29, rows = 4;
    // The seed changes with predictor and depth, and the buffer holds width x rows x spp x bps
    // bytes; width 29 is odd, so rows do not split evenly into pixel pairs or fours.
    const std::vector<uint8> orig = randomBytes((size_t)width * rows * c.spp * c.bps, c.predictor + c.bps);
    std::vector<uint8> v = orig;
    codec::ApplyPredictor(c.predictor, v.data(), width, rows, c.spp, c.bps, c.big);
    // Apply must change the data, or an Apply and Undo that both did nothing would pass.
    EXPECT_NE(v, orig);
    codec::UndoPredictor(c.predictor, v.data(), width, rows, c.spp, c.bps, c.big);
    EXPECT_EQ(v, orig);
}

// Covers predictors 2, 34892, 34893, 3, 34894 and 34895 at 1 to 4 bytes per sample and 1 to 3
// samples per pixel, with both byte orders for 2 and 34892.
INSTANTIATE_TEST_SUITE_P(All, PredictorRoundTrip,
                         ::testing::Values(PredCase{2, 1, 1, false}, PredCase{2, 3, 2, true}, PredCase{2, 2, 4, false},
                                           PredCase{34892, 1, 2, true}, PredCase{34893, 3, 2, false},
                                           PredCase{34892, 1, 4, true}, PredCase{3, 1, 4, false},
                                           PredCase{3, 3, 2, false}, PredCase{3, 1, 3, false},
                                           PredCase{34894, 1, 2, false}, PredCase{34894, 3, 3, false},
                                           PredCase{34895, 1, 4, false}));

namespace {

// A one-strip float TIFF written with Deflate and predictor 3 by us; libtiff's tiffcp undoes
// both, and the strip it writes must hold our samples.
void checkWithLibtiff(uint32 width, uint32 rows, uint32 spp, uint32 bps)
{
    const size_t n = (size_t)width * rows * spp;
    std::vector<uint8> native(n * bps);
    std::mt19937 rng(bps * 10 + spp);
    std::uniform_real_distribution<float> val(-3.0f, 3000.0f);
    for (size_t i = 0; i < n; ++i) {
        const float f = val(rng);
        uint32 code;
        if (bps == 4) std::memcpy(&code, &f, 4);
        else if (bps == 3) code = codec::FloatToFP24(f);
        else code = codec::FloatToHalf(f);
        // Each sample is stored least significant byte first, which is the order handed to the
        // predictor and the order compared with tiffcp's output.
        for (uint32 b = 0; b < bps; ++b) native[i * bps + b] = (uint8)(code >> (8 * b));
    }
    std::vector<uint8> coded = native;
    // Predict, then compress; a reader must undo them in reverse.
    codec::ApplyFloatingPointPredictor(coded.data(), width, rows, spp, bps);
    const std::vector<uint8> z = codec::Deflate(coded.data(), coded.size());

    TinyTiff t;
    // Standard TIFF tags follow: width, length, bits per sample per channel, compression 8
    // (Deflate), photometric RGB for three channels, strip offset, samples per pixel, rows per
    // strip equal to all rows so there is one strip, the byte count of z, planar 1, predictor 3
    // and sample format 3 (float) per channel.
    t.add(256, 4, {width});
    t.add(257, 4, {rows});
    t.add(258, 3, std::vector<uint32>(spp, bps * 8));
    t.add(259, 3, {8});
    t.add(262, 3, {spp == 3 ? 2u : 1u});
    t.add(273, 4, {0});
    t.add(277, 3, {spp});
    t.add(278, 4, {rows});
    t.add(279, 4, {(uint32)z.size()});
    t.add(284, 3, {1});
    t.add(317, 3, {3});
    t.add(339, 3, std::vector<uint32>(spp, 3));
    TempDir dir;
    writeFile(dir / "in.tif", t.build(z, 273));
    // tiffcp -c none rewrites the file uncompressed, so it must inflate the strip and undo
    // predictor 3 itself; a non-zero exit fails the test.
    ASSERT_EQ(run("tiffcp -c none '" + (dir / "in.tif").string() + "' '" + (dir / "out.tif").string() + "'"), 0);
    // A one-line tifffile script concatenates every strip of the output's first page, in order,
    // into out.raw.
    const std::string py = systemPython() +
                           " -c \"import sys,tifffile; p=tifffile.TiffFile(sys.argv[1]).pages[0]; f=open(sys.argv[1],'rb'); "
                           "open(sys.argv[2],'wb').write(b''.join((f.seek(o), f.read(c))[1] for o,c in "
                           "zip(p.dataoffsets,p.databytecounts)))\" '" +
                           (dir / "out.tif").string() + "' '" + (dir / "out.raw").string() + "'";
    ASSERT_EQ(run(py), 0);
    // The decoded strips must equal the samples before prediction, bit for bit.
    EXPECT_TRUE(readBytes(dir / "out.raw") == native) << "bps " << bps << " spp " << spp;
}

} // namespace

TEST(Predictors, FloatingPointReadByLibtiff)
{
    REQUIRE_TOOL("tiffcp");
    // Covers 32-bit one channel, 32-bit three channels, 16-bit half, and 24-bit three channels.
    checkWithLibtiff(37, 5, 1, 4);
    checkWithLibtiff(20, 3, 3, 4);
    checkWithLibtiff(37, 5, 1, 2);
    checkWithLibtiff(16, 4, 3, 3);
}

namespace {

// Samples of one tile widened to float; the sizes stay zero and values stay empty when the tile
// could not be read.
struct FloatTile {
    uint32 width = 0, height = 0, bits = 0;
    std::vector<float> values;
};

// The first raw tile of a third-party float DNG (Deflate, predictor 34894), decoded by us.
FloatTile firstRawTile(const std::filesystem::path& dng, const TempDir& dir)
{
    // tifffile prints the tile size, bit depth, predictor, and the first tile's offset and byte
    // count for the first sub-image of the first page.
    const std::string py = systemPython() +
                           " -c \"import sys,tifffile; s=tifffile.TiffFile(sys.argv[1]).pages[0].pages[0]; "
                           "print(s.tilewidth, s.tilelength, s.bitspersample, s.predictor, s.dataoffsets[0], "
                           "s.databytecounts[0])\" '" +
                           dng.string() + "' > '" + (dir / "tile.txt").string() + "'";
    FloatTile t;
    // Any failure returns the empty tile, which the caller's assertions on bits and values then
    // reject.
    if (std::system(py.c_str()) != 0) return t;
    uint32 predictor = 0;
    size_t offset = 0, count = 0;
    std::ifstream(dir / "tile.txt") >> t.width >> t.height >> t.bits >> predictor >> offset >> count;
    const std::vector<uint8> file = readBytes(dng);
    // Only predictor 34894 is handled here, and a tile that would run past the end of the file is
    // not read.
    if (predictor != 34894 || offset + count > file.size()) return t;
    const uint32 bps = t.bits / 8;
    // Inflates to exactly width x height x bytes per sample; from here on, one sample per pixel is
    // taken as given.
    std::vector<uint8> v = codec::Inflate(file.data() + offset, count, (size_t)t.width * t.height * bps);
    codec::UndoPredictor(predictor, v.data(), t.width, t.height, 1, bps, false);
    t.values.resize((size_t)t.width * t.height);
    for (size_t i = 0; i < t.values.size(); ++i) {
        uint32 code = 0;
        // Bytes are joined least significant first into a code, then widened by depth: half, FP24,
        // or a plain 32-bit float.
        for (uint32 b = 0; b < bps; ++b) code |= (uint32)v[i * bps + b] << (8 * b);
        if (bps == 2) t.values[i] = codec::HalfToFloat((uint16)code);
        else if (bps == 3) t.values[i] = codec::FP24ToFloat(code);
        else std::memcpy(&t.values[i], &code, 4);
    }
    return t;
}

} // namespace

TEST(Predictors, ThirdPartyFloatDngsAgreeAcrossDepths)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    // The 16-, 24- and 32-bit files were written from the same frames by another program: where
    // their first tiles overlap, the samples must agree to the precision of each depth.
    const auto dir = testsupport::realTestDataDir() / "hdrmerge-generated";
    REQUIRE_SHARED(dir);
    TempDir tmp;
    const FloatTile f16 = firstRawTile(dir / "hdrmerge-f16-from-tinydng.dng", tmp);
    const FloatTile f24 = firstRawTile(dir / "hdrmerge-f24-from-tinydng.dng", tmp);
    const FloatTile f32 = firstRawTile(dir / "hdrmerge-f32-from-tinydng.dng", tmp);
    ASSERT_EQ(f16.bits, 16u);
    ASSERT_EQ(f24.bits, 24u);
    ASSERT_EQ(f32.bits, 32u);
    ASSERT_FALSE(f16.values.empty() || f24.values.empty() || f32.values.empty());
    // Tiles may differ in size, so only the region inside all three is compared, each indexed by
    // its own width.
    const uint32 w = std::min({f16.width, f24.width, f32.width}), h = std::min({f16.height, f24.height, f32.height});
    double maxRel16 = 0, maxRel24 = 0, sum = 0;
    for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x) {
            const double ref = f32.values[(size_t)y * f32.width + x];
            ASSERT_TRUE(std::isfinite(ref));
            sum += ref;
            // Relative error is measured against the 32-bit sample, with the divisor floored at
            // 1e-3 so near-zero references stay finite: a reference of 0 and a 16-bit value of
            // 1e-6 give 1e-6 / 1e-3 = 1e-3.
            const double scale = std::max(std::fabs(ref), 1e-3);
            maxRel16 = std::max(maxRel16, std::fabs(f16.values[(size_t)y * f16.width + x] - ref) / scale);
            maxRel24 = std::max(maxRel24, std::fabs(f24.values[(size_t)y * f24.width + x] - ref) / scale);
        }
    EXPECT_GT(sum / (w * h), 0.0); // a real picture, not zeros
    // The bounds 2^-10 and 2^-15 sit at or above one relative step of half's ten and FP24's
    // sixteen fraction bits.
    EXPECT_LE(maxRel16, std::ldexp(1.0, -10));
    EXPECT_LE(maxRel24, std::ldexp(1.0, -15));
}
