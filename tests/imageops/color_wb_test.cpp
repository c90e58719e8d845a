/*
 * Tests how white balance is chosen and applied. The camera neutral is used as it stands, defaults
 * apply when it is empty, and a temperature gives the camera response to that white point through
 * ColorMatrix1. The printed messages are captured from stdout and checked. Applying divides each
 * channel by its neutral, saturating 16-bit samples and leaving floats unclamped, and reverting
 * multiplies back. A last test uses a real colour chart read with dcraw and exiftool to check that
 * grey patches come out neutral.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "support/run_program.h"
#include "imageops/color_wb.h"
#include "sdk/color/matrix_ops.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

std::string captureOut(const std::function<void()>& f)
{
    // Google Test's stdout capture; the exact text printed by f is returned.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

AutoPtr<dng_negative> plainNegative(Zaffrel& z)
{
    AutoPtr<dng_negative> neg(z.host->Make_dng_negative());
    neg->fProfile.fColorMatrix1 =
        MakeMatrix3x3(0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039);
    neg->fProfile.fCalibrationIlluminant1 = 21;
    return neg;
}

// Camera response to a white point from a single colour matrix, largest entry 1.
std::array<double, 3> cameraWhite(const dng_matrix& m, double x, double y)
{
    // xy chromaticity to XYZ with Y = 1; for example x = 0.3135, y = 0.3236 gives X ≈ 0.969 and Z
    // ≈ 1.121.
    const double xyz[3] = {x / y, 1.0, (1.0 - x - y) / y};
    std::array<double, 3> n{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) n[r] += m[r][c] * xyz[c];
    const double top = std::max({n[0], n[1], n[2]});
    for (double& v : n) v /= top;
    return n;
}

} // namespace

TEST(WhiteBalance, CameraNeutralThenDefaults)
{
    auto z = makeRun(2);
    AutoPtr<dng_negative> neg = plainNegative(*z);
    // The neutral is used verbatim and printed to two decimals.
    neg->SetCameraNeutral(MakeVector3(0.45, 1.0, 0.62));
    std::array<double, 3> wb{};
    EXPECT_EQ(captureOut([&] { wb = color::getWhiteBalance(*z, *neg); }),
              "Using camera white balance from DNG: (0.45, 1.00, 0.62)\n");
    EXPECT_EQ(wb, (std::array<double, 3>{0.45, 1.0, 0.62}));

    // An empty neutral leaves only the defaults.
    neg->SetCameraNeutral(dng_vector());
    EXPECT_EQ(captureOut([&] { wb = color::getWhiteBalance(*z, *neg); }),
              "Warning: No white balance data available, using defaults: (0.50, 1.00, 0.50)\n");
    EXPECT_EQ(wb, (std::array<double, 3>{0.5, 1.0, 0.5}));

    // A tint without a temperature changes nothing.
    auto tinted = makeRun(2, [](ZaffrelCtx& o) { o.wbTint = 10.0f; });
    // A tint on its own does not make a custom white, so the defaults message appears again.
    EXPECT_NE(captureOut([&] { wb = color::getWhiteBalance(*tinted, *neg); }).find("using defaults"),
              std::string::npos);
}

TEST(WhiteBalance, TemperatureAndTintGiveTheCameraWhiteOfThatPoint)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) {
        o.wbTemperature = 6504.0f;
        o.wbTint = 0.0f;
    });
    AutoPtr<dng_negative> neg = plainNegative(*z);
    neg->SetCameraNeutral(MakeVector3(0.45, 1.0, 0.62));
    std::array<double, 3> wb{};
    const std::string line = captureOut([&] { wb = color::getWhiteBalance(*z, *neg); });
    double x = 0, y = 0;
    ASSERT_EQ(std::sscanf(line.c_str(),
                          "Using custom white balance from temperature/tint: temp=6504.0K, tint=0.0 -> XY=(%lf, %lf)",
                          &x, &y),
              2)
        << line;
    // Tint 0 keeps the white on the Planckian locus, at (0.3135, 0.3236) for 6504 K; D65 sits a
    // little above it, on the green side.
    EXPECT_NEAR(x, 0.3135, 0.001);
    EXPECT_NEAR(y, 0.3236, 0.001);
    // The expected neutral is the matrix applied to the parsed white point, scaled so its largest
    // entry is 1.
    const std::array<double, 3> want = cameraWhite(neg->fProfile.fColorMatrix1, x, y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(wb[c], want[c], 1e-3) << c;
    char tail[96];
    std::snprintf(tail, sizeof tail, "-> neutral=(%.4f, %.4f, %.4f)\n", wb[0], wb[1], wb[2]);
    // The neutral is also printed, to four decimals, at the end of the same line.
    EXPECT_NE(line.find(tail), std::string::npos) << line;
}

TEST(WhiteBalance, ApplyClampsShortsAndRevertRestoresFloats)
{
    auto z = makeRun(2);
    z->wbNeutral[0] = 0.5f;
    z->wbNeutral[1] = 1.0f;
    z->wbNeutral[2] = 0.5f;
    AutoPtr<dng_image> s = makeImage(*z, 3, 4, 3, ttShort);
    const uint16 px[3] = {40000, 40000, 20000};
    fill<uint16>(*s, [&](uint32, uint32, uint32 p) { return px[p]; });
    color::applyWhiteBalance(*z, *s);
    // Red is 40000 / 0.5 = 80000, which saturates at 65535; blue is 20000 / 0.5 = 40000.
    EXPECT_EQ(at<uint16>(*s, 2, 3, 0), 65535);
    EXPECT_EQ(at<uint16>(*s, 2, 3, 1), 40000);
    EXPECT_EQ(at<uint16>(*s, 2, 3, 2), 40000);

    AutoPtr<dng_image> f = makeImage(*z, 5, 3, 3, ttFloat);
    const float fp[3] = {0.6f, 0.6f, 0.3f};
    fill<float>(*f, [&](uint32, uint32, uint32 p) { return fp[p]; });
    color::applyWhiteBalance(*z, *f);
    // Float samples are not clamped, so 0.6 / 0.5 = 1.2 stays above 1.
    EXPECT_FLOAT_EQ(at<float>(*f, 4, 2, 0), 1.2f);
    EXPECT_FLOAT_EQ(at<float>(*f, 4, 2, 1), 0.6f);
    EXPECT_FLOAT_EQ(at<float>(*f, 4, 2, 2), 0.6f);
    // Reverting multiplies by the neutral, giving the original values back.
    color::revertWhiteBalance(*z, *f);
    for (uint32 p = 0; p < 3; ++p) EXPECT_FLOAT_EQ(at<float>(*f, 0, 0, p), fp[p]);
}

TEST(WhiteBalance, RefusesOtherPixelTypesAndPlaneCounts)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> b = makeImage(*z, 2, 2, 3, ttByte);
    const std::string err = expectDngError(dng_error_not_yet_implemented, [&] { color::applyWhiteBalance(*z, *b); });
    EXPECT_NE(err.find("Unsupported pixel type"), std::string::npos);
    AutoPtr<dng_image> one = makeImage(*z, 2, 2, 1, ttFloat);
    // A single-plane float image is refused as well, here by the revert.
    expectDngError(dng_error_not_yet_implemented, [&] { color::revertWhiteBalance(*z, *one); });
}

namespace {

std::string chartPath() { return testsupport::realTestData("tinydng-colorchart-Canon550D-ML.dng"); }

std::string run(const std::string& cmd) { return testsupport::runCommand(cmd).out; }

} // namespace

// The chart's raw samples come from dcraw, its colour tags from exiftool; our reader is not used.
TEST(WhiteBalanceChart, GreyPatchesComeOutNeutral)
{
    const std::string path = chartPath();
    // An empty path means the chart is not available, so the test is skipped.
    if (path.empty()) GTEST_SKIP() << testsupport::realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    if (!testsupport::haveTool("dcraw") || !testsupport::haveTool("exiftool"))
        GTEST_SKIP() << "dcraw or exiftool not installed";
    // dcraw -D -4 -c writes the unscaled raw samples as a 16-bit PGM to stdout.
    const std::string pgm = run("dcraw -D -4 -c '" + path + "'");
    uint32 w = 0, h = 0, maxval = 0;
    int used = 0;
    // %n records the header length; the single whitespace byte after maxval is skipped by the + 1
    // below.
    ASSERT_EQ(std::sscanf(pgm.c_str(), "P5 %u %u %u%n", &w, &h, &maxval, &used), 3);
    ASSERT_EQ(w, 1734u);
    ASSERT_EQ(h, 1156u);
    const size_t start = (size_t)used + 1;
    ASSERT_GE(pgm.size(), start + (size_t)w * h * 2);
    auto raw = [&](uint32 r, uint32 c) {
        const size_t o = start + 2 * ((size_t)r * w + c);
        // PGM stores 16-bit samples most significant byte first; 2056 is subtracted from each.
        return (double)(((uint8)pgm[o] << 8) | (uint8)pgm[o + 1]) - 2056.0;
    };

    auto z = makeRun(2);
    AutoPtr<dng_negative> neg(z->host->Make_dng_negative());
    const std::vector<double> m = testsupport::numbers(run("exiftool -n -s3 -ColorMatrix1 '" + path + "'"));
    const std::vector<double> asShot = testsupport::numbers(run("exiftool -n -s3 -AsShotNeutral '" + path + "'"));
    ASSERT_EQ(m.size(), 9u);
    ASSERT_EQ(asShot.size(), 3u);
    neg->fProfile.fColorMatrix1 = MakeMatrix3x3(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
    neg->SetCameraNeutral(MakeVector3(asShot[0], asShot[1], asShot[2]));
    std::array<double, 3> wb{};
    captureOut([&] { wb = color::getWhiteBalance(*z, *neg); });
    // With no temperature set, the file's AsShotNeutral comes back exactly.
    for (int c = 0; c < 3; ++c) EXPECT_DOUBLE_EQ(wb[c], asShot[c]);

    // Half-resolution RGB from each RGGB cell, in float units over the raw range.
    AutoPtr<dng_image> img = makeImage(*z, h / 2, w / 2, 3, ttFloat);
    // Maps raw 2056 to 0 and raw 15000 to 1.
    const double scale = 1.0 / (15000.0 - 2056.0);
    fill<float>(*img, [&](uint32 r, uint32 c, uint32 p) {
        // The chart is read as R G / G B: red from the even/even site, blue from odd/odd, green as
        // the mean of the other two.
        if (p == 0) return raw(2 * r, 2 * c) * scale;
        if (p == 2) return raw(2 * r + 1, 2 * c + 1) * scale;
        return 0.5 * (raw(2 * r, 2 * c + 1) + raw(2 * r + 1, 2 * c)) * scale;
    });
    // Sums a 17 x 17 window centred on row 466 and column cx.
    auto patch = [&](const dng_image& im, int cx) {
        std::array<double, 3> s{};
        for (int r = 466 - 8; r <= 466 + 8; ++r)
            for (int c = cx - 8; c <= cx + 8; ++c)
                for (uint32 p = 0; p < 3; ++p) s[p] += at<float>(im, r, c, p);
        return s;
    };
    // The file's AsShotNeutral was not measured on this chart, so a grey card stands in for the
    // camera neutral: the second patch of the bottom (grey) row. The other light greys must
    // then come out neutral too.
    const std::array<double, 3> card = patch(*img, 407);
    // Green is set to 1, so applying leaves green and divides red and blue by the card's ratios to
    // green.
    for (int c = 0; c < 3; ++c) z->wbNeutral[c] = (float)(card[c] / card[1]);
    color::applyWhiteBalance(*z, *img);
    for (int cx : {351, 407, 462}) {
        const std::array<double, 3> s = patch(*img, cx);
        // Each patch's red and blue must be within 3% of its green.
        EXPECT_NEAR(s[0] / s[1], 1.0, 0.03) << cx;
        EXPECT_NEAR(s[2] / s[1], 1.0, 0.03) << cx;
    }
}
