// Masks and weights that give the three colours of a pixel one weight are kept as one plane, and
// a frame's full-weight mask cut to its valid area and resampled with it as runs of columns.
// A debug image of the weights keeps them as three planes and the masks as images, the form
// they always had: the output must not tell the two apart, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

TEST(SharedWeightRun, OnePlaneMasksAndWeightsWriteTheSameFileAsThreePlanes)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const Series shifted = writeSeries(dir.file("shifted"), "--frames 3 --width 240 --height 160 --shift --texture --seed 41");
    const Series turned =
        writeSeries(dir.file("turned"), "--frames 3 --width 240 --height 160 --shift --rotate 1 --texture --seed 42");
    ASSERT_EQ(shifted.frames.size(), 3u);
    ASSERT_EQ(turned.frames.size(), 3u);
    struct Case {
        const char* options;
        const Series& series;
    };
    const Case cases[] = {{"-align", shifted},           {"-alignRotate", turned},      {"-deghost", shifted},
                          {"-align -deghost", shifted},  {"-alignRotate -deghost", turned},
                          {"-alignRotate -minimum", turned}, {"-align -maximum -float", shifted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto output = [&](const std::string& extra, const std::string& name) {
            const std::string out = dir.file(name);
            // Another case's merge is not this one's to replace.
            std::filesystem::remove(out);
            const CommandResult r =
                runCommand(zaffrelCommand() + " " + c.options + extra + " -o " + quote(out) + arguments(c.series.frames));
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            return readFileWithoutDates(out);
        };
        const std::string shared = output("", "shared.dng");
        const std::string threePlanes = output(" -saveMask mask-norm-before", "three.dng");
        ASSERT_FALSE(shared.empty());
        EXPECT_TRUE(shared == threePlanes) << "the outputs differ";
    }
}
