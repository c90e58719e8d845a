// The median through the whole program, judged by dcraw, an independent float decoder and numpy
// against the median of the inputs' own samples.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

// Dark frames scatter about the black level, so nearly half the medians lie below it: they must
// come out below black (as negative floats, or under the 16-bit black level), not wrapped round
// to full scale.
TEST(MedianJudge, EqualsTheMedianOfTheInputsBelowBlackIncluded)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir scratch;
    const Series w = writeSeries(scratch.file("series"), "--frames 1 --dark 5 --width 256 --height 192 --seed 9");
    ASSERT_EQ(w.darks.size(), 5u);
    const std::string inputs = arguments(w.darks);

    struct Case {
        const char* options;
        double tolerance; // in 16-bit units of the median
    };
    for (const Case& c : {Case{"", 0.0}, Case{"-float", 0.01}, Case{"-float24", 0.01}, Case{"-float32", 0.01},
                          Case{"-medianInMemory -float32", 0.01}}) {
        SCOPED_TRACE(c.options);
        const std::string out = scratch.file("median.dng");
        // Exposure taken from EXIF alone: every frame then keeps the scale 1 that numpy assumes.
        const CommandResult r = runCommand(zaffrelCommand() + " -median -exposureMethod 1 " + c.options + " -o " +
                                           quote(out) + inputs);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const CommandResult j = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/median_judge.py " +
                                           quote(out) + " 512 16383" + inputs);
        ASSERT_EQ(j.status, 0) << j.out << j.err;
        double error = -1, below = -1, factor = 0;
        std::istringstream(j.out) >> error >> below >> factor;
        EXPECT_GT(below, 0.3) << "share of medians below black";
        EXPECT_GT(factor, 0.0);
        EXPECT_LE(error, c.tolerance) << j.out;
    }
}

// A night series of the real camera frame through a lens with fall-off (tests/fixtures/median_flat.py:
// corners at 55 to 60 %, another fall-off per colour), a bright object in one frame of five, hot
// pixels, two dark frames and a flat field of the same lens. A median divided by the flat field
// is the median of the divided frames, since the gain is the same for every frame at a pixel: the
// output is numpy's median (minimum, maximum) of the frames divided by the gain the run applied
// (its debug image) to the 16-bit rounding in every sample, and within 0.3 % of the median divided
// by the fall-off the test made in every 64 x 64 block of each colour. -rescale scales it as it
// does an average: its largest sample lands at 65520. Both were refused with "Unknown error"
// (status 100). Exposures from EXIF alone, so that every frame keeps the scale 1 numpy assumes.
TEST(MedianJudge, MedianDividedByTheFlatFieldIsTheMedianOfTheDividedFrames)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    if (!haveTool("dcraw")) GTEST_SKIP() << "dcraw not installed";
    ScratchDir scratch;
    const std::string fixture = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/median_flat.py ";
    const std::string folder = scratch.file("night");
    const CommandResult w = runCommand(fixture + "write " + quote(chart) + " " + quote(folder));
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    std::string lights;
    for (int i = 1; i <= 5; ++i) lights += " " + quote(folder + "/light_" + std::to_string(i) + ".dng");
    const std::string darks = " -dark " + quote(folder + "/dark_1.dng") + " " + quote(folder + "/dark_2.dng");
    const std::string flat = " -flatfield " + quote(folder + "/flat.dng") + " -saveMask ff-remosaiced";

    struct Case {
        const char* name;
        std::string options;
        const char* mode; // median_flat.py's: the blend, "-dark" when the darks are taken off
        bool darks = false;
        bool rescaled = false;
    };
    const std::string median = "-median -exposureMethod 1";
    const std::vector<Case> cases = {
        {"median", median + flat + " -uncompressed", "median"},
        {"median in memory, float32", median + " -medianInMemory -float32" + flat, "median"},
        {"median, float (16 bits)", median + " -float" + flat, "median"},
        {"median, float24", median + " -float24" + flat, "median"},
        {"median less the dark frames", median + flat + " -uncompressed", "median-dark", true},
        {"minimum", "-minimum" + flat + " -uncompressed", "minimum"},
        {"maximum", "-maximum" + flat + " -uncompressed", "maximum"},
        {"median, rescaled", median + " -rescale -uncompressed", "median", false, true},
        {"median, rescaled", median + " -rescale" + flat + " -uncompressed", "median", false, true},
        {"maximum, rescaled", "-maximum -rescale" + flat + " -uncompressed", "maximum", false, true},
    };
    std::string judged;
    for (size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        const std::string out = scratch.file("out" + std::to_string(k) + ".dng");
        const CommandResult r = runCommand(zaffrelCommand() + " " + c.options + " -o " + quote(out) + lights +
                                           (c.darks ? darks : std::string()));
        ASSERT_EQ(r.status, 0) << c.name << ": " << c.options << "\n" << r.out << r.err;
        judged += std::string(" ") + c.mode + " " + quote(out);
    }
    const CommandResult j = runCommand(fixture + "judge " + quote(folder) + judged);
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    std::istringstream lines(j.out);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ": " << c.options);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << j.out;
        const std::vector<double> v = numbers(line);
        ASSERT_EQ(v.size(), 4u) << line;
        std::printf("[ figures  ] %s: worst block %.3f %% off, samples %.3f levels beyond the rounding, factor %.5g\n",
                    c.name, 100 * v[0], v[1], v[2]);
        EXPECT_LT(v[0], 0.003) << "a block off the frames' combination divided by the fall-off";
        EXPECT_LT(v[1], 0.1) << "a sample off the combination divided by the gain applied";
        if (c.rescaled) {
            EXPECT_GT(v[2], 1.2) << "the dim merge is brightened";
            EXPECT_NEAR(v[3], 65520, 1) << "its largest sample";
        }
    }
}
