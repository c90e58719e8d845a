/*
 * Checks the banding simulator. It should darken only rows 3 to 6 of every 24, each phase and
 * column parity by its own strength, with the strength varying across the width. Black must stay
 * black, values below black must move toward it, anything but a one-plane 16-bit image must raise
 * an error, and the work must run as one labelled, timed job.
 */
#include <gtest/gtest.h>

#include "analysis/pdaf_fixtures.h"
#include "analysis/pdaf_simulate.h"
#include "support/dng_errors.h"

using namespace pdaftest;

TEST(PdafSimulate, DarkensRowsThreeToSixOfEvery24ByTheirStrength)
{
    auto z = makeRun(2);
    const uint32 width = 400;
    AutoPtr<dng_image> img = makeImage(*z, 60, width, 1, ttShort);
    // With black at 1000, every sample carries a signal of 10000, so a strength s shows as a drop
    // of 10000 s. For example, row 4 in column 0 falls by 46 counts to 10954.
    fill<uint16>(*img, [](uint32, uint32, uint32) { return 11000; });
    const std::string out = stdoutOf([&] { pdaf::simulateBanding(*z, *img, 1000); });
    EXPECT_EQ(out, "IR PDAF: simulating banding (rows {3,4,5,6} mod 24)\n");

    struct Case {
        uint32 row;
        double even, odd;
    };
    // Rows 27 and 54 fall on phases 3 and 6 and expect those phases' strengths, so the pattern is
    // checked to repeat every 24 rows.
    const Case cases[] = {{3, 0.003, 0.004}, {4, 0.0046, 0.0082}, {5, 0.0057, 0.0036}, {6, 0.0044, 0.0066},
                          {27, 0.003, 0.004}, {54, 0.0044, 0.0066}};
    for (const Case& t : cases) {
        SCOPED_TRACE(t.row);
        // Column 0: the signal is scaled by 1 - strength; a quarter across by 1 - 1.4 strength,
        // three quarters across by 1 - 0.6 strength (columns 1 and 101 take the odd strength).
        EXPECT_EQ(at<uint16>(*img, t.row, 0), std::lround(10000 * (1 - t.even) + 1000));
        EXPECT_NEAR(at<uint16>(*img, t.row, 100), 10000 * (1 - 1.4 * t.even) + 1000, 0.51);
        EXPECT_NEAR(at<uint16>(*img, t.row, 101), 10000 * (1 - 1.4 * t.odd) + 1000, 0.6);
        EXPECT_NEAR(at<uint16>(*img, t.row, 300), 10000 * (1 - 0.6 * t.even) + 1000, 0.51);
        // Column 200, half way across, is expected to be scaled just as column 0 is.
        EXPECT_NEAR(at<uint16>(*img, t.row, 200), 10000 * (1 - t.even) + 1000, 0.51);
    }
    for (uint32 r = 0; r < 60; ++r) {
        // Every row outside phases 3 to 6 of each 24 must keep 11000 exactly in every column.
        if (r % 24 >= 3 && r % 24 <= 6) continue;
        for (uint32 c = 0; c < width; ++c) ASSERT_EQ(at<uint16>(*img, r, c), 11000) << r << "," << c;
    }
}

TEST(PdafSimulate, BlackStaysAndValuesBelowBlackMoveTowardIt)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 8, 64, 1, ttShort);
    // The left half sits exactly at black (4000), so it carries no signal; the right half holds 0,
    // which is 4000 below black.
    fill<uint16>(*img, [](uint32, uint32 c, uint32) { return c < 32 ? 4000 : 0; });
    stdoutOf([&] { pdaf::simulateBanding(*z, *img, 4000); });
    for (uint32 c = 0; c < 32; ++c) EXPECT_EQ(at<uint16>(*img, 4, c), 4000);
    // 4000 below black, strength 0.0046 at column 32 (x = sin(pi) ~ 0): 18.4 closer to black.
    EXPECT_EQ(at<uint16>(*img, 4, 32), 18);
    for (uint32 c = 32; c < 64; ++c) EXPECT_GT(at<uint16>(*img, 4, c), 0);
    // Row 2 is not a banded phase, so its value below black stays at 0.
    EXPECT_EQ(at<uint16>(*img, 2, 40), 0);
}

TEST(PdafSimulate, OtherImagesRaiseInsteadOfBeingSkipped)
{
    auto z = makeRun(2);
    const std::pair<uint32, uint32> kinds[] = {{1, ttFloat}, {3, ttShort}, {1, ttByte}};
    for (const auto& [planes, type] : kinds) {
        AutoPtr<dng_image> img = makeImage(*z, 8, 8, planes, type);
        int32 code = 0;
        std::string err;
        const std::string out = stdoutOf([&] {
            code = testsupport::errorOf([&] { pdaf::simulateBanding(*z, *img, 0); }, &err);
        });
        EXPECT_EQ(code, dng_error_unknown);
        // Nothing reaches stdout: instead of printing a skip line as the repair does, the
        // simulator raises an error and reports only through its message.
        EXPECT_EQ(out, "");
        EXPECT_NE(err.find("-irpdafsim requires a 16-bit mosaic image"), std::string::npos) << err;
    }
}

TEST(PdafSimulate, RunsAsOneLabelledJob)
{
    // With timing on, the run prints its slice count and the time of the job under its label.
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.timing = true; });
    AutoPtr<dng_image> img = makeImage(*z, 30, 16, 1, ttShort);
    fill<uint16>(*img, [](uint32, uint32, uint32) { return 5000; });
    const std::string out = stdoutOf([&] { pdaf::simulateBanding(*z, *img, 0); });
    EXPECT_NE(out.find(" slices on "), std::string::npos) << out;
    EXPECT_NE(out.find("ms: pdafSimulate\n"), std::string::npos) << out;
}
