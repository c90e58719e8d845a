#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "analysis/pdaf_fixtures.h"
#include "analysis/pdaf_repair.h"
#include "analysis/pdaf_simulate.h"

using namespace pdaftest;

TEST(PdafRepair, SimulatedBandingIsFoundAndRemoved)
{
    struct Case {
        uint32 height, width;
        uint16 black;
        double sigma;
        int32 threads;
    };
    const Case cases[] = {{480, 720, 1024, 25.0, 2}, {600, 1100, 0, 15.0, 3}, {3000, 400, 512, 20.0, 2}};
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << t.height << "x" << t.width << " black " << t.black);
        auto z = makeRun(t.threads);
        AutoPtr<dng_image> img = noisyMosaic(*z, t.height, t.width, t.black, t.sigma, t.width);
        AutoPtr<dng_image> clean(img->Clone());

        const std::string simLine = stdoutOf([&] { pdaf::simulateBanding(*z, *img, t.black); });
        EXPECT_EQ(simLine, "IR PDAF: simulating banding (rows {3,4,5,6} mod 24)\n");
        const Residual before = rowResidual(*img, *clean, t.black);

        bool repaired = false;
        const std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "syn.dng", *img, t.black); });
        EXPECT_TRUE(repaired);
        EXPECT_TRUE(std::regex_match(out, std::regex(R"(IR PDAF \(syn\.dng\): repairing rows \{3,4,5,6\} mod 24, )"
                                                     R"(worst deficit -0\.[0-9]{2}%\n)")))
            << out;

        const Residual after = rowResidual(*img, *clean, t.black);
        const double noise = noiseOfRowMeans(*clean, t.black);
        std::printf("[   info   ] %ux%u: banded row means off by %.5f rms (worst phase %.5f) before repair, %.5f rms "
                    "(worst phase %.5f) after; noise of row means %.5f\n",
                    t.height, t.width, before.rms, before.worstPhase, after.rms, after.worstPhase, noise);
        EXPECT_GT(before.worstPhase, 0.004);
        EXPECT_LT(after.rms, noise);
        EXPECT_LT(after.worstPhase, noise);
        for (uint32 r = 0; r < t.height; ++r) {
            if (bandedRow(r)) continue;
            for (uint32 c = 0; c < t.width; ++c)
                ASSERT_EQ(at<uint16>(*img, r, c), at<uint16>(*clean, r, c)) << "clean row changed " << r << "," << c;
        }
    }
}

namespace {

// A chart of patches a little brighter than their ground, their edges sharp along the rows:
// 150 x 38-pixel patches 2 to 8 % above the ground at levels that do not repeat, 30 and 12
// pixels apart (so that the patches do not follow the rows' phases).
AutoPtr<dng_image> chartMosaic(Zaffrel& z, uint32 height, uint32 width, uint16 black, double sigma)
{
    AutoPtr<dng_image> img = makeImage(z, height, width, 1, ttShort);
    Lcg rng(9);
    const double site[3] = {1.0, 1.6, 0.7};
    for (uint32 r = 0; r < height; ++r)
        for (uint32 c = 0; c < width; ++c) {
            const bool patch = r % 50 < 38 && c % 180 < 150;
            const double v = std::sin((r / 50) * 12.9898 + (c / 180) * 78.233) * 43758.5453;
            const double scene = 4000.0 * (patch ? 1.02 + 0.06 * (v - std::floor(v)) : 1.0);
            const double u1 = rng.uniform(), u2 = rng.uniform();
            const double noise = sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
            at<uint16>(*img, r, c) = (uint16)std::clamp(std::lround(black + scene * site[(r & 1) + (c & 1)] + noise), 0l, 65535l);
        }
    return img;
}

// The median over a row's samples of one column parity in columns [first, end) of the signal
// above black in `test` over that in `clean`.
double blockRatio(const dng_image& test, const dng_image& clean, uint16 black, uint32 r, uint32 j, uint32 first, uint32 end)
{
    std::vector<double> v;
    for (uint32 c = first + j; c < end; c += 2)
        v.push_back((at<uint16>(test, r, c) - (double)black) / (at<uint16>(clean, r, c) - (double)black));
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

} // namespace

// The chart's edges lie between the banded rows and their clean neighbours in many rows; the
// gains come only from where the scene around a row is smooth, so that every banded row is
// repaired block by block, not just on average.
TEST(PdafRepair, BandingUnderSharpEdgesIsRepairedInEveryRowBlock)
{
    auto z = makeRun(3);
    const uint16 black = 512;
    const uint32 height = 720, width = 1080;
    AutoPtr<dng_image> img = chartMosaic(*z, height, width, black, 10.0);
    AutoPtr<dng_image> clean(img->Clone());
    stdoutOf([&] { pdaf::simulateBanding(*z, *img, black); });
    AutoPtr<dng_image> banded(img->Clone());
    bool repaired = false;
    const std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "chart", *img, black); });
    EXPECT_TRUE(repaired);
    EXPECT_EQ(out.rfind("IR PDAF (chart): repairing rows {3,4,5,6} mod 24, worst deficit ", 0), 0u) << out;
    double worst = 0.0, worstBefore = 0.0;
    for (uint32 r = 0; r < height; ++r) {
        if (!bandedRow(r)) continue;
        for (uint32 j = 0; j < 2; ++j)
            for (uint32 b = 0; b < width / 360; ++b) {
                worst = std::max(worst, std::abs(blockRatio(*img, *clean, black, r, j, b * 360, b * 360 + 360) - 1.0));
                worstBefore =
                    std::max(worstBefore, std::abs(blockRatio(*banded, *clean, black, r, j, b * 360, b * 360 + 360) - 1.0));
            }
    }
    std::printf("[   info   ] worst row block off by %.5f before the repair, %.5f after\n", worstBefore, worst);
    EXPECT_GT(worstBefore, 0.01);
    EXPECT_LT(worst, 0.001);
}

namespace {

// A dim, noisy frame like a converted camera's: soft horizontal bands across the whole width
// (the edges of shelves, a horizon) and bright blurred blobs (lamps out of focus), with noise
// that grows with the signal.
AutoPtr<dng_image> bandsAndBlobsMosaic(Zaffrel& z, uint32 height, uint32 width, uint16 black)
{
    AutoPtr<dng_image> img = makeImage(z, height, width, 1, ttShort);
    Lcg rng(17);
    const double site[3] = {1.0, 1.6, 0.7};
    for (uint32 r = 0; r < height; ++r)
        for (uint32 c = 0; c < width; ++c) {
            double scene = 1200.0 + 800.0 * (0.5 + 0.5 * std::tanh(6.0 * std::sin(6.283185307179586 * r / 110.0)));
            for (uint32 by = 0; by < 8; ++by)
                for (uint32 bx = 0; bx < 8; ++bx) {
                    const double dy = r - (60.0 + 113.0 * by), dx = c - (90.0 + 181.0 * bx + 37.0 * by);
                    scene += 2500.0 * std::exp(-(dy * dy + dx * dx) / (2.0 * 22.0 * 22.0));
                }
            const double signal = scene * site[(r & 1) + (c & 1)];
            const double u1 = rng.uniform(), u2 = rng.uniform();
            const double noise = 0.5 * std::sqrt(signal) * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
            at<uint16>(*img, r, c) = (uint16)std::clamp(std::lround(black + signal + noise), 0l, 65535l);
        }
    return img;
}

// Per banded row, column parity and 360-column block, |median ratio - 1| of the signal of `test`
// to that of `clean` over the samples whose clean signal is at least `least`.
std::vector<double> rowBlockResiduals(const dng_image& test, const dng_image& clean, uint16 black, double least)
{
    std::vector<double> out;
    for (uint32 r = 0; r < clean.Height(); ++r) {
        if (!bandedRow(r)) continue;
        for (uint32 j = 0; j < 2; ++j)
            for (uint32 b = 0; b < clean.Width() / 360; ++b) {
                std::vector<double> v;
                for (uint32 c = b * 360 + j; c < b * 360 + 360; c += 2) {
                    const double base = at<uint16>(clean, r, c) - (double)black;
                    if (base >= least) v.push_back((at<uint16>(test, r, c) - (double)black) / base);
                }
                if (v.size() < 20) continue;
                std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
                out.push_back(std::abs(v[v.size() / 2] - 1.0));
            }
    }
    return out;
}

} // namespace

// Soft edges that run across whole blocks and the rounded tops of bright blobs bend the scene
// between a banded row and its clean neighbours by less than the noise of any one sample. Gains
// come only from where the clean rows, seen through running means along them, lie on a straight
// line, so that every row block ends within 0.2 % of the clean frame (it was 0.28 % off when an
// edge across a whole block passed as the block's slope) and none worse than its banding.
TEST(PdafRepair, BandingUnderSoftEdgesAndBlobsOfADimFrameIsRepairedInEveryRowBlock)
{
    auto z = makeRun(3);
    const uint16 black = 1024;
    const uint32 height = 960, width = 1440;
    AutoPtr<dng_image> img = bandsAndBlobsMosaic(*z, height, width, black);
    AutoPtr<dng_image> clean(img->Clone());
    stdoutOf([&] { pdaf::simulateBanding(*z, *img, black); });
    AutoPtr<dng_image> banded(img->Clone());
    const std::string out = stdoutOf([&] { EXPECT_TRUE(pdaf::repairBanding(*z, "dim", *img, black)); });
    EXPECT_EQ(out.rfind("IR PDAF (dim): repairing rows {3,4,5,6} mod 24, worst deficit ", 0), 0u) << out;
    const std::vector<double> before = rowBlockResiduals(*banded, *clean, black, 1000.0);
    const std::vector<double> after = rowBlockResiduals(*img, *clean, black, 1000.0);
    ASSERT_EQ(before.size(), after.size());
    ASSERT_GT(after.size(), 500u);
    size_t worse = 0;
    for (size_t i = 0; i < after.size(); ++i) worse += after[i] > before[i];
    const double worst = *std::max_element(after.begin(), after.end());
    std::printf("[   info   ] worst row block off by %.5f before the repair, %.5f after; %zu of %zu blocks worse\n",
                *std::max_element(before.begin(), before.end()), worst, worse, after.size());
    EXPECT_LT(worst, 0.002);
    EXPECT_EQ(worse, 0u);
}

// A block with no signal to measure the banding by keeps its samples over its whole width: its
// gain is not guessed, nor drawn from its neighbours', and the console says which rows kept
// blocks as they were.
TEST(PdafRepair, BlockWithoutSignalIsLeftAsItIs)
{
    auto z = makeRun(2);
    const uint16 black = 1024;
    AutoPtr<dng_image> img = noisyMosaic(*z, 480, 1080, black, 12.0, 4);
    for (uint32 r = 0; r < 480; ++r)
        for (uint32 c = 0; c < 360; ++c) at<uint16>(*img, r, c) = (uint16)(black + 200 + (r * 7 + c * 3) % 50);
    stdoutOf([&] { pdaf::simulateBanding(*z, *img, black); });
    AutoPtr<dng_image> banded(img->Clone());
    const std::string out = stdoutOf([&] { EXPECT_TRUE(pdaf::repairBanding(*z, "dim", *img, black)); });
    for (uint32 p = 3; p <= 6; ++p)
        EXPECT_NE(out.find("IR PDAF: rows " + std::to_string(p) +
                           " mod 24: 2 of 6 blocks left as they are (too few smooth, bright samples to measure)\n"),
                  std::string::npos)
            << out;
    uint32 changedBeside = 0;
    for (uint32 r = 0; r < 480; ++r) {
        for (uint32 c = 0; c < 360; ++c) ASSERT_EQ(at<uint16>(*img, r, c), at<uint16>(*banded, r, c)) << r << "," << c;
        for (uint32 c = 540; c < 1080; ++c) changedBeside += at<uint16>(*img, r, c) != at<uint16>(*banded, r, c);
    }
    EXPECT_GT(changedBeside, 480u / 6 * 540 / 2) << "the other blocks are repaired";
}

// Banding of one column parity leaves the other parity of those rows exactly as it was; rows
// banded in both are repaired in both.
TEST(PdafRepair, AColumnParityWithoutBandingKeepsItsSamples)
{
    auto z = makeRun(2);
    const uint16 black = 1024;
    AutoPtr<dng_image> img = noisyMosaic(*z, 480, 1080, black, 12.0, 6);
    for (uint32 r = 0; r < 480; ++r) {
        const uint32 p = r % 24;
        if (p != 9 && p != 15) continue;
        for (uint32 c = p == 9 ? 1 : 0; c < 1080; c += p == 9 ? 2 : 1) {
            uint16& v = at<uint16>(*img, r, c);
            v = (uint16)std::lround((v - black) * 0.99 + black);
        }
    }
    AutoPtr<dng_image> banded(img->Clone());
    const std::string out = stdoutOf([&] { EXPECT_TRUE(pdaf::repairBanding(*z, "p", *img, black)); });
    EXPECT_EQ(out.rfind("IR PDAF (p): repairing rows {9,15} mod 24, worst deficit ", 0), 0u) << out;
    EXPECT_NE(out.find("IR PDAF: rows 9 mod 24: odd columns only (the even ones show no banding)\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("rows 15 mod 24: "), std::string::npos) << out;
    uint32 changed[2][2] = {}; // [phase 9, 15][column parity]
    for (uint32 r = 0; r < 480; ++r) {
        const uint32 p = r % 24;
        for (uint32 c = 0; c < 1080; ++c) {
            const bool same = at<uint16>(*img, r, c) == at<uint16>(*banded, r, c);
            if (p == 9 && c % 2 == 0) ASSERT_TRUE(same) << r << "," << c;
            if (p == 9 || p == 15) changed[p == 15][c & 1] += !same;
        }
    }
    EXPECT_GT(changed[0][1], 480u / 24 * 540 / 2);
    EXPECT_GT(changed[1][0], 480u / 24 * 540 / 2);
    EXPECT_GT(changed[1][1], 480u / 24 * 540 / 2);
}

TEST(PdafRepair, CleanMosaicReportsNoBandingAndStaysUnchanged)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = noisyMosaic(*z, 480, 720, 1024, 30.0, 7);
    AutoPtr<dng_image> clean(img->Clone());
    bool repaired = true;
    const std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "clean", *img, 1024); });
    EXPECT_FALSE(repaired);
    EXPECT_EQ(out, "IR PDAF (clean): no banding detected\n");
    EXPECT_TRUE(sameSamples(*img, *clean));
}

TEST(PdafRepair, NonMosaicsAndSmallImagesAreSkipped)
{
    struct Case {
        uint32 height, width, planes, type;
        std::string out;
    };
    const std::string notMosaic = "*** Skipping IR PDAF repair for \"x\" (not a 16-bit mosaic)\n";
    const std::string tooSmall = "*** Skipping IR PDAF repair for \"x\" (image too small)\n";
    const Case cases[] = {{240, 400, 1, ttFloat, notMosaic},
                          {240, 400, 3, ttShort, notMosaic},
                          {240, 400, 1, ttByte, notMosaic},
                          {208, 359, 1, ttShort, tooSmall},
                          {207, 360, 1, ttShort, tooSmall},
                          {208, 360, 1, ttShort, "IR PDAF (x): no banding detected\n"}};
    auto z = makeRun(2);
    for (const Case& t : cases) {
        AutoPtr<dng_image> img = makeImage(*z, t.height, t.width, t.planes, t.type);
        std::memset(img->Buffer().fData, 0x11, (size_t)t.height * t.width * t.planes * img->PixelSize());
        AutoPtr<dng_image> before(img->Clone());
        bool repaired = true;
        const std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "x", *img, 0); });
        EXPECT_FALSE(repaired);
        EXPECT_EQ(out, t.out) << t.height << "x" << t.width;
        EXPECT_TRUE(sameSamples(*img, *before));
    }
}

TEST(PdafRepair, ImplausiblePatternIsLeftAsLoaded)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = noisyMosaic(*z, 480, 720, 256, 10.0, 3);
    // 13 of the 24 even phases 3 % darker: every other one in even columns (0, 4, ..., 44), and
    // phase 2 in odd columns. (In one column parity no more than half the phases of a row parity
    // can lie below their median.)
    for (uint32 r = 0; r < 480; ++r) {
        const uint32 p = r % 48;
        if (p % 4 != 0 && p != 2) continue;
        for (uint32 c = p == 2 ? 1 : 0; c < 720; c += 2) {
            uint16& v = at<uint16>(*img, r, c);
            v = (uint16)std::lround((v - 256) * 0.97 + 256);
        }
    }
    AutoPtr<dng_image> before(img->Clone());
    bool repaired = true;
    const std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "f", *img, 256); });
    EXPECT_FALSE(repaired);
    EXPECT_EQ(out, "*** Skipping IR PDAF repair for \"f\": 13 of 48 row phases flagged; not a credible PDAF pattern\n");
    EXPECT_TRUE(sameSamples(*img, *before));
}

TEST(PdafRepair, CorrectedValuesOccurInCleanRowsAndClippedSamplesStay)
{
    auto z = makeRun(2);
    const uint16 black = 512;
    AutoPtr<dng_image> img = noisyMosaic(*z, 480, 720, black, 20.0, 11);
    // Every value a multiple of 4, banding of 0.6 % on rows 10 and 11 of every 48, and a few
    // samples at and near the clip level inside the banded rows.
    for (uint32 r = 0; r < 480; ++r)
        for (uint32 c = 0; c < 720; ++c) {
            uint16& v = at<uint16>(*img, r, c);
            double x = v;
            if (r % 48 == 10 || r % 48 == 11) x = (x - black) * 0.994 + black;
            v = (uint16)(4 * std::lround(x / 4));
        }
    const uint32 clippedRow = 106;
    at<uint16>(*img, clippedRow, 100) = 62259;
    at<uint16>(*img, clippedRow, 101) = 65535;
    at<uint16>(*img, clippedRow, 102) = 62258;
    AutoPtr<dng_image> before(img->Clone());
    bool repaired = false;
    const std::string out = stdoutOf([&] { repaired = pdaf::repairBanding(*z, "q", *img, black); });
    EXPECT_TRUE(repaired);
    EXPECT_EQ(out.rfind("IR PDAF (q): repairing rows {10,11} mod ", 0), 0u) << out;
    uint32 changed = 0;
    for (uint32 r = 0; r < 480; ++r)
        for (uint32 c = 0; c < 720; ++c) {
            const uint16 v = at<uint16>(*img, r, c);
            if (r != clippedRow || c < 100 || c > 102) {
                ASSERT_EQ(v % 4, 0) << r << "," << c;
            }
            if (r % 48 != 10 && r % 48 != 11) {
                ASSERT_EQ(v, at<uint16>(*before, r, c));
            }
            changed += v != at<uint16>(*before, r, c);
        }
    EXPECT_GT(changed, 720u * 10 * 2 / 2);
    EXPECT_EQ(at<uint16>(*img, clippedRow, 100), 62259);
    EXPECT_EQ(at<uint16>(*img, clippedRow, 101), 65535);
    EXPECT_NE(at<uint16>(*img, clippedRow, 102), 62258);
}

TEST(PdafRepair, SameResultOnAnyNumberOfThreads)
{
    AutoPtr<dng_image> results[2];
    const int32 threads[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
        auto z = makeRun(threads[k], [](ZaffrelCtx& o) { o.slicesPerThread = 3; });
        results[k] = noisyMosaic(*z, 400, 800, 300, 15.0, 5);
        stdoutOf([&] {
            pdaf::simulateBanding(*z, *results[k], 300);
            EXPECT_TRUE(pdaf::repairBanding(*z, "t", *results[k], 300));
        });
    }
    EXPECT_TRUE(sameSamples(*results[0], *results[1]));
}
