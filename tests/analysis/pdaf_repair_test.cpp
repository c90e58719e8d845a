#include <gtest/gtest.h>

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
