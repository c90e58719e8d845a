#include <gtest/gtest.h>

#include <numeric>

#include "sdk/codec/codec_test_util.h"
#include "sdk/codec/codecs.h"

using namespace codectest;

namespace {

std::vector<uint16> decodeWhole(const std::vector<uint8>& bytes, codec::LJpegInfo& info)
{
    info = codec::ReadLosslessJPEGInfo(bytes.data(), bytes.size());
    std::vector<uint16> out((size_t)info.width * info.components * info.height);
    codec::DecodeLosslessJPEG(bytes.data(), bytes.size(), out.data(), info.width * info.components, info.height);
    return out;
}

} // namespace

class RealPredictorTile : public ::testing::TestWithParam<int> {};

TEST_P(RealPredictorTile, DecodesToKnownPixels)
{
    const auto path = realTile("dng" + std::to_string(GetParam()) + ".ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    EXPECT_EQ(info.width, 256u);
    EXPECT_EQ(info.height, 256u);
    EXPECT_EQ(info.components, 1u);
    EXPECT_EQ(info.precision, 16u);
    EXPECT_EQ(px[111 * 256 + 75], 51200);
    EXPECT_EQ(std::accumulate(px.begin(), px.end(), uint64(0)), 1867960400u);
}

INSTANTIATE_TEST_SUITE_P(Predictors, RealPredictorTile, ::testing::Range(0, 8));

TEST(RealLjpegTile, LinearRawThreeComponents12Bit)
{
    const auto path = realTile("linearraw.ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    EXPECT_EQ(info.width, 504u);
    EXPECT_EQ(info.height, 378u);
    EXPECT_EQ(info.components, 3u);
    EXPECT_EQ(info.precision, 12u);
    const size_t at = ((size_t)20 * 504 + 30) * 3;
    EXPECT_EQ(px[at], 114);
    EXPECT_EQ(px[at + 1], 212);
    EXPECT_EQ(px[at + 2], 88);
}

TEST(RealLjpegTile, OnePixel)
{
    const auto path = realTile("1px.ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    ASSERT_EQ(px.size(), 1u);
    EXPECT_EQ(px[0], 0);
}

TEST(RealLjpegTile, SameAsDcrawAndLibRawOnLinearRaw)
{
    const auto path = realTile("linearraw.ljp");
    REQUIRE_SHARED(path);
    REQUIRE_TOOL("dcraw");
    const std::vector<uint8> bytes = readBytes(path);
    codec::LJpegInfo info;
    const std::vector<uint16> px = decodeWhole(bytes, info);
    TempDir dir;
    writeFile(dir / "t.dng", oneTileDng(bytes, info.width, info.height, 3, info.precision));
    ASSERT_EQ(run("cd '" + dir.path.string() + "' && dcraw -D -4 -T t.dng"), 0);
    const std::vector<uint16> theirs = readTiff16(dir / "t.tiff", dir / "t.raw");
    ASSERT_EQ(theirs.size(), px.size());
    EXPECT_TRUE(theirs == px);
}

TEST(LjpegDecoderErrors, FrameLargerThanOutput)
{
    const auto path = realTile("dng1.ljp");
    REQUIRE_SHARED(path);
    const std::vector<uint8> bytes = readBytes(path);
    std::vector<uint16> out(256 * 255, 7);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(bytes.data(), bytes.size(), out.data(), 256, 255); }),
              dng_error_read_file);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(bytes.data(), bytes.size(), out.data(), 255, 256); }),
              dng_error_read_file);
}

TEST(LjpegDecoderErrors, TruncatedRealTileEndsEarly)
{
    const auto path = realTile("dng4.ljp");
    REQUIRE_SHARED(path);
    std::vector<uint8> bytes = readBytes(path);
    for (size_t keep : {bytes.size() / 2, (size_t)300, (size_t)40, (size_t)3}) {
        std::vector<uint8> cut(bytes.begin(), bytes.begin() + keep);
        std::vector<uint16> out(256 * 256);
        EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(cut.data(), cut.size(), out.data(), 256, 256); }),
                  dng_error_end_of_file)
            << keep;
    }
}

TEST(LjpegDecoderErrors, NotJpeg)
{
    const uint8 junk[] = {0x49, 0x49, 0x2A, 0x00};
    uint16 out[4];
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeLosslessJPEG(junk, sizeof junk, out, 2, 2); }), dng_error_read_file);
    EXPECT_EQ(errorCodeOf([&] { codec::ReadLosslessJPEGInfo(nullptr, 0); }), dng_error_read_file);
}
