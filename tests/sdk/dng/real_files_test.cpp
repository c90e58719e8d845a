// The reader against files and tools we did not write: real camera DNGs, real lossless-JPEG
// tiles, float DNGs from another program, and LibRaw's own decoding of the same files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>

#include "sdk/dng/reader_test_util.h"
#include "sdk/tiff/plain_tiff.h"

using namespace readertest;
using codectest::errorCodeOf;
namespace fs = std::filesystem;

namespace {

// Runs LibRaw's unprocessed_raw -T on a copy of the file and reads the TIFF it writes.
AutoPtr<dng_image> librawSamples(const std::vector<uint8>& dng, const codectest::TempDir& dir)
{
    const fs::path p = dir / "in.dng";
    codectest::writeFile(p, dng);
    EXPECT_EQ(codectest::run("cd '" + dir.path.string() + "' && unprocessed_raw -T in.dng"), 0);
    dng_file_stream s((p.string() + ".tiff").c_str());
    dng_host host;
    AutoPtr<dng_image> im;
    EXPECT_TRUE(ReadTIFFImage(host, s, im));
    return im;
}

void expectSameSamples(const dng_image& ours, const dng_image& theirs, uint32 planes = 1)
{
    ASSERT_EQ(ours.Bounds(), theirs.Bounds());
    for (int32 r = 0; r < (int32)ours.Height(); ++r)
        for (int32 c = 0; c < (int32)ours.Width(); ++c)
            for (uint32 p = 0; p < planes; ++p) ASSERT_EQ(at16(ours, r, c, p), at16(theirs, r, c, p)) << r << "," << c;
}

} // namespace

TEST(RealFiles, Canon14BitUncompressedMatchesLibRaw)
{
    const fs::path f = realFile("tinydng-colorchart-Canon550D-ML.dng");
    REQUIRE_SHARED(f);
    REQUIRE_TOOL("unprocessed_raw");
    const auto bytes = testsupport::readBytes(f);
    dng_host host;
    Loaded l = load(host, bytes);
    const dng_negative& n = *l.negative;
    const dng_image& s1 = *n.Stage1Image();
    ASSERT_EQ(s1.Bounds(), dng_rect(1182u, 1888u));

    codectest::TempDir dir;
    AutoPtr<dng_image> lr = librawSamples(bytes, dir);
    ASSERT_TRUE(lr.Get());
    expectSameSamples(s1, *lr);
    double sum = 0;
    uint16 lo = 65535, hi = 0;
    for (int32 r = 0; r < 1182; ++r)
        for (int32 c = 0; c < 1888; ++c) {
            const uint16 v = at16(s1, r, c);
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    EXPECT_EQ(lo, 1702);
    EXPECT_EQ(hi, 12128);
    EXPECT_NEAR(sum / (1182.0 * 1888.0), 2574.598, 0.0005);

    // The levels and geometry the file states.
    EXPECT_EQ(n.fActiveArea, dng_rect(26, 152, 1182, 1886));
    EXPECT_EQ(n.fRawWhiteLevel[0], 15000u);
    EXPECT_DOUBLE_EQ(n.fRawBlackLevel[0], 2056.0);
    EXPECT_EQ(n.Stage3BlackLevel(), (uint16)std::floor(65535.0 * 2056 / 15000 + 0.5));
    EXPECT_EQ(n.Stage2Image()->Bounds(), dng_rect(1156u, 1734u));
    EXPECT_EQ(n.DefaultCropArea(), dng_rect(1156u, 1734u));
    ASSERT_TRUE(n.GetMosaicInfo());
    EXPECT_TRUE(n.GetMosaicInfo()->IsBayer2x2());
    EXPECT_EQ(n.GetMosaicInfo()->fCFAPattern[0][0], 0);
    EXPECT_EQ(n.GetMosaicInfo()->fCFAPattern[1][1], 2);
    ASSERT_EQ(n.CameraNeutral().Count(), 3u);
    EXPECT_NEAR(n.CameraNeutral()[1], 2.477, 0.001);
    EXPECT_NEAR(n.CameraNeutral()[2], 1.462, 0.001);
    EXPECT_EQ(n.BaselineExposure(), 0.0); // stored with a type that is not a rational
    EXPECT_EQ(n.fProfile.fColorMatrix1.Rows(), 3u);
    // dcraw's active-area statistics are a second judge of where the crop lies.
    double activeSum = 0;
    for (int32 r = 26; r < 26 + 1156; ++r)
        for (int32 c = 152; c < 152 + 1734; ++c) activeSum += at16(s1, r, c);
    EXPECT_NEAR(activeSum / (1156.0 * 1734.0), 2634.036, 0.0005);
}

TEST(RealFiles, LosslessJpegTilesOfEveryPredictorMatchLibRaw)
{
    REQUIRE_SHARED(realFile("ljpeg-tiles"));
    REQUIRE_TOOL("unprocessed_raw");
    dng_host host;
    for (int k = 0; k <= 7; ++k) {
        SCOPED_TRACE(k);
        const auto tile = testsupport::readBytes(realFile("ljpeg-tiles/dng" + std::to_string(k) + ".ljp"));
        const auto dng = codectest::oneTileDng(tile, 256, 256, 1, 16);
        Loaded l = load(host, dng);
        const dng_image& s1 = *l.negative->Stage1Image();
        EXPECT_EQ(at16(s1, 111, 75), 51200);
        uint64 sum = 0;
        for (int32 r = 0; r < 256; ++r)
            for (int32 c = 0; c < 256; ++c) sum += at16(s1, r, c);
        EXPECT_EQ(sum, 1867960400u);
        codectest::TempDir dir;
        AutoPtr<dng_image> lr = librawSamples(dng, dir);
        ASSERT_TRUE(lr.Get());
        expectSameSamples(s1, *lr);
    }
}

TEST(RealFiles, LinearRawLosslessJpegTile)
{
    const fs::path f = realFile("ljpeg-tiles/linearraw.ljp");
    REQUIRE_SHARED(f);
    const auto dng = codectest::oneTileDng(testsupport::readBytes(f), 504, 378, 3, 12);
    dng_host host;
    Loaded l = load(host, dng);
    const dng_image& s1 = *l.negative->Stage1Image();
    EXPECT_EQ(at16(s1, 20, 30, 0), 114);
    EXPECT_EQ(at16(s1, 20, 30, 1), 212);
    EXPECT_EQ(at16(s1, 20, 30, 2), 88);
    ASSERT_TRUE(l.negative->Stage3Image());
    EXPECT_EQ(l.negative->Stage3Image()->Planes(), 3u);
}

// Real headers whose pixel data was cut away: the metadata reads, the pixels give clean errors.
TEST(RealFiles, StrippedAndTruncatedFilesGiveCleanErrors)
{
    struct Case {
        const char* name;
        uint32 photometric;
        int code;
    };
    const Case cases[] = {
        // One placeholder tile where the size asks for 165: refused by the validity test.
        {"exiftool-DNG-Canon350D-stripped.dng", 32803, 100009},
        {"exiv2-IMG_1361-iPhone12Pro-stripped.dng", 34892, 100011},
        {"filetype-LeicaM10-truncated100k.dng", 32803, 100011},
    };
    dng_host host;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = realFile(c.name);
        REQUIRE_SHARED(f);
        const auto bytes = testsupport::readBytes(f);
        dng_memory_stream s(bytes);
        dng_info info;
        info.Parse(host, s);
        info.PostParse(host);
        ASSERT_GE(info.MainIndex(), 0);
        EXPECT_EQ(info.MainIFD()->fPhotometricInterpretation, c.photometric);
        EXPECT_EQ(errorCodeOf([&] { load(host, bytes); }), c.code);
    }
}

TEST(RealFiles, ConverterHeaderMetadata)
{
    const fs::path f = realFile("exiftool-DNG-Canon350D-stripped.dng");
    REQUIRE_SHARED(f);
    const auto bytes = testsupport::readBytes(f);
    dng_host host;
    dng_memory_stream s(bytes);
    dng_info info;
    info.Parse(host, s);
    info.PostParse(host);
    EXPECT_FALSE(info.IsValidDNG());
    EXPECT_EQ(info.InvalidReason(), "Tile count does not match the image size");
    EXPECT_TRUE(info.BigEndian());
    EXPECT_GE(info.MainIndex(), 1);
    const dng_ifd& m = *info.MainIFD();
    EXPECT_EQ(m.fImageWidth, 3516u);
    EXPECT_EQ(m.fImageLength, 2328u);
    EXPECT_EQ(m.fTileWidth, 256u);
    EXPECT_EQ(m.fTileLength, 240u);
    EXPECT_EQ(info.fExif.fExposureTime.As_real64(), 1.0 / 15);
    EXPECT_EQ(info.fExif.fFNumber.As_real64(), 8.0);
    EXPECT_EQ(info.fExif.fISOSpeedRatings[0], 400u);
    EXPECT_EQ(info.IFD(0).fDirectory.Find(700) != nullptr, true);
    EXPECT_FALSE(info.fExif.fOtherEntries.empty());
}

// Float DNGs another program wrote from the 14-bit file (Deflate with the floating-point X2
// predictor, 16, 24 and 32-bit samples): inside the active area each float sample is
// black + k * (raw - black) for one gain k, and the shorter depths agree with the 32-bit one
// within their precision.
TEST(RealFiles, FloatDngsFromAnotherWriterKeepTheIntegerRelation)
{
    const fs::path base = realFile("tinydng-colorchart-Canon550D-ML.dng");
    const fs::path dir = realFile("hdrmerge-generated");
    REQUIRE_SHARED(base);
    REQUIRE_SHARED(dir);
    dng_host host;
    Loaded ref = load(host, testsupport::readBytes(base));
    const dng_image& raw = *ref.negative->Stage1Image();
    std::vector<Loaded> f;
    for (const char* n : {"hdrmerge-f16-from-tinydng.dng", "hdrmerge-f24-from-tinydng.dng", "hdrmerge-f32-from-tinydng.dng"})
        f.push_back(load(host, testsupport::readBytes(dir / n)));
    for (const Loaded& l : f) {
        ASSERT_EQ(l.negative->Stage1Image()->PixelType(), (uint32)ttFloat);
        ASSERT_EQ(l.negative->Stage1Image()->Bounds(), raw.Bounds());
        EXPECT_TRUE(l.negative->IsFloatingPoint());
    }
    auto sample = [&](size_t k, int32 r, int32 c) { return (double)*f[k].negative->Stage1Image()->Buffer().ConstPixel_real32(r, c); };
    const double black = 2056.0;
    const dng_rect active(26, 152, 1182, 1886);
    double num = 0, den = 0;
    for (int32 r = active.t; r < active.b; ++r)
        for (int32 c = active.l; c < active.r; ++c) {
            const double d = at16(raw, r, c) - black;
            num += d * (sample(2, r, c) - black);
            den += d * d;
        }
    const double k = num / den;
    EXPECT_GT(k, 1.0);
    // That program clips samples below black to black, and re-weights a few samples near
    // edges; all others follow the gain within float precision.
    uint64 total = 0, close = 0, subBlack = 0, subBlackExact = 0;
    double worst24 = 0, worst16 = 0;
    for (int32 r = active.t; r < active.b; ++r)
        for (int32 c = active.l; c < active.r; ++c) {
            const double f32 = sample(2, r, c);
            const uint16 v = at16(raw, r, c);
            if (v < black) {
                ++subBlack;
                subBlackExact += f32 == black;
            } else {
                ++total;
                close += std::fabs(f32 - (black + k * (v - black))) <= 1e-4 * f32;
            }
            worst24 = std::max(worst24, std::fabs(sample(1, r, c) - f32) / f32);
            worst16 = std::max(worst16, std::fabs(sample(0, r, c) - f32) / f32);
        }
    EXPECT_EQ(subBlackExact, subBlack);
    EXPECT_GE((double)close / (double)total, 0.995) << close << " of " << total;
    EXPECT_LE(worst24, std::ldexp(1.0, -16));
    EXPECT_LE(worst16, std::ldexp(1.0, -11));
    // Stage 2 of a float file is (raw - black) / (white - black).
    const dng_image& s2 = *f[2].negative->Stage2Image();
    EXPECT_EQ(s2.PixelType(), (uint32)ttFloat);
    EXPECT_EQ(f[2].negative->Stage3BlackLevel(), 0);
    EXPECT_FLOAT_EQ(*s2.Buffer().ConstPixel_real32(100, 200), (float)((sample(2, 126, 352) - black) / (15000.0 - black)));
}
