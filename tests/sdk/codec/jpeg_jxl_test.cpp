/*
 * Tests the JPEG XL and JPEG codecs, checking our own decoder and, where installed, the djxl,
 * jxlinfo and djpeg tools against images built here. A small Netpbm reader parses the tools' PGM,
 * PPM and PFM output. JXL is checked lossless at 16 bits for one to four channels, lossless float
 * at 16, 24 and 32 bits against the depth-rounded input, lossy within a bound, and for error codes
 * on bad input. JPEG is checked against djpeg, for its 2x2 chroma sampling, and for refusing
 * frames too large for their data.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>

#include "sdk/codec/codec_test_util.h"
#include "sdk/codec/codecs.h"

using namespace codectest;

namespace {

// One Netpbm image: header magic, size, maxval or PFM scale, and the raw bytes after the header.
struct Netpbm {
    std::string magic;
    uint32 width = 0, height = 0;
    double scale = 0; // maxval, or the PFM scale
    std::vector<uint8> data;
};

Netpbm readNetpbm(const std::filesystem::path& path)
{
    Netpbm n;
    const std::vector<uint8> bytes = readBytes(path);
    size_t pos = 0;
    // Reads one whitespace-separated token; comments in the header are not handled.
    auto token = [&] {
        while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
        std::string t;
        while (pos < bytes.size() && !std::isspace(bytes[pos])) t += (char)bytes[pos++];
        return t;
    };
    n.magic = token();
    // An empty or unreadable file gives a default Netpbm with empty magic and no data; a malformed
    // size token makes std::stoul throw.
    if (n.magic.empty()) return n;
    n.width = (uint32)std::stoul(token());
    n.height = (uint32)std::stoul(token());
    n.scale = std::stod(token());
    ++pos; // one whitespace after the header
    // std::min keeps the start in range when the header ends the file, which leaves the data
    // empty.
    n.data.assign(bytes.begin() + (ptrdiff_t)std::min(pos, bytes.size()), bytes.end());
    return n;
}

// djxl's output as 16-bit samples (PGM/PPM, big-endian).
std::vector<uint16> djxl16(const std::vector<uint8>& jxl, uint32 channels)
{
    TempDir dir;
    writeFile(dir / "t.jxl", jxl);
    const std::string out = (dir / (channels == 1 ? "t.pgm" : "t.ppm")).string();
    if (run("djxl '" + (dir / "t.jxl").string() + "' '" + out + "'") != 0) return {};
    const Netpbm n = readNetpbm(out);
    // Two bytes per sample, most significant first, as Netpbm stores samples above maxval 255; a
    // failed djxl run gives an empty vector.
    std::vector<uint16> v(n.data.size() / 2);
    for (size_t i = 0; i < v.size(); ++i) v[i] = (uint16)((n.data[2 * i] << 8) | n.data[2 * i + 1]);
    return v;
}

// djxl's output as floats (PFM: rows stored bottom to top; big-endian when the scale is positive).
std::vector<float> djxlFloat(const std::vector<uint8>& jxl, uint32 width, uint32 height, uint32 channels)
{
    TempDir dir;
    writeFile(dir / "t.jxl", jxl);
    const std::string out = (dir / "t.pfm").string();
    if (run("djxl '" + (dir / "t.jxl").string() + "' '" + out + "'") != 0) return {};
    const Netpbm n = readNetpbm(out);
    // PF means three channels and Pf one. A mismatched size or channel count, or a zero scale,
    // gives an empty vector, which never equals an image.
    const uint32 fileChannels = n.magic == "PF" ? 3 : 1;
    if (n.width != width || n.height != height || fileChannels != channels || n.scale == 0) return {};
    std::vector<float> v((size_t)width * height * channels);
    const size_t row = (size_t)width * channels;
    if (n.data.size() < v.size() * 4) return {};
    for (uint32 y = 0; y < height; ++y)
        for (size_t i = 0; i < row; ++i) {
            // File row height-1-y holds image row y, so rows are flipped back to top-to-bottom
            // order.
            const uint8* p = &n.data[((height - 1 - y) * row + i) * 4];
            // A positive scale means big-endian bytes and a negative one little-endian; the
            // assembled bits are copied into the float unchanged.
            const uint32 u = n.scale > 0 ? ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | p[3]
                                         : ((uint32)p[3] << 24) | ((uint32)p[2] << 16) | ((uint32)p[1] << 8) | p[0];
            std::memcpy(&v[y * row + i], &u, 4);
        }
    return v;
}

std::vector<uint16> ramp16(uint32 w, uint32 h, uint32 c)
{
    std::mt19937 rng(4);
    std::vector<uint16> v((size_t)w * h * c);
    // (i·977) mod 60000 plus up to 499 of noise stays below 60500, inside 16 bits, and changes
    // from sample to sample.
    for (size_t i = 0; i < v.size(); ++i) v[i] = (uint16)((i * 977) % 60000 + rng() % 500);
    return v;
}

std::vector<float> floats(uint32 w, uint32 h, uint32 c)
{
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> d(0.0f, 4000.0f);
    std::vector<float> v((size_t)w * h * c);
    for (auto& f : v) f = d(rng);
    // Fixed first samples hit the rounding rules: 2049 is a half tie that goes to 2050, 1 +
    // 3·2^-18 cuts to 1.0 in FP24, and 0 stays 0.
    v[0] = 2049.0f;
    v[1] = 1.000011444091796875f;
    v[2] = 0.0f;
    return v;
}

} // namespace

class JxlLossless16 : public ::testing::TestWithParam<uint32> {};

TEST_P(JxlLossless16, DjxlAndWeDecodeExactly)
{
    const uint32 c = GetParam(), w = 67, h = 41;
    const std::vector<uint16> img = ramp16(w, h, c);
    codec::JxlEncodeOptions opt;
    opt.lossless = true;
    opt.effort = 3;
    const std::vector<uint8> jxl = codec::EncodeJXL_uint16(img.data(), w, h, c, opt);
    ASSERT_GE(jxl.size(), 2u);
    EXPECT_EQ(jxl[0], 0xFF); // a naked codestream
    EXPECT_EQ(jxl[1], 0x0A);
    std::vector<uint16> ours(img.size());
    // Our decoder must return the exact input for every channel count.
    codec::DecodeJXL_uint16(jxl.data(), jxl.size(), ours.data(), w, h, c, 2);
    EXPECT_TRUE(ours == img);
    // PGM and PPM hold only one or three channels, so djxl is asked only then; a missing tool
    // skips after our own check has already run.
    if (c == 1 || c == 3) {
        if (!testsupport::haveTool("djxl")) GTEST_SKIP() << "djxl not installed; skipped";
        EXPECT_TRUE(djxl16(jxl, c) == img);
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, JxlLossless16, ::testing::Values(1u, 3u, 2u, 4u));

class JxlLosslessFloat : public ::testing::TestWithParam<uint32> {};

TEST_P(JxlLosslessFloat, DjxlGivesTheSamplesAtTheirDepth)
{
    REQUIRE_TOOL("djxl");
    const uint32 bits = GetParam(), w = 31, h = 9;
    for (uint32 c : {1u, 3u}) {
        const std::vector<float> img = floats(w, h, c);
        codec::JxlEncodeOptions opt;
        opt.lossless = true;
        opt.effort = 3;
        const std::vector<uint8> jxl = codec::EncodeJXL_float(img.data(), w, h, c, bits, opt);
        std::vector<float> want = img;
        // Expected samples are the input rounded through each depth: half with ties away from
        // zero, FP24 by truncation, and 32 bits unchanged.
        for (float& f : want) f = bits == 16 ? codec::RoundToHalf(f) : bits == 24 ? codec::RoundToFP24(f) : f;
        if (bits != 16) {
            // djxl's PFM output must match the depth-rounded samples bit for bit.
            EXPECT_TRUE(djxlFloat(jxl, w, h, c) == want) << bits << " bits, " << c << " channels";
        } else {
            // djxl 0.7 cannot write half floats to PFM; its 16-bit integer rendering and jxlinfo judge instead.
            TempDir dir;
            writeFile(dir / "t.jxl", jxl);
            ASSERT_EQ(std::system(("jxlinfo '" + (dir / "t.jxl").string() + "' > '" + (dir / "info.txt").string() + "' 2>&1").c_str()), 0);
            const std::vector<uint8> info = readBytes(dir / "info.txt");
            // jxlinfo must report the stream as a half float.
            EXPECT_NE(std::string(info.begin(), info.end()).find("16-bit float (5 exponent bits)"), std::string::npos);
            std::vector<float> unit(img.size());
            // Dividing by 4096 brings samples of up to 4000 into [0, 1) for djxl's 16-bit integer
            // rendering.
            for (size_t i = 0; i < img.size(); ++i) unit[i] = img[i] / 4096.0f;
            const std::vector<uint8> j01 = codec::EncodeJXL_float(unit.data(), w, h, c, 16, opt);
            const std::string out = (dir / (c == 1 ? "u.pgm" : "u.ppm")).string();
            writeFile(dir / "u.jxl", j01);
            ASSERT_EQ(run("djxl --bits_per_sample=16 '" + (dir / "u.jxl").string() + "' '" + out + "'"), 0);
            const Netpbm n = readNetpbm(out);
            ASSERT_EQ(n.data.size(), unit.size() * 2);
            int worst = 0;
            for (size_t i = 0; i < unit.size(); ++i) {
                const int theirs = (n.data[2 * i] << 8) | n.data[2 * i + 1];
                // The expected integer is the half value scaled by 65535 and rounded; one unit of
                // difference is allowed.
                const int mine = (int)std::lround(codec::RoundToHalf(unit[i]) * 65535.0);
                worst = std::max(worst, std::abs(theirs - mine));
            }
            EXPECT_LE(worst, 1);
        }
        std::vector<float> ours(img.size());
        // Our decoder must return the depth-rounded samples exactly, at every depth.
        codec::DecodeJXL_float(jxl.data(), jxl.size(), ours.data(), w, h, c);
        EXPECT_TRUE(ours == want);
        // 2049 must have rounded up to 2050 at 16 bits and 1 + 3·2^-18 down to 1.0 at 24 bits,
        // checking both rounding rules end to end.
        if (bits == 16) {
            EXPECT_EQ(ours[0], 2050.0f);
        }
        if (bits == 24) {
            EXPECT_EQ(ours[1], 1.0f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, JxlLosslessFloat, ::testing::Values(16u, 24u, 32u));

TEST(JxlLossy, CloseToTheInput)
{
    const uint32 w = 64, h = 64;
    std::vector<uint16> img((size_t)w * h * 3);
    for (uint32 y = 0; y < h; ++y)
        for (uint32 x = 0; x < w; ++x)
            for (uint32 k = 0; k < 3; ++k) img[(y * w + x) * 3 + k] = (uint16)(8000 + 300 * x + 200 * y + 3000 * k);
    codec::JxlEncodeOptions opt;
    opt.distance = 1.0f;
    opt.effort = 3;
    const std::vector<uint8> jxl = codec::EncodeJXL_uint16(img.data(), w, h, 3, opt);
    std::vector<uint16> ours(img.size());
    codec::DecodeJXL_uint16(jxl.data(), jxl.size(), ours.data(), w, h, 3);
    double worst = 0;
    // The worst error, as a fraction of full range, must stay below 3 percent, and the output must
    // still differ from the input, showing the encoding was lossy.
    for (size_t i = 0; i < img.size(); ++i) worst = std::max(worst, std::fabs((double)ours[i] - img[i]) / 65535.0);
    EXPECT_LT(worst, 0.03);
    EXPECT_NE(ours, img);
}

TEST(JxlDecodeErrors, TruncatedJunkAndWrongSize)
{
    const std::vector<uint16> img = ramp16(40, 30, 1);
    codec::JxlEncodeOptions opt;
    opt.lossless = true;
    const std::vector<uint8> jxl = codec::EncodeJXL_uint16(img.data(), 40, 30, 1, opt);
    std::vector<uint16> out(img.size());
    // Half the stream ends early. Swapped dimensions 30 x 40, and a 20 x 30 x 2 shape with the
    // same sample count, must both be refused as read errors, as must bytes that are not JXL.
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeJXL_uint16(jxl.data(), jxl.size() / 2, out.data(), 40, 30, 1); }),
              dng_error_end_of_file);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeJXL_uint16(jxl.data(), jxl.size(), out.data(), 30, 40, 1); }),
              dng_error_read_file);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeJXL_uint16(jxl.data(), jxl.size(), out.data(), 20, 30, 2); }),
              dng_error_read_file);
    const uint8 junk[] = {0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeJXL_uint16(junk, sizeof junk, out.data(), 40, 30, 1); }),
              dng_error_read_file);
}

namespace {

// Returns djpeg's decoded samples as PNM data, or empty if djpeg fails.
std::vector<uint8> djpeg(const std::vector<uint8>& jpeg)
{
    TempDir dir;
    writeFile(dir / "t.jpg", jpeg);
    if (run("djpeg -pnm -outfile '" + (dir / "t.pnm").string() + "' '" + (dir / "t.jpg").string() + "'") != 0) return {};
    return readNetpbm(dir / "t.pnm").data;
}

} // namespace

TEST(Jpeg, EncodedPreviewsDecodeLikeDjpeg)
{
    REQUIRE_TOOL("djpeg");
    const uint32 w = 45, h = 30;
    for (uint32 c : {1u, 3u}) {
        std::vector<uint8> img((size_t)w * h * c);
        for (uint32 y = 0; y < h; ++y)
            for (uint32 x = 0; x < w * c; ++x) img[y * w * c + x] = (uint8)((x * 3 + y * 5) / 3); // smooth, no wrap
        const std::vector<uint8> jpg = codec::EncodeJPEG(img.data(), w, h, c, 86);
        uint32 dw, dh, dc;
        // Our decoder reports the frame's size and channel count through the out parameters.
        const std::vector<uint8> ours = codec::DecodeJPEG(jpg.data(), jpg.size(), dw, dh, dc);
        EXPECT_EQ(dw, w);
        EXPECT_EQ(dh, h);
        EXPECT_EQ(dc, c);
        // Our decoding must equal djpeg's byte for byte, and below it must stay within 40 of the
        // input at quality 86.
        EXPECT_TRUE(ours == djpeg(jpg));
        int worst = 0;
        for (size_t i = 0; i < img.size(); ++i) worst = std::max(worst, std::abs((int)ours[i] - img[i]));
        EXPECT_LT(worst, 40);
    }
}

TEST(Jpeg, ChromaSubsampledTwoByTwo)
{
    REQUIRE_TOOL("djpeg");
    std::vector<uint8> img(32 * 32 * 3, 128);
    const std::vector<uint8> jpg = codec::EncodeJPEG(img.data(), 32, 32, 3, 63);
    // The frame header lists the luma component with sampling factors 2 x 2, chroma 1 x 1.
    size_t sof = 0;
    // Scans for the baseline start-of-frame marker 0xFF 0xC0. After the marker come length,
    // precision, height and width, then the component count at +9 and three bytes per component,
    // with the sampling byte at +11, +14 and +17.
    for (size_t i = 0; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    // The file starts with the start-of-image marker, so 0 can only mean no frame was found.
    ASSERT_NE(sof, 0u);
    EXPECT_EQ(jpg[sof + 9], 3);      // components
    EXPECT_EQ(jpg[sof + 11], 0x22);  // Y
    EXPECT_EQ(jpg[sof + 14], 0x11);  // Cb
    EXPECT_EQ(jpg[sof + 17], 0x11);  // Cr
}

TEST(Jpeg, BadData)
{
    std::vector<uint8> img(64 * 64 * 3);
    for (size_t i = 0; i < img.size(); ++i) img[i] = (uint8)(i * 7);
    const std::vector<uint8> jpg = codec::EncodeJPEG(img.data(), 64, 64, 3, 90);
    uint32 w, h, c;
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeJPEG(jpg.data(), jpg.size() / 2, w, h, c); }), dng_error_end_of_file);
    // A start of image followed by a start of frame whose length field is 2 and which has no frame
    // content must give a read error, not end of file.
    const uint8 junk[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(errorCodeOf([&] { codec::DecodeJPEG(junk, sizeof junk, w, h, c); }), dng_error_read_file);
}

// A frame larger than its entropy-coded data can hold is refused before it is decoded; a flat
// image, the best compressed there is, still decodes.
TEST(Jpeg, FrameLargerThanItsDataIsRefused)
{
    std::vector<uint8> grey(16 * 16, 128);
    std::vector<uint8> small = codec::EncodeJPEG(grey.data(), 16, 16, 1, 50);
    size_t sof = 0;
    while (sof + 9 < small.size() && !(small[sof] == 0xFF && small[sof + 1] == 0xC0)) ++sof;
    ASSERT_LT(sof + 9, small.size());
    uint32 w, h, c;
    struct Case {
        uint16 width, height;
        int code;
    } cases[] = {{16, 16, 0}, {4096, 4096, dng_error_end_of_file}, {43521, 21016, dng_error_end_of_file}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
        std::vector<uint8> jpg = small;
        // Height sits at +5 and width at +7, each two bytes, most significant first.
        jpg[sof + 5] = (uint8)(k.height >> 8);
        jpg[sof + 6] = (uint8)k.height;
        jpg[sof + 7] = (uint8)(k.width >> 8);
        jpg[sof + 8] = (uint8)k.width;
        EXPECT_EQ(errorCodeOf([&] { codec::DecodeJPEG(jpg.data(), jpg.size(), w, h, c); }), k.code);
    }
    // A flat 2048 x 2048 image compresses as well as any image can, and must still pass the size
    // check.
    std::vector<uint8> flat(2048 * 2048 * 3, 90);
    const std::vector<uint8> big = codec::EncodeJPEG(flat.data(), 2048, 2048, 3, 75);
    const std::vector<uint8> back = codec::DecodeJPEG(big.data(), big.size(), w, h, c);
    EXPECT_EQ(w, 2048u);
    EXPECT_EQ(back.size(), flat.size());
}
