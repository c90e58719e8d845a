/*
 * Checks the lossless JPEG encoder by decoding its output with the in-tree decoder and with dcraw
 * and LibRaw's unprocessed_raw. cfaLike makes deterministic noisy gradients. LjpegRoundTrip sweeps
 * sizes, component counts, precisions, predictors 1 to 7 and restart intervals, and requires the
 * header fields and the samples back exactly. Further tests cover the largest differences,
 * constant pictures, skewed histograms with a row step wider than the row, rejected out-of-range
 * samples, and byte stuffing.
 */
#include <gtest/gtest.h>

#include <random>

#include "sdk/codec/codec_test_util.h"
#include "sdk/codec/codecs.h"

using namespace codectest;

namespace {

// A CFA-like picture: smooth gradients per phase plus noise, at the given precision.
std::vector<uint16> cfaLike(uint32 width, uint32 height, uint32 nc, uint32 precision, uint32 seed)
{
    // The fixed seed makes the picture the same on every run for a given seed.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 40.0);
    // maxv is 2^precision - 1, for example 4095 at 12 bits.
    const double maxv = (double)((1u << precision) - 1);
    std::vector<uint16> v((size_t)width * height * nc);
    for (uint32 y = 0; y < height; ++y)
        for (uint32 x = 0; x < width; ++x)
            for (uint32 k = 0; k < nc; ++k) {
                // The base rises from 0.2 * maxv at the origin toward 0.5 * maxv at the far
                // corner, plus 0.1 * maxv per component index. The noise has a standard deviation
                // of 40 * 30 = 1200 at 16 bits, scaled down with maxv at lower precisions.
                // Clamping keeps every sample in [0, maxv], and the cast truncates.
                double s = maxv * (0.2 + 0.3 * (x + y) / (width + height) + 0.1 * k) + noise(rng) * maxv / 65535.0 * 30;
                v[((size_t)y * width + x) * nc + k] = (uint16)std::clamp(s, 0.0, maxv);
            }
    return v;
}

// rowSamples is width times components, matching the decoder's row length in samples.
std::vector<uint16> decode(const std::vector<uint8>& s, uint32 rowSamples, uint32 rows)
{
    std::vector<uint16> out((size_t)rowSamples * rows);
    codec::DecodeLosslessJPEG(s.data(), s.size(), out.data(), rowSamples, rows);
    return out;
}

struct Shape {
    uint32 width, height, nc, precision, predictor, restart;
};

} // namespace

class LjpegRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(LjpegRoundTrip, Exact)
{
    const Shape s = GetParam();
    // The seed width * 7 + nc gives different shapes different noise.
    const std::vector<uint16> img = cfaLike(s.width, s.height, s.nc, s.precision, s.width * 7 + s.nc);
    // A row step of width * nc means rows are packed with no gap.
    const std::vector<uint8> enc = codec::EncodeLosslessJPEGWith(img.data(), s.width, s.height, s.nc, s.precision,
                                                                 (int32)(s.width * s.nc), s.predictor, s.restart);
    const codec::LJpegInfo info = codec::ReadLosslessJPEGInfo(enc.data(), enc.size());
    EXPECT_EQ(info.width, s.width);
    EXPECT_EQ(info.height, s.height);
    EXPECT_EQ(info.components, s.nc);
    EXPECT_EQ(info.precision, s.precision);
    EXPECT_TRUE(decode(enc, s.width * s.nc, s.height) == img);
}

// The shapes cover a single pixel, a single column, a single row, 2-bit samples, every predictor
// from 1 to 7, and restart intervals of 50, 100 and 37.
INSTANTIATE_TEST_SUITE_P(Shapes, LjpegRoundTrip,
                         ::testing::Values(Shape{128, 256, 2, 16, 1, 0}, Shape{256, 256, 1, 16, 1, 0},
                                           Shape{64, 48, 3, 12, 1, 0}, Shape{33, 17, 4, 14, 1, 0},
                                           Shape{1, 1, 1, 16, 1, 0}, Shape{1, 40, 2, 10, 1, 0},
                                           Shape{40, 1, 3, 2, 1, 0}, Shape{50, 30, 2, 16, 2, 0},
                                           Shape{50, 30, 3, 16, 3, 0}, Shape{50, 30, 1, 12, 4, 0},
                                           Shape{50, 30, 4, 16, 5, 0}, Shape{50, 30, 2, 8, 6, 0},
                                           Shape{50, 30, 3, 16, 7, 0}, Shape{50, 30, 2, 16, 1, 50},
                                           Shape{50, 30, 2, 16, 6, 100}, Shape{50, 30, 1, 16, 4, 37}));

TEST(LjpegEncoder, ExtremeDifferencesAndConstantImages)
{
    // Jumps of 32768 and more use category 16; a constant picture has a one-symbol table.
    std::vector<uint16> jumps = {0, 65535, 0, 32768, 65535, 1, 32767, 0, 65535, 65535, 0, 0};
    auto enc = codec::EncodeLosslessJPEG(jumps.data(), 6, 2, 1, 16, 6);
    EXPECT_TRUE(decode(enc, 6, 2) == jumps);
    std::vector<uint16> flat(300 * 7, 1234);
    // 100 pixels of 3 components make 300 samples per row.
    enc = codec::EncodeLosslessJPEG(flat.data(), 100, 7, 3, 16, 300);
    EXPECT_TRUE(decode(enc, 300, 7) == flat);
}

TEST(LjpegEncoder, RowStepAndSkewedHistogramsNeedLengthLimit)
{
    // Geometric spread of categories pushes optimal codes beyond 16 bits before limiting.
    std::vector<uint16> img(4096 * 2, 0);
    uint32 at = 0;
    // Only even indices are filled. For each s, about 4096 >> s samples alternate between 0 and
    // 2^(s-1), so larger differences become rarer by halves. s = 1 fills 2049 samples, s = 2
    // another 1025, and the 4096 limit is reached during s = 9.
    for (uint32 s = 1; s <= 16 && at < 4096; ++s)
        for (uint32 n = 0; n < (4096u >> s) + 1 && at < 4096; ++n, ++at) img[2 * at] = (uint16)(at & 1 ? (1u << (s - 1)) : 0);
    // With a row step of 128, each row of 64 samples is read from img[y * 128] on, skipping the
    // second half of each 128-sample stretch. want is built the same way.
    auto enc = codec::EncodeLosslessJPEG(img.data(), 64, 64, 1, 16, 128); // every other sample, rowStep 128
    std::vector<uint16> want(64 * 64);
    for (uint32 y = 0; y < 64; ++y)
        for (uint32 x = 0; x < 64; ++x) want[y * 64 + x] = img[y * 128 + x];
    EXPECT_TRUE(decode(enc, 64, 64) == want);
}

TEST(LjpegEncoder, RejectsSamplesBeyondPrecision)
{
    std::vector<uint16> img = {1, 2, 4096, 3};
    // 4096 is one more than the largest 12-bit value.
    EXPECT_EQ(errorCodeOf([&] { codec::EncodeLosslessJPEG(img.data(), 2, 2, 1, 12, 2); }), dng_error_unknown);
}

namespace {

// Wraps a tile into a one-tile DNG and has an outside tool decode it; returns its samples.
std::vector<uint16> outsideDecode(const std::string& tool, const std::vector<uint8>& stream, uint32 width,
                                  uint32 height, uint32 planes, uint32 bits)
{
    // If the tool exits with a non-zero status, an empty vector is returned, and the caller's
    // comparison then fails. unprocessed_raw names its output t.dng.tiff, whereas dcraw names its
    // output t.tiff.
    TempDir dir;
    writeFile(dir / "t.dng", oneTileDng(stream, width, height, planes, bits));
    const std::string cd = "cd '" + dir.path.string() + "' && ";
    if (tool == "dcraw") {
        if (run(cd + "dcraw -D -4 -T t.dng") != 0) return {};
        return readTiff16(dir / "t.tiff", dir / "t.raw");
    }
    if (run(cd + "unprocessed_raw -T t.dng") != 0) return {};
    return readTiff16(dir / "t.dng.tiff", dir / "t.raw");
}

} // namespace

TEST(LjpegEncoder, CfaTileReadByDcrawAndLibRaw)
{
    REQUIRE_TOOL("dcraw");
    REQUIRE_TOOL("unprocessed_raw");
    // A 256 x 256 CFA tile coded as 128 two-component pixels per row, as DNG writers store it.
    const std::vector<uint16> tile = cfaLike(256, 256, 1, 16, 5);
    // 128 pixels of 2 components with a row step of 256 cover the 256 samples of each CFA row. The
    // DNG is described as 256 x 256 with one plane.
    const auto enc = codec::EncodeLosslessJPEG(tile.data(), 128, 256, 2, 16, 256);
    EXPECT_TRUE(outsideDecode("dcraw", enc, 256, 256, 1, 16) == tile);
    EXPECT_TRUE(outsideDecode("unprocessed_raw", enc, 256, 256, 1, 16) == tile);
}

TEST(LjpegEncoder, LinearRawTileAndRestartsReadByDcraw)
{
    REQUIRE_TOOL("dcraw");
    const std::vector<uint16> tile = cfaLike(96, 64, 3, 14, 9);
    auto enc = codec::EncodeLosslessJPEG(tile.data(), 96, 64, 3, 14, 96 * 3);
    EXPECT_TRUE(outsideDecode("dcraw", enc, 96, 64, 3, 14) == tile);
    // Restart markers every two rows (predictor 1, where every decoder agrees).
    const std::vector<uint16> cfa = cfaLike(64, 32, 1, 16, 11);
    // 32 pixels of 2 components make 64 samples per row, which matches both the row step and the
    // 64-sample wide CFA picture being compared.
    enc = codec::EncodeLosslessJPEGWith(cfa.data(), 32, 32, 2, 16, 64, 1, 64);
    EXPECT_TRUE(decode(enc, 64, 32) == cfa);
    EXPECT_TRUE(outsideDecode("dcraw", enc, 64, 32, 1, 16) == cfa);
}

TEST(LjpegEncoder, OtherPredictorsReadByDcraw)
{
    REQUIRE_TOOL("dcraw");
    for (uint32 psv = 2; psv <= 7; ++psv) {
        const std::vector<uint16> tile = cfaLike(40, 24, 3, 16, psv);
        // Each predictor gets its own seed. 120 is 40 pixels times 3 components.
        const auto enc = codec::EncodeLosslessJPEGWith(tile.data(), 40, 24, 3, 16, 120, psv, 0);
        EXPECT_TRUE(outsideDecode("dcraw", enc, 40, 24, 3, 16) == tile) << "predictor " << psv;
    }
}

TEST(LjpegEncoder, StuffedBytesInAndBetweenRunsOfCodes)
{
    REQUIRE_TOOL("dcraw");
    // Rows alternate between noise (entropy words without 0xFF) and steps of +32767, whose
    // fifteen extra bits of ones put a 0xFF byte into nearly every other byte of the stream.
    const uint32 width = 64, height = 48; // two components per pixel, as a CFA tile
    std::vector<uint16> tile = cfaLike(width * 2, height, 1, 16, 3);
    for (uint32 y = 1; y < height; y += 2)
        for (uint32 x = 2; x < width * 2; ++x) tile[y * width * 2 + x] = (uint16)(tile[y * width * 2 + x - 2] + 32767);
    const auto enc = codec::EncodeLosslessJPEG(tile.data(), width, height, 2, 16, (int32)(width * 2));
    size_t stuffed = 0;
    // Each 0xFF byte followed by 0x00 counts as a stuffed byte.
    for (size_t i = 0; i + 1 < enc.size(); ++i) stuffed += enc[i] == 0xFF && enc[i + 1] == 0;
    // The threshold is 64 * 48 / 4 = 768 stuffed bytes.
    EXPECT_GT(stuffed, (size_t)width * height / 4);
    EXPECT_TRUE(decode(enc, width * 2, height) == tile);
    EXPECT_TRUE(outsideDecode("dcraw", enc, width * 2, height, 1, 16) == tile);
}
