// The program's own test aids run as a user starts them: -testrotation on a mosaic input, whose
// turned debug images numpy measures, and the measured-alignment line of -testalignment.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/run_program.h"

using namespace testsupport;

// A bright square, its upright edges 300 rows long: over that length the edge crosses several
// whole columns even at the smallest angle, so the measure does not depend on how the debug
// images' tone curve bends the partly covered pixels.
TEST(TestAids, RotationTestTurnsAMosaicInputByEachAngle)
{
    ScratchDir scratch;
    const std::string input = scratch.file("square.dng");
    ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(input) +
                         " --width 384 --height 384 --scene flat --level 0.3 --object 42 42 300 0.4")
                  .status,
              0);
    const CommandResult r = runCommand(quote(zaffrelBinary()) + " -testrotation -saveMask rotate -o " +
                                       quote(scratch.file("out.dng")) + " " + quote(input));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(scratch.file("out.dng"))) << "the rotation test writes no output";

    std::string files;
    std::map<std::string, double> expected;
    for (const char* kind : {"bilinear", "bicubic"})
        for (int n = -10; n <= 10; n += 2) {
            const std::string f = scratch.file("square-rotate-" + std::string(kind) + "-" + std::to_string(n) + ".TIFF");
            // At 0 the turn moves no pixel by half a step: nothing is saved.
            EXPECT_EQ(std::filesystem::exists(f), n != 0) << f;
            if (n == 0) continue;
            files += " " + quote(f);
            expected[f] = n / 10.0;
        }
    const CommandResult j =
        runCommand("/usr/bin/python3 " ZAFFREL_SOURCE_DIR "/tests/fixtures/rotation_judge.py 70 314" + files);
    ASSERT_EQ(j.status, 0) << j.err;
    std::istringstream in(j.out);
    size_t measured = 0;
    for (std::string f; in >> f;) {
        double degrees = 0;
        in >> degrees;
        ASSERT_EQ(expected.count(f), 1u) << f;
        EXPECT_NEAR(degrees, expected[f], 0.015) << f;
        ++measured;
    }
    EXPECT_EQ(measured, expected.size());
}

// A frame that did not move reports no movement: the offsets as 0.00, only the angle term keeps
// the sign of its negated zero.
TEST(TestAids, AlignmentTestOfAStillFrameReportsNoMovement)
{
    ScratchDir scratch;
    std::string inputs;
    for (int i = 1; i <= 2; ++i) {
        const std::string f = scratch.file("f" + std::to_string(i) + ".dng");
        ASSERT_EQ(runCommand(fixtureWriter() + " " + quote(f) + " --width 64 --height 48 --seed " + std::to_string(i)).status, 0);
        inputs += " " + quote(f);
    }
    const CommandResult r =
        runCommand(quote(zaffrelBinary()) + " -testalignment -o " + quote(scratch.file("out.dng")) + inputs);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n0.00, 0.00, -0.00\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Image 1:"), std::string::npos) << "the report line gives way to the measured one";
}
