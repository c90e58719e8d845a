// A moving object through the whole program: with -deghost the object that only a later frame
// shows stays out of the merge; without it, it is averaged in.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/run_program.h"

using namespace testsupport;

TEST(DeghostRun, AnObjectInOneLaterFrameStaysOut)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string common = " --width 256 --height 192 --scene flat --level 0.2 --noise 20 --noise-profile 0.0001 0.000001";
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        const std::string object = i == 2 ? " --object 96 64 64 0.8" : "";
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + common + " --seed " + std::to_string(i + 1) + object).status, 0);
        inputs += " " + quote(f);
    }
    // Mean of a patch inside the object's square and of one far from it, as dcraw reads the output.
    auto means = [&](const std::string& options) {
        const std::string out = dir.file("out.dng");
        const CommandResult r = runCommand(zaffrelCommand() + " -exposureMethod 1 " + options + " -o " + quote(out) + inputs);
        EXPECT_EQ(r.status, 0) << options << r.err;
        const CommandResult m = runCommand("dcraw -D -4 -T -c " + quote(out) +
                                           " | /usr/bin/python3 -c \"import sys,io,tifffile; "
                                           "a=tifffile.imread(io.BytesIO(sys.stdin.buffer.read())).astype(float); "
                                           "print(a[80:112,112:144].mean(), a[10:40,10:40].mean())\"");
        double inside = 0, outside = 0;
        std::sscanf(m.out.c_str(), "%lf %lf", &inside, &outside);
        return std::make_pair(inside, outside);
    };
    const auto [ghostFree, background] = means("-deghost");
    EXPECT_NEAR(ghostFree, background, background * 0.01);
    const auto [averaged, background2] = means("-demosaic");
    EXPECT_GT(averaged, background2 * 1.5) << "without deghosting the object is averaged in";
}

// Cameras that measure black per file write another black into every frame: a static scene on
// blacks 33 and 73 levels apart holds no ghost. The frames' own noise, low here, is what marks a
// difference as one, so a black taken from the wrong file shows at once.
TEST(DeghostRun, StaticFramesOnBlackLevelsOfTheirOwnHoldNoGhost)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    std::string inputs;
    const int blacks[] = {2047, 2080, 2120};
    for (int i = 0; i < 3; ++i) {
        const std::string f = dir.file("f" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 96 --height 64 --scene ramp --noise 4"
                             " --noise-profile 2e-6 2e-8 --black " + std::to_string(blacks[i]) +
                             " --seed " + std::to_string(i + 4))
                      .status,
                  0);
        inputs += " " + quote(f);
    }
    const CommandResult r =
        runCommand(zaffrelCommand() + " -deghost -saveMask mask-deghost -o " + quote(dir.file("out.dng")) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int i = 1; i < 3; ++i) {
        const std::string mask = dir.file("f" + std::to_string(i) + "-mask-deghost.TIFF");
        const CommandResult m = runCommand("/usr/bin/python3 -c \"import sys, tifffile; "
                                           "print((tifffile.imread(sys.argv[1]) < 0.5).mean())\" " + quote(mask));
        ASSERT_EQ(m.status, 0) << m.err;
        double ghosts = 1;
        ASSERT_EQ(std::sscanf(m.out.c_str(), "%lf", &ghosts), 1) << m.out;
        EXPECT_LT(ghosts, 0.005) << "frame " << i << " on black " << blacks[i] << " against " << blacks[0];
    }
}
