// Every kind of merge writes the same file whatever the thread count: one thread with one slice
// against many threads cutting the rows into slices of one or two rows, so that a kernel that
// reads a neighbour's rows, a reduction summed in slice order or a race shows as a difference;
// and the median the same whether its frames wait in scratch files or in memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/portable.h"
#include "support/run_program.h"
#include "support/series.h"

using namespace testsupport;

namespace {

std::string makeSeries(const ScratchDir& dir, const std::string& name, const std::string& options)
{
    return writeSeries(dir.file(name), "--width 128 --height 96 " + options).dir;
}

std::string frames(const std::string& series, int n)
{
    std::string a;
    for (int i = 1; i <= n; ++i) a += " " + quote(series + "/frame_" + std::to_string(i) + ".dng");
    return a;
}

// Runs the merge of the inputs with each of the two option sets in front of the case's own and
// expects the same console output and the same file. One output name for both, so that the
// console output can be compared too.
void expectSameRun(const ScratchDir& dir, const std::string& first, const std::string& second,
                   const std::string& options, const std::string& inputs)
{
    SCOPED_TRACE(options);
    const std::string out = dir.file("out.dng");
    // Another case's merge is not this one's to replace.
    std::filesystem::remove(out);
    const CommandResult a = runCommand(zaffrelCommand() + " " + first + " " + options + " -o " + quote(out) + inputs);
    ASSERT_EQ(a.status, 0) << a.out << a.err;
    const std::string one = readFileWithoutDates(out);
    const CommandResult b = runCommand(zaffrelCommand() + " " + second + " " + options + " -o " + quote(out) + inputs);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_TRUE(one == readFileWithoutDates(out)) << "the two outputs differ";
}

} // namespace

TEST(ThreadCountRun, EveryKindOfMergeWritesTheSameFileOnOneThreadAndOnMany)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string moved = makeSeries(dir, "moved", "--frames 3 --shift --texture --dark 1 --hot 4 --seed 5");
    const std::string turned = makeSeries(dir, "turned", "--frames 3 --rotate 1 --texture --seed 6");
    const std::string bracket = makeSeries(dir, "bracket", "--frames 3 --bracket 2 --seed 7");
    const std::string shifts = makeSeries(dir, "shifts", "--pixelshift 4 --seed 8");
    const std::string three = frames(moved, 3), dark = " -dark " + quote(moved + "/dark_1.dng");
    struct Case {
        std::string options;
        std::string inputs;
    } cases[] = {
        {"", three + dark},
        {"-median", three},
        {"-minimum -float16", three},
        {"-align -deghost", three + dark},
        {"-align -median -remosaic", three},
        {"-alignRotate -updateAlignmentTarget -float32", frames(turned, 3)},
        {"-alignRotate -deghost -remosaic", frames(turned, 3)},
        {"-super -resizeMethod 3", three},
        {"-flatfield " + quote(moved + "/frame_3.dng") + " -demosaic", frames(moved, 2)},
        {"-lossy -demosaic", three},
        // A 16-bit mosaic is handed to the negative and digested before the previews, the debug
        // image and the negative's last changes.
        {"-lossy -jxl_distance 0", three},
        {"-saveMask final-output -rmprof -orientation 6 -updateEXIF", three + dark},
        {"-deghost -range full", frames(bracket, 3)},
        {"-rescale -clipPercent 1 -remosaic", frames(bracket, 3)},
        {"-pixelshift", frames(shifts, 4)},
        {"-pixelshift -align -lossy -jxl_distance 0", frames(shifts, 4)},
    };
    for (const Case& c : cases)
        expectSameRun(dir, "-threads 1 -slices 1", "-threads 8 -slices 100", c.options, c.inputs);
}

// The median reads each frame back from its scratch file, or holds it in memory with
// -medianInMemory: the two must write the same file for every kind of output, with dark frames
// taken off and a bracket's frames scaled alike.
TEST(ThreadCountRun, TheMedianWritesTheSameFileFromScratchFilesAndFromMemory)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    ScratchDir dir;
    const std::string moved = makeSeries(dir, "moved", "--frames 5 --shift --texture --dark 2 --hot 4 --seed 5");
    const std::string bracket = makeSeries(dir, "bracket", "--frames 3 --bracket 1 --seed 7");
    const std::string five = frames(moved, 5);
    const std::string dark = " -dark " + quote(moved + "/dark_1.dng") + " " + quote(moved + "/dark_2.dng");
    struct Case {
        std::string options;
        std::string inputs;
    } cases[] = {
        {"", five + dark},
        {"-float32", five + dark},
        {"-float16 -remosaic", five},
        {"-demosaic", five + dark},
        {"-super", five},
        {"-lossy -jxl_distance 0", five},
        {"", frames(bracket, 3)},
        {"-float24", frames(bracket, 3)},
    };
    for (const Case& c : cases) expectSameRun(dir, "-median", "-median -medianInMemory", c.options, c.inputs);
}
