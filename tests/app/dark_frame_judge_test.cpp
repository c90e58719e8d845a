// Dark frames through the whole program: a series with hot pixels and dark frames that hold them
// is merged like the same series without any, and the two merges must agree at the hot pixels
// in every kind of run. The series tool keeps each hot pixel at its sensor position while the
// scene turns, so a dark frame removed after the demosaic or the resampling leaves part of every
// hot pixel, or a hole where it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

Series makeSeries(const ScratchDir& dir, const std::string& name, int hot)
{
    const std::string options = "--frames 4 --width 512 --height 384 --seed 11 --rotate 1 --texture --dark 2";
    return writeSeries(dir.file(name), options + " --hot " + std::to_string(hot));
}

std::string seriesArguments(const Series& series) { return arguments(series.frames) + " -dark" + arguments(series.darks); }

} // namespace

TEST(DarkFrameJudge, HotPixelsLeaveEveryKindOfMerge)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Series hot = makeSeries(dir, "hot", 40), clean = makeSeries(dir, "clean", 0);
    for (const char* options : {"", "-demosaic", "-align", "-alignRotate", "-median -align", "-super", "-deghost"}) {
        const std::string withHot = dir.file("with.dng"), without = dir.file("without.dng");
        const CommandResult a = runCommand(zaffrelCommand() + " " + options + " -o " + quote(withHot) + seriesArguments(hot));
        ASSERT_EQ(a.status, 0) << options << a.out << a.err;
        const CommandResult b = runCommand(zaffrelCommand() + " " + options + " -o " + quote(without) + seriesArguments(clean));
        ASSERT_EQ(b.status, 0) << options << b.out << b.err;
        const CommandResult m = runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/hot_pixel_judge.py " +
                                           quote(withHot) + " " + quote(without) + " " + quote(hot.dir + "/truth.txt"));
        ASSERT_EQ(m.status, 0) << m.err;
        double nearHot = 1, elsewhere = 1;
        ASSERT_EQ(std::sscanf(m.out.c_str(), "%lf %lf", &nearHot, &elsewhere), 2) << m.out;
        // A hot pixel adds 0.25 of the range; what is left is the dark frames' own noise.
        EXPECT_LT(nearHot, 0.012) << "[" << options << "] left of a hot pixel";
        EXPECT_LT(elsewhere, 0.01) << "[" << options << "] away from the hot pixels";
    }
}

// Lights and darks made from the real camera frame by another writer (tests/fixtures/dark_glow.py):
// an amplifier glow on the left edge (19 DN on average over 150 columns) and 600 hot pixels in
// every file, each file with its own read noise (9 DN), every other dark at a black level 16 DN
// lower. Combined by their minimum, the darks lay below their signal by more the more were taken:
// glow left +4.2 DN after 2 darks and +11.9 after 16, hot pixels keeping 1.4 to 4.7 % of their
// signal, samples up to 42 DN off. Their mean leaves every sample within 1 DN of what numpy makes
// of the files (the lights less the darks' mean signal above their black), the glow within 1 DN
// in every band of rows, and the noise there falling with every doubling of the darks.
TEST(DarkFrameJudge, RealFrameLosesTheMeanOfItsDarks)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    const std::string chart = realTestData("tinydng-colorchart-Canon550D-ML.dng");
    if (chart.empty()) GTEST_SKIP() << realTestDataMissing("tinydng-colorchart-Canon550D-ML.dng");
    if (!haveTool("dcraw") || !haveTool("exiftool")) GTEST_SKIP() << "dcraw or exiftool not installed";
    ScratchDir dir;
    const std::string fixture = "/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/dark_glow.py ";
    const std::string folder = dir.file("night");
    const CommandResult w = runCommand(fixture + "write " + quote(chart) + " " + quote(folder) + " 5 16");
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    std::string lights;
    for (int i = 1; i <= 5; ++i) lights += " " + quote(folder + "/light_" + std::to_string(i) + ".dng");
    const std::vector<int> counts = {1, 2, 4, 8, 16};
    std::string judged;
    for (int darks : counts) {
        std::string darkFiles;
        for (int j = 1; j <= darks; ++j) darkFiles += " " + quote(folder + "/dark_" + std::to_string(j) + ".dng");
        const std::string out = dir.file("out" + std::to_string(darks) + ".dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -uncompressed -o " + quote(out) + lights + " -dark" + darkFiles);
        ASSERT_EQ(r.status, 0) << darks << " dark frame(s)\n" << r.out << r.err;
        judged += " " + quote(out) + " " + std::to_string(darks);
    }
    const CommandResult j = runCommand(fixture + "judge " + quote(folder) + judged);
    ASSERT_EQ(j.status, 0) << j.out << j.err;
    std::istringstream lines(j.out);
    double spreadBefore = 1e9;
    for (int darks : counts) {
        SCOPED_TRACE(testing::Message() << darks << " dark frame(s)");
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << j.out;
        const std::vector<double> v = numbers(line);
        ASSERT_EQ(v.size(), 5u) << line;
        std::printf("[ figures  ] %2d darks: worst sample %.2f DN off, glow left %+.2f (worst band %+.2f, spread %.2f) DN, "
                    "hot pixels keep %+.2f %%\n",
                    darks, v[0], v[2], v[1], v[3], v[4]);
        EXPECT_LT(v[0], 1.0) << "the lights less the darks' mean";
        EXPECT_LT(std::fabs(v[1]), 1.0) << "glow left in a band of rows";
        EXPECT_LT(std::fabs(v[4]), 1.0) << "percent of the hot pixels' signal kept";
        EXPECT_LT(v[3], spreadBefore) << "the glow's noise falls with the count";
        spreadBefore = v[3];
    }
}
