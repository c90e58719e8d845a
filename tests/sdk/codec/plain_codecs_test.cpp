/*
 * Tests bit unpacking, PackBits and LZW decoding. Known byte patterns are checked directly. For
 * the compressed schemes, a small TIFF built with TinyTiff is recompressed by libtiff's tiffcp,
 * and tiffData pulls out the strip bytes with Python's tifffile. The decoder must reproduce the
 * original bytes, and half of the data must end in dng_error_end_of_file. One test unpacks 14-bit
 * data from a real camera DNG and compares its minimum, maximum and mean with recorded values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>

#include "sdk/codec/codec_test_util.h"
#include "sdk/codec/codecs.h"

using namespace codectest;

namespace {

// The data bytes of the first page of a TIFF, as tifffile locates them.
std::vector<uint8> tiffData(const std::filesystem::path& tif, const std::filesystem::path& scratch)
{
    // The first page's strips are concatenated in order into scratch. A failed script gives an
    // empty vector.
    const std::string py = systemPython() +
                           " -c \"import sys,tifffile; p=tifffile.TiffFile(sys.argv[1]).pages[0]; f=open(sys.argv[1],'rb'); "
                           "open(sys.argv[2],'wb').write(b''.join((f.seek(o), f.read(c))[1] for o,c in "
                           "zip(p.dataoffsets,p.databytecounts)))\" '" +
                           tif.string() + "' '" + scratch.string() + "'";
    if (run(py) != 0) return {};
    return readBytes(scratch);
}

} // namespace

TEST(UnpackBits, KnownPackings)
{
    // 12-bit: 0xABC 0xDEF 0x123 -> AB CD EF 12 30 (row padded to a byte).
    const uint8 p12[] = {0xAB, 0xCD, 0xEF, 0x12, 0x30, /* row 2 */ 0xFF, 0xF0, 0x01, 0x00, 0x10};
    uint16 out[2][4] = {};
    // A row of 3 twelve-bit samples takes 36 bits, so each row is padded to 5 bytes. Row two, FF
    // F0 01 00 10, reads back as 0xFFF, 0x001, 0x001.
    codec::UnpackBits(p12, sizeof p12, 12, 3, 2, &out[0][0], 4);
    EXPECT_EQ(std::vector<uint16>(out[0], out[0] + 3), (std::vector<uint16>{0xABC, 0xDEF, 0x123}));
    EXPECT_EQ(std::vector<uint16>(out[1], out[1] + 3), (std::vector<uint16>{0xFFF, 0x001, 0x001}));
    EXPECT_EQ(out[0][3], 0); // beyond the samples per row: untouched
    const uint8 p1[] = {0xA5};
    uint16 bits[8];
    // Bits are taken most significant first: 0xA5 is 10100101.
    codec::UnpackBits(p1, 1, 1, 8, 1, bits, 8);
    EXPECT_EQ(std::vector<uint16>(bits, bits + 8), (std::vector<uint16>{1, 0, 1, 0, 0, 1, 0, 1}));
    const uint8 p16[] = {0x12, 0x34, 0xFF, 0x00};
    uint16 s16[2];
    // 16-bit samples are read big-endian.
    codec::UnpackBits(p16, 4, 16, 2, 1, s16, 2);
    EXPECT_EQ(s16[0], 0x1234);
    EXPECT_EQ(s16[1], 0xFF00);
    // 9 bytes is one short of two 5-byte rows.
    EXPECT_EQ(errorCodeOf([&] { codec::UnpackBits(p12, 9, 12, 3, 2, &out[0][0], 4); }), dng_error_end_of_file);
}

TEST(UnpackBits, Real14BitCameraFileMatchesLibRawStatistics)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const auto path = testsupport::realTestDataDir() / "tinydng-colorchart-Canon550D-ML.dng";
    REQUIRE_SHARED(path);
    TempDir dir;
    const std::string py = systemPython() + " -c \"import sys,tifffile; p=tifffile.TiffFile(sys.argv[1]).pages[0]; "
                                            "print(p.dataoffsets[0], p.databytecounts[0])\" '" +
                           path.string() + "' > '" + (dir / "off.txt").string() + "'";
    // The script writes the first strip's offset and byte count to off.txt, and they are read back
    // below.
    ASSERT_EQ(std::system(py.c_str()), 0);
    size_t offset = 0, count = 0;
    {
        std::ifstream f(dir / "off.txt");
        f >> offset >> count;
    }
    const std::vector<uint8> file = readBytes(path);
    // The check comes before the pointer arithmetic on file.data().
    ASSERT_LE(offset + count, file.size());
    const uint32 w = 1888, h = 1182;
    std::vector<uint16> px((size_t)w * h);
    codec::UnpackBits(file.data() + offset, count, 14, w, h, px.data(), (int32)w);
    const auto [mn, mx] = std::minmax_element(px.begin(), px.end());
    EXPECT_EQ(*mn, 1702);
    EXPECT_EQ(*mx, 12128);
    const double mean = std::accumulate(px.begin(), px.end(), 0.0) / px.size();
    EXPECT_NEAR(mean, 2574.598, 0.001);
}

TEST(PackBits, KnownRunsAndBounds)
{
    // The example of the TIFF 6.0 description.
    const uint8 in[] = {0xFE, 0xAA, 0x02, 0x80, 0x00, 0x2A, 0xFD, 0xAA, 0x03, 0x80, 0x00, 0x2A, 0x22, 0xF7, 0xAA};
    const std::vector<uint8> want = {0xAA, 0xAA, 0xAA, 0x80, 0x00, 0x2A, 0xAA, 0xAA, 0xAA, 0xAA, 0x80, 0x00,
                                     0x2A, 0x22, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    // Asking for 5 bytes must return exactly the first 5 of the same output.
    EXPECT_EQ(codec::DecodePackBits(in, sizeof in, want.size()), want);
    EXPECT_EQ(codec::DecodePackBits(in, sizeof in, 5), std::vector<uint8>(want.begin(), want.begin() + 5));
    // One byte more than the runs produce, or only 4 bytes of input, must both end in end of file.
    EXPECT_EQ(errorCodeOf([&] { codec::DecodePackBits(in, sizeof in, want.size() + 1); }), dng_error_end_of_file);
    EXPECT_EQ(errorCodeOf([&] { codec::DecodePackBits(in, 4, want.size()); }), dng_error_end_of_file);
}

class LibtiffCompressed : public ::testing::TestWithParam<std::string> {};

TEST_P(LibtiffCompressed, DecodesWhatTiffcpWrote)
{
    REQUIRE_TOOL("tiffcp");
    const uint32 w = 203, h = 61;
    std::vector<uint8> img((size_t)w * h * 3);
    std::mt19937 rng(2);
    // Each sample is a horizontal gradient, with random noise on about one in four samples. This
    // gives PackBits its runs and LZW its repeats.
    for (size_t i = 0; i < img.size(); ++i) img[i] = (uint8)((i / 3 % w) / 8 + (rng() % 4 == 0 ? rng() % 256 : 0));
    // The tags describe an uncompressed, 8-bit, three-sample RGB image held in one strip, because
    // rows per strip equals the height.
    TinyTiff t;
    t.add(256, 4, {w});
    t.add(257, 4, {h});
    t.add(258, 3, {8, 8, 8});
    t.add(259, 3, {1});
    t.add(262, 3, {2});
    t.add(273, 4, {0});
    t.add(277, 3, {3});
    t.add(278, 4, {h});
    t.add(279, 4, {(uint32)img.size()});
    TempDir dir;
    writeFile(dir / "in.tif", t.build(img, 273));
    // "-r h" keeps tiffcp's output in one strip, so tiffData returns a single compressed stream.
    ASSERT_EQ(run("tiffcp -r " + std::to_string(h) + " -c " + GetParam() + " '" + (dir / "in.tif").string() + "' '" +
                  (dir / "out.tif").string() + "'"),
              0);
    const std::vector<uint8> z = tiffData(dir / "out.tif", dir / "z.bin");
    ASSERT_FALSE(z.empty());
    const std::vector<uint8> got = GetParam() == "lzw" ? codec::DecodeLZW(z.data(), z.size(), img.size())
                                                       : codec::DecodePackBits(z.data(), z.size(), img.size());
    EXPECT_TRUE(got == img);
    // Half of the compressed bytes must report end of file, not a wrong result.
    EXPECT_EQ(errorCodeOf([&] {
                  GetParam() == "lzw" ? codec::DecodeLZW(z.data(), z.size() / 2, img.size())
                                      : codec::DecodePackBits(z.data(), z.size() / 2, img.size());
              }),
              dng_error_end_of_file);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LibtiffCompressed, ::testing::Values("lzw", "packbits"));

TEST(LZW, LargeInputPassesTableResets)
{
    REQUIRE_TOOL("tiffcp");
    // Enough varied data for the code table to fill and be cleared several times.
    const uint32 w = 1024, h = 64;
    std::vector<uint8> img((size_t)w * h);
    std::mt19937 rng(9);
    // Values 0 to 22 with no runs give LZW many distinct strings.
    for (auto& b : img) b = (uint8)(rng() % 23);
    TinyTiff t;
    t.add(256, 4, {w});
    t.add(257, 4, {h});
    t.add(258, 3, {8});
    t.add(259, 3, {1});
    t.add(262, 3, {1});
    t.add(273, 4, {0});
    t.add(277, 3, {1});
    t.add(278, 4, {h});
    t.add(279, 4, {(uint32)img.size()});
    TempDir dir;
    writeFile(dir / "in.tif", t.build(img, 273));
    // "-r 64" equals the height, so the output again has one strip.
    ASSERT_EQ(run("tiffcp -r 64 -c lzw '" + (dir / "in.tif").string() + "' '" + (dir / "out.tif").string() + "'"), 0);
    const std::vector<uint8> z = tiffData(dir / "out.tif", dir / "z.bin");
    EXPECT_TRUE(codec::DecodeLZW(z.data(), z.size(), img.size()) == img);
    std::vector<uint8> bad = z;
    bad[1] ^= 0x7F; // an impossible code early on
    const int code = errorCodeOf([&] { codec::DecodeLZW(bad.data(), bad.size(), img.size()); });
    // Either a read error or a decode that returns is accepted. A crash fails the test.
    EXPECT_TRUE(code == dng_error_read_file || code == 0) << code; // garbage may still parse, never crash
}
