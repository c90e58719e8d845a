// The banding repair on a real camera frame: 14-bit uncompressed samples unpacked here from the
// strip that exiftool locates, cropped to the active area and scaled to 16 bits as loading does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "support/run_program.h"
#include "analysis/pdaf_fixtures.h"
#include "analysis/pdaf_repair.h"
#include "analysis/pdaf_simulate.h"

using namespace pdaftest;

namespace {

std::string chartPath() { return testsupport::realTestData("tinydng-colorchart-Canon550D-ML.dng"); }

std::string capture(const std::string& cmd) { return testsupport::runCommand(cmd).out; }

constexpr uint16 kRawBlack = 2056;
constexpr uint16 kRawWhite = 15000;

// The active area (rows 26 to 1181, columns 152 to 1885) scaled so that the white level is 65535.
// Empty when exiftool is missing or reports another layout.
AutoPtr<dng_image> loadChart(Zaffrel& z, const std::string& path, uint16& black)
{
    std::istringstream tags(capture("exiftool -s3 -n -ImageWidth -ImageHeight -BitsPerSample -Compression "
                                    "-StripOffsets '" + path + "' 2>/dev/null"));
    uint32 width = 0, height = 0, bits = 0, compression = 0;
    uint64 offset = 0;
    if (!(tags >> width >> height >> bits >> compression >> offset)) return {};
    EXPECT_EQ(width, 1888u);
    EXPECT_EQ(height, 1182u);
    EXPECT_EQ(bits, 14u);
    EXPECT_EQ(compression, 1u);
    const std::string bytes = testsupport::readFile(path);
    const uint64 rowBytes = (uint64)width * bits / 8;
    if (bytes.size() < offset + rowBytes * height) return {};

    const dng_rect active(26, 152, 1182, 1886);
    AutoPtr<dng_image> img = makeImage(z, active.H(), active.W(), 1, ttShort);
    for (int32 r = active.t; r < active.b; ++r) {
        const uint8* row = (const uint8*)bytes.data() + offset + (uint64)r * rowBytes;
        for (int32 c = active.l; c < active.r; ++c) {
            const uint64 bit = (uint64)c * 14;
            const uint32 word = (uint32)row[bit / 8] << 16 | (uint32)row[bit / 8 + 1] << 8 | row[bit / 8 + 2];
            const uint32 v = (word >> (24 - 14 - bit % 8)) & 0x3fff;
            const double scaled = std::min<double>(v, kRawWhite) * 65535.0 / kRawWhite;
            at<uint16>(*img, r - active.t, c - active.l) = (uint16)std::lround(scaled);
        }
    }
    black = (uint16)std::lround(kRawBlack * 65535.0 / kRawWhite);
    return img;
}

} // namespace

TEST(PdafRealFile, CanonFrameHasNoBandingAndSimulatedBandingIsRepaired)
{
    const std::string path = chartPath();
    if (path.empty()) GTEST_SKIP() << testsupport::realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    auto z = makeRun(2);
    uint16 black = 0;
    AutoPtr<dng_image> img = loadChart(*z, path, black);
    if (!img.Get()) GTEST_SKIP() << "exiftool not installed or the file's strip not found";
    // Known samples of the unpacked frame (LibRaw's unprocessed_raw gives these in the full frame).
    ASSERT_EQ(img->Width(), 1734u);
    ASSERT_EQ(img->Height(), 1156u);
    AutoPtr<dng_image> clean(img->Clone());

    bool repaired = true;
    std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "chart", *img, black); });
    EXPECT_FALSE(repaired);
    EXPECT_EQ(out, "IR PDAF (chart): no banding detected\n");
    EXPECT_TRUE(sameSamples(*img, *clean));

    stdoutOf([&] { pdaf::simulateBanding(*z, *img, black); });
    const Residual before = rowResidual(*img, *clean, black);
    out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "chart", *img, black); });
    const Residual after = rowResidual(*img, *clean, black);
    std::printf("[   info   ] %s", out.c_str());
    for (uint32 p = 3; p <= 6; ++p)
        std::printf("[   info   ] rows %u mod 24: off by %+.5f / %+.5f before repair, %+.5f / %+.5f after\n", p,
                    before.phase[p][0], before.phase[p][1], after.phase[p][0], after.phase[p][1]);
    std::printf("[   info   ] banded rows off by %.5f rms before, %.5f after; noise of row means %.5f\n", before.rms,
                after.rms, noiseOfRowMeans(*clean, black));
    EXPECT_TRUE(repaired);
    // Measured above black and against the noise of the rows, even the weakest simulated rows
    // (3 mod 24, 0.3 % and 0.4 % of the signal) are found on this dim frame, and every phase is
    // corrected to a small part of what it was.
    EXPECT_EQ(out.rfind("IR PDAF (chart): repairing rows {3,4,5,6} mod 24, worst deficit ", 0), 0u) << out;
    for (uint32 p = 3; p <= 6; ++p)
        for (uint32 j = 0; j < 2; ++j) {
            EXPECT_LT(std::abs(after.phase[p][j]), 0.0015) << p << " " << j;
            EXPECT_LT(std::abs(after.phase[p][j]), 0.4 * std::abs(before.phase[p][j])) << p << " " << j;
        }
    EXPECT_LT(after.rms, noiseOfRowMeans(*clean, black));
}
