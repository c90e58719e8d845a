// Dark frames through the whole program: a series with hot pixels and dark frames that hold them
// is merged like the same series without any, and the two merges must agree at the hot pixels
// in every kind of run. The series tool keeps each hot pixel at its sensor position while the
// scene turns, so a dark frame removed after the demosaic or the resampling leaves part of every
// hot pixel, or a hole where it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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
