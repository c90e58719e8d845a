// Through the program: an option after an option that takes a number or a name is refused as a
// missing value before any work. Read as the number 0 it took the option's place, and the output
// named after it became an input: an earlier output was merged as a frame into another file.
// Taken as a name, the option was lost: "-o -median" wrote an average to "-median.DNG".
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/run_folder.h"
#include "tests/support/run_program.h"
#include "tests/support/series.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> program(const std::vector<std::string>& args)
{
    std::vector<std::string> v = testsupport::zaffrelArgs();
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

TEST(OptionAsValueRun, NumberOptionLeavesTheNextOptionAlone)
{
    testsupport::ScratchDir dir;
    const testsupport::Series series = testsupport::writeSeries(dir.file("series"), "--frames 2 --width 64 --height 64");
    ASSERT_EQ(series.frames.size(), 2u);
    const std::string out = dir.file("out.dng");
    const std::vector<std::string> outputAndFrames{"-o", out, series.frames[0], series.frames[1]};
    // An earlier output of the same frames, which a run may replace but never merge.
    std::vector<std::string> first = program(outputAndFrames);
    ASSERT_EQ(testsupport::runChild(first).status, 0);
    const std::string earlier = testsupport::readFile(fs::u8path(out));
    auto names = [&] {
        std::string list;
        for (const auto& entry : testsupport::snapshot(dir.path())) list += entry.first + " ";
        return list;
    };
    const std::string before = names();

    auto missing = [](const std::string& keyword) { return "*** Missing value for option \"" + keyword + "\"\n"; };
    struct Case {
        std::vector<std::string> options;
        std::string err;
    } cases[] = {
        {{"-lossy", "-jxl_distance"}, missing("-jxl_distance")},
        {{"-exposure"}, missing("-exposure")},
        {{"-rescale", "-clipPercent"}, missing("-clipPercent")},
        {{"-threads"}, missing("-threads")},
        {{"-wb", "5500"}, "*** Missing values for option \"-wb\" (requires 2 values: Temperature Tint)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.back());
        std::vector<std::string> args = c.options;
        args.insert(args.end(), outputAndFrames.begin(), outputAndFrames.end());
        const testsupport::ChildRun r = testsupport::runChild(program(args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(names(), before) << "a refused command writes nothing";
        EXPECT_TRUE(testsupport::readFile(fs::u8path(out)) == earlier) << "the earlier output changed";
    }

    // A negative number is a value: the run merges into the output named after it.
    const std::string other = dir.file("other.dng");
    const testsupport::ChildRun r =
        testsupport::runChild(program({"-exposure", "-1", "-o", other, series.frames[0], series.frames[1]}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(fs::u8path(other)));
}

// Every option that takes the name of a file (or of a program to run) refuses a known option in
// its place, however it is spelt; a file of such a name is still given with its folder. The runs
// are made in the frames' folder, where a name taken as typed would land.
TEST(OptionAsValueRun, NameOptionLeavesTheNextOptionAlone)
{
    SKIP_WITHOUT_BUILD_MACHINE_TOOLS();
    testsupport::ScratchDir dir;
    const testsupport::Series series =
        testsupport::writeSeries(dir.file("series"), "--frames 3 --width 64 --height 64");
    ASSERT_EQ(series.frames.size(), 3u);
    const fs::path folder = fs::u8path(series.dir);
    auto run = [&](const std::string& options) {
        return testsupport::runCommand("cd " + testsupport::quote(series.dir) + " && " + testsupport::zaffrelCommand() +
                                       " " + options + " frame_1.dng frame_2.dng frame_3.dng");
    };
    const auto before = testsupport::snapshot(folder);
    auto refused = [](const std::string& keyword, const std::string& value) {
        return "*** Missing value for option \"" + keyword + "\" (\"" + value +
               "\" is an option; give a file of that name as ./" + value + ")\n";
    };
    auto missing = [](const std::string& keyword) { return "*** Missing value for option \"" + keyword + "\"\n"; };
    const struct Case {
        std::string options;
        std::string err;
    } cases[] = {
        {"-o -median", refused("-o", "-median")},
        {"-out --MEDIAN", refused("-out", "--MEDIAN")},
        {"--Output -align", refused("-Output", "-align")},
        {"-o -dark", refused("-o", "-dark")},
        {"-progress -median", refused("-progress", "-median")},
        {"-dngconverter -median", refused("-dngconverter", "-median")},
        {"-flatfield -Median", refused("-flatfield", "-Median")},
        {"-export -median", missing("-export")},
        {"-import -median", missing("-import")},
        {"-edit -median", missing("-edit")},
        {"-saveMask -median", missing("-saveMask")},
        {"-testMask -median", missing("-testMask")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const testsupport::CommandResult r = run(c.options + " -median");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(testsupport::snapshot(folder) == before) << "a refused command writes nothing";
    }

    // The files named like options, given with their folder: the median is written to them, as
    // to any other name (the raw data's digest, as exiftool reads it, is a median's).
    const testsupport::CommandResult r = run("-o ./-median -progress ./-progress -median");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testsupport::readFile(folder / "-progress"), "100");
    ASSERT_EQ(run("-o median.dng -median").status, 0);
    ASSERT_EQ(run("-o average.dng").status, 0);
    if (!testsupport::haveTool("exiftool"))
        GTEST_SKIP() << "exiftool not found; the outputs' raw data are not compared";
    auto digest = [&](const char* name) {
        const std::string file = testsupport::quote((folder / name).string());
        return testsupport::runCommand("exiftool -s3 -RawDataUniqueID " + file).out;
    };
    EXPECT_NE(digest("-median.DNG"), "");
    EXPECT_EQ(digest("-median.DNG"), digest("median.dng"));
    EXPECT_NE(digest("-median.DNG"), digest("average.dng"));
}

// "Options come before the file names" holds for every word but -dark: typed first, it is refused
// with a line saying where it goes.
TEST(OptionAsValueRun, DarkBeforeTheFilesSaysWhereItGoes)
{
    testsupport::ScratchDir dir;
    const testsupport::Series series =
        testsupport::writeSeries(dir.file("series"), "--frames 2 --dark 1 --width 64 --height 64");
    ASSERT_EQ(series.darks.size(), 1u);
    const auto before = testsupport::snapshot(dir.path());
    for (const char* dark : {"-dark", "--Dark"}) {
        SCOPED_TRACE(dark);
        const testsupport::ChildRun r =
            testsupport::runChild(program({dark, series.darks[0], series.frames[0], series.frames[1]}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("*** Unknown option \"") + (dark + (dark[1] == '-' ? 1 : 0)) +
                             "\"\n    -dark goes after the input files: zaffrel <options> input0 input1 -dark dark1 "
                             "dark2...\n");
        EXPECT_TRUE(testsupport::snapshot(dir.path()) == before);
    }
}

} // namespace
