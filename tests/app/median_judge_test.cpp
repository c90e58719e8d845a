// The median through the whole program, judged by dcraw, an independent float decoder and numpy
// against the median of the inputs' own samples.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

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
