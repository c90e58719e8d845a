// Through the program: an option after an option that takes a number is refused as a missing
// value before any work. Read as the number 0 it took the option's place, and the output named
// after it became an input: an earlier output was merged as a frame into another file.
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

} // namespace
