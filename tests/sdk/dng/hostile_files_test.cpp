// Files that claim far more memory than they hold are refused before the memory is taken.
#include <gtest/gtest.h>

#include <string>

#include "sdk/codec/codecs.h"
#include "sdk/dng/reader_test_util.h"
#include "tests/support/hostile_dng.h"

using namespace readertest;
using codectest::errorCodeOf;

namespace {

TEST(HostileFiles, RefusedByTheReaderBeforeAllocating)
{
    struct Expect {
        std::string name;
        bool validDirectory;
        std::string message;
    };
    const Expect expected[] = {
        {"oversized-tile-1p", false, "Tiles are larger than the image needs"},
        {"oversized-tile-3p", false, "Tiles are larger than the image needs"},
        {"shared-tile-bomb", true, "*** Error: File read error (Image size is not justified by its stored data) ***\n"},
        {"overlapping-raw-tiles-20000", true, "*** Error: File read error (Image size is not justified by its stored data) ***\n"},
        {"overlapping-raw-tiles-30000", true, "*** Error: File read error (Image size is not justified by its stored data) ***\n"},
    };
    dng_host host;
    // Were a refusal lost, the image would meet this ceiling instead of taking gigabytes.
    host.SetMemoryBudget(256u << 20);
    const auto files = hostile::readerRefusals();
    ASSERT_EQ(files.size(), std::size(expected));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].name);
        EXPECT_EQ(files[i].name, expected[i].name);
        EXPECT_LT(files[i].bytes.size(), 1u << 20);
        dng_memory_stream s(files[i].bytes);
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        ASSERT_EQ(info.IsValidDNG(), expected[i].validDirectory) << info.InvalidReason();
        if (!expected[i].validDirectory) {
            EXPECT_EQ(info.InvalidReason(), expected[i].message);
            continue;
        }
        testing::internal::CaptureStderr();
        const int code = errorCodeOf([&] { load(host, files[i].bytes); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected[i].message);
        EXPECT_EQ(code, 100009);
    }
}

// A tile need not be larger than its image rounded up to the 16-pixel tile grid; up to 1024
// is accepted anyway, since writers use one tile size for every image.
TEST(HostileFiles, TileSidesAreBoundedByTheImage)
{
    struct Case {
        uint32 width, height, tileWidth, tileLength;
        bool ok;
    } cases[] = {
        {256, 192, 256, 192, true},   {256, 192, 256, 256, true},     {24, 18, 16, 16, true},
        {24, 18, 1024, 1024, true},   {24, 18, 1040, 16, false},      {24, 18, 16, 1040, false},
        {3000, 2000, 3008, 2000, true}, {3000, 2000, 3024, 2000, false}, {256, 192, 65535, 65535, false},
        {60000, 60000, 60000, 16, true},
    };
    for (const Case& c : cases) {
        dng_ifd ifd;
        ifd.fImageWidth = c.width;
        ifd.fImageLength = c.height;
        ifd.fBitsPerSample[0] = 16;
        ifd.fUsesTiles = true;
        ifd.fTileWidth = c.tileWidth;
        ifd.fTileLength = c.tileLength;
        const uint64 tiles = ifd.ExpectedTileCount();
        ifd.fTileOffsets.assign(tiles, 8);
        ifd.fTileByteCounts.assign(tiles, 1);
        std::string why;
        EXPECT_EQ(ifd.IsConsistent(&why), c.ok)
            << c.width << "x" << c.height << " in " << c.tileWidth << "x" << c.tileLength << ": " << why;
        if (!c.ok) {
            EXPECT_EQ(why, "Tiles are larger than the image needs");
        }
    }
}

// Distinct stored bytes justify an image, however many tiles point at them.
TEST(HostileFiles, SharedTileDataCountsOnce)
{
    // 4096 x 4096 16-bit (32 MiB) needs 16 KiB of Deflate data beside the 16 MiB allowance.
    const uint32 side = 4096, tile = 256, tiles = (side / tile) * (side / tile);
    std::vector<uint8> bytes(64 * 1024, 0);
    auto check = [&](std::vector<uint64> offsets, std::vector<uint64> counts) {
        dng_ifd ifd;
        ifd.fImageWidth = ifd.fImageLength = side;
        ifd.fBitsPerSample[0] = 16;
        ifd.fCompression = 8;
        ifd.fUsesTiles = true;
        ifd.fTileWidth = ifd.fTileLength = tile;
        ifd.fTileOffsets = std::move(offsets);
        ifd.fTileByteCounts = std::move(counts);
        dng_memory_stream s(bytes);
        testing::internal::CaptureStderr();
        const int code = errorCodeOf([&] { ifd.CheckImageSize(s, 2); });
        testing::internal::GetCapturedStderr();
        return code;
    };
    std::vector<uint64> distinct(tiles), overlapping(tiles), counts(tiles, 80);
    for (uint32 k = 0; k < tiles; ++k) {
        distinct[k] = 80 * k;   // 256 tiles of 80 bytes side by side: 20 KiB
        overlapping[k] = k % 4; // 256 tiles within 83 bytes
    }
    EXPECT_EQ(check(distinct, counts), 0);
    EXPECT_EQ(check(std::vector<uint64>(tiles, 0), counts), 100009);
    EXPECT_EQ(check(overlapping, counts), 100009);
}

// The best that each encoder makes of a flat image is still taken: a bound tighter than its
// compression can reach would refuse honest files. Each image claims several times the 16 MiB
// allowance, from tiles of zeros stored side by side.
TEST(HostileFiles, TheBestEachEncoderMakesOfAFlatImageIsAccepted)
{
    const uint32 tile = 256;
    const std::vector<uint16> zeros((size_t)tile * tile, 0);
    std::vector<uint8> packBits;
    for (uint32 k = 0; k < tile * tile * 2 / 128; ++k) packBits.insert(packBits.end(), {0x81, 0x00});
    codec::JxlEncodeOptions lossless;
    lossless.lossless = true;
    lossless.distance = 0.0f;
    struct Case {
        const char* name;
        uint32 compression, side;
        std::vector<uint8> tileData;
    } cases[] = {
        {"Deflate", 8, 16384, hostile::deflated(zeros)},
        {"lossless JPEG", 7, 8192, codec::EncodeLosslessJPEG(zeros.data(), tile, tile, 1, 16, (int32)tile)},
        {"PackBits", 32773, 8192, packBits},
        {"JPEG XL", 52546, 60000, codec::EncodeJXL_uint16(zeros.data(), tile, tile, 1, lossless)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dng_ifd ifd;
        ifd.fImageWidth = ifd.fImageLength = c.side;
        ifd.fBitsPerSample[0] = 16;
        ifd.fCompression = c.compression;
        ifd.fUsesTiles = true;
        ifd.fTileWidth = ifd.fTileLength = tile;
        const uint64 tiles = ifd.ExpectedTileCount();
        // JPEG XL: one stored tile for all, which no other compression would justify.
        const bool shared = c.compression == 52546;
        std::vector<uint8> bytes(8, 0);
        for (uint64 k = 0; k < (shared ? 1 : tiles); ++k) bytes.insert(bytes.end(), c.tileData.begin(), c.tileData.end());
        for (uint64 k = 0; k < tiles; ++k) {
            ifd.fTileOffsets.push_back(8 + (shared ? 0 : k * c.tileData.size()));
            ifd.fTileByteCounts.push_back(c.tileData.size());
        }
        dng_memory_stream s(bytes);
        testing::internal::CaptureStderr();
        const int code = errorCodeOf([&] { ifd.CheckImageSize(s, 2); });
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, 0) << err << c.tileData.size() << " bytes a tile";
    }
}

// Entries that each fit in the file but all point at one large value would copy it once per
// entry: thousands of entries at a 1 MB value take gigabytes. Together the entries of a file
// cannot hold more values than it has bytes; one such entry alone is fine.
TEST(HostileFiles, EntriesSharingOneLargeValueAreRefused)
{
    using hostile::SharedValueIn;
    constexpr uint32_t kValue = 256u << 10;
    struct Case {
        SharedValueIn where;
        uint32_t copies;
        bool refused;
    } cases[] = {
        {SharedValueIn::exif, 64, true},      {SharedValueIn::gps, 64, true},
        {SharedValueIn::ifdChain, 64, true},  {SharedValueIn::rawTags, 23, true},
        {SharedValueIn::exif, 1, false},      {SharedValueIn::gps, 1, false},
        {SharedValueIn::ifdChain, 1, false},  {SharedValueIn::rawTags, 1, false},
    };
    dng_host host;
    for (const Case& c : cases) {
        const hostile::File f = hostile::sharedValueBomb(c.where, c.copies, kValue);
        SCOPED_TRACE(f.name);
        testing::internal::CaptureStderr();
        const int code = errorCodeOf([&] { load(host, f.bytes); });
        const std::string err = testing::internal::GetCapturedStderr();
        if (!c.refused) {
            EXPECT_EQ(code, 0) << err;
            continue;
        }
        EXPECT_EQ(code, 100009);
        EXPECT_NE(err.find("bytes of values, more than its " + std::to_string(f.bytes.size()) + " bytes can hold"),
                  std::string::npos)
            << err;
    }
}

TEST(MemoryBudget, ImagesTakeAndGiveBack)
{
    dng_host host;
    host.SetMemoryBudget(10u << 20);
    AutoPtr<dng_image> a(host.Make_dng_image(dng_rect(1024, 1024), 3, ttShort)); // 6 MiB
    EXPECT_EQ(host.MemoryBudget()->InUse(), 6u << 20);
    {
        const dng_memory_subject subject("/photos/big.dng");
        testing::internal::CaptureStderr();
        EXPECT_EQ(errorCodeOf([&] { AutoPtr<dng_image> b(host.Make_dng_image(dng_rect(1024, 1024), 3, ttShort)); }),
                  100005);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "*** Error: Unable to allocate memory (An image of 1024 x 1024 pixels in 3 planes (6 MiB) for "
                  "\"/photos/big.dng\" would pass the memory budget of 10 MiB, of which 6 MiB are in use) ***\n");
    }
    EXPECT_EQ(host.MemoryBudget()->InUse(), 6u << 20);
    a.Reset();
    EXPECT_EQ(host.MemoryBudget()->InUse(), 0u);
    AutoPtr<dng_image> c(host.Make_dng_image(dng_rect(1024, 1024), 5, ttShort)); // 10 MiB: exactly the ceiling
    EXPECT_EQ(host.MemoryBudget()->InUse(), 10u << 20);
    // Sizes beyond 64 bits saturate and are refused, not wrapped.
    c.Reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(errorCodeOf([&] { AutoPtr<dng_image> d(host.Make_dng_image(dng_rect(0x7FFFFFFF, 0x7FFFFFFF), 0x7FFFFFFF, ttFloat)); }),
              100005);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(host.MemoryBudget()->InUse(), 0u);
}

TEST(HostileFiles, AbsurdDefaultScaleIsDropped)
{
    struct Case {
        std::pair<uint32_t, uint32_t> h, v;
        double expectH, expectV;
    } cases[] = {
        {{1, 1}, {1, 1}, 1, 1},        {{2, 1}, {1, 1}, 2, 1},     {{1, 2}, {1, 1}, 0.5, 1},
        {{1000000, 1}, {1, 1}, 1, 1}, {{1, 1}, {100, 1}, 1, 1},   {{1, 1000000}, {1, 1}, 1, 1},
        {{1000, 1}, {1000, 1}, 1, 1}, {{8, 1}, {1, 1}, 8, 1},     {{9, 1}, {1, 1}, 1, 1},
    };
    dng_host host;
    for (const Case& c : cases) {
        mini::CfaOptions o;
        std::vector<uint16_t> s((size_t)o.width * o.height, 100);
        mini::IFD d = mini::cfaDng(s, o);
        d.rationals(50718, {c.h, c.v});
        const Loaded l = load(host, mini::write(d, false));
        EXPECT_DOUBLE_EQ(l.negative->fDefaultScaleH.As_real64(), c.expectH) << c.h.first << "/" << c.h.second;
        EXPECT_DOUBLE_EQ(l.negative->fDefaultScaleV.As_real64(), c.expectV) << c.v.first << "/" << c.v.second;
    }
}

} // namespace
