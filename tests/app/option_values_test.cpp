/*
 * Checks how the parser reads option values: integer and real ranges, how much of a number is
 * read, and overflow and non-finite refusals. It also covers the two-value white balance, when a
 * dash-led argument counts as a value, the converter path made absolute, range modes, the target
 * index and repeated options. The invalid and missing helpers build exact error lines. runRows
 * appends one input to each row, parses it and compares status and error text, so a row that reads
 * one argument too many turns that input into a value.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "parse_helper.h"
#include "platform/paths.h"
#include "support/portable.h"

namespace {

// args excludes the input; status is the expected parse result and message the whole expected
// error text, empty on success.
struct ValueRow {
    std::vector<std::string> args;  // the input /p/a.dng is appended
    int status;
    std::string message;
};

// For example, invalid("0", "jxl_effort", " (must be 1-10)") gives *** Invalid value "0" for
// option "-jxl_effort" (must be 1-10). The keyword is passed without its dash.
std::string invalid(const std::string& value, const std::string& keyword, const std::string& detail = "")
{
    return "*** Invalid value \"" + value + "\" for option \"-" + keyword + "\"" + detail + "\n";
}
// The keyword is quoted as typed, so "-SAVE" gives missing("SAVE").
std::string missing(const std::string& keyword) { return "*** Missing value for option \"-" + keyword + "\"\n"; }

void runRows(const std::vector<ValueRow>& rows)
{
    for (const ValueRow& row : rows) {
        std::vector<std::string> args = row.args;
        // The input goes last, so an option left without a value of its own reads it, as the final
        // -threads row in IntegerRanges shows.
        args.push_back("/p/a.dng");
        const ParseRun r = parseArgs(args);
        std::string shown;
        // The row's arguments joined by spaces label any failure.
        for (const auto& a : row.args) shown += a + " ";
        EXPECT_EQ(r.status, row.status) << shown;
        EXPECT_EQ(r.err, row.message) << shown;
    }
}

// Bounds shown by the rows: threads 1-64, slices up to 100, jxl_effort 1-10, orientation 1-8,
// demosaicMethod up to 7, deghostDistFn up to 4, deghostShrinkFactor 1-100, and memoryLimit at
// least 1 and below 2147483648. Only jxl_effort and orientation add their range to the message.
TEST(OptionValues, IntegerRanges)
{
    runRows({
        {{"-threads", "0"}, 1, invalid("0", "threads")},
        {{"-threads", "65"}, 1, invalid("65", "threads")},
        {{"-threads", "abc"}, 1, invalid("abc", "threads")},
        {{"-threads", "64"}, 0, ""},
        {{"-threads", "1"}, 0, ""},
        {{"-maxthreads", "-2"}, 1, invalid("-2", "maxthreads")},
        {{"-slices", "101"}, 1, invalid("101", "slices")},
        {{"-slices", "100"}, 0, ""},
        {{"-jxl_effort", "10"}, 0, ""},
        {{"-jxl_effort", "0"}, 1, invalid("0", "jxl_effort", " (must be 1-10)")},
        {{"-jxlEffort", "11"}, 1, invalid("11", "jxlEffort", " (must be 1-10)")},
        {{"-orientation", "9"}, 1, invalid("9", "orientation", " (must be 1-8)")},
        {{"-orientation", "0"}, 1, invalid("0", "orientation", " (must be 1-8)")},
        {{"-orientation", "8"}, 0, ""},
        {{"-exposureMethod", "6"}, 1, invalid("6", "exposureMethod")},
        {{"-expMethod", "0"}, 1, invalid("0", "expMethod")},
        {{"-deghostDistFn", "5"}, 1, invalid("5", "deghostDistFn")},
        {{"-deghostDistFn", "4"}, 0, ""},
        {{"-deghostShrinkFactor", "0"}, 1, invalid("0", "deghostShrinkFactor")},
        {{"-deghostShrinkFactor", "101"}, 1, invalid("101", "deghostShrinkFactor")},
        {{"-memoryLimit", "0"}, 1, invalid("0", "memoryLimit")},
        {{"-memoryLimit", "-5"}, 1, invalid("-5", "memoryLimit")},
        {{"-memoryLimit", "2147483648"}, 1, invalid("2147483648", "memoryLimit")},
        {{"-memoryLimit", "1"}, 0, ""},
        {{"-alignMethod", "6"}, 1, invalid("6", "alignMethod")},
        {{"-alignmentMethod", "0"}, 1, invalid("0", "alignmentMethod")},
        {{"-demosaicMethod", "8"}, 1, invalid("8", "demosaicMethod")},
        {{"-demosaicMethod", "7"}, 0, ""},
        {{"-resizeMethod", "5"}, 1, invalid("5", "resizeMethod")},
        {{"-resizeMethod", "0"}, 1, invalid("0", "resizeMethod")},
        {{"-threads"}, 1, invalid("/p/a.dng", "threads")},
    });
    // Without any following argument the value is missing.
    const ParseRun r = parseArgs({"-threads"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, missing("threads"));
}

// Only the leading number is read: "8x" gives 8, and " +3", with a space and a plus sign, gives 3.
// Trailing text is no error.
TEST(OptionValues, IntegerReadsLeadingDigitsOnly)
{
    const ParseRun r = parseArgs({"-threads", "8x", "-slices", " +3", "/p/a.dng"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.ctx.threads, 8);
    EXPECT_EQ(r.ctx.slicesPerThread, 3);
}

// 4294967304 is 2^32 + 8, so a cut to 32 bits would leave 8, a valid thread count. 4294967297 and
// -4294967295 would both leave 1, which is in range. The range check must therefore see the full
// value.
TEST(OptionValues, IntegerTooLargeForInt32IsRefused)
{
    runRows({
        // Each of these would wrap to a value inside the range if cut to 32 bits.
        {{"-threads", "4294967304"}, 1, invalid("4294967304", "threads")},
        {{"-jxl_effort", "4294967297"}, 1, invalid("4294967297", "jxl_effort", " (must be 1-10)")},
        {{"-orientation", "-4294967295"}, 1, invalid("-4294967295", "orientation", " (must be 1-8)")},
        {{"-target", "99999999999999999999"}, 1, invalid("99999999999999999999", "target")},
        {{"-target", "2147483648"}, 1, invalid("2147483648", "target")},
    });
    // The largest int32 is a value, not an invalid one: past the last input, it only warns.
    const ParseRun r = parseArgs({"-target", "2147483647", "/p/a.dng"});
    // 2147483647 parses as a value, but with one input the index lies past it, so a warning fills
    // err while the status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.ctx.targetIndex, 2147483647);
    EXPECT_EQ(r.err, "*** -target 2147483647 is past the last input image (1 input image(s), numbered from 0); the first input sets the target exposure\n");
}

// Bounds in these rows: jxl_distance 0-25, clip 0-100, posterize above 0 up to 1, and
// deghostNoiseScale above 0 up to 10. 1e-50 is refused because it rounds to 0 as a float. Exposure
// and testMaxDiffPct have no bound here, and -exp takes text with no number without error.
TEST(OptionValues, RealRanges)
{
    runRows({
        {{"-jxl_distance", "0"}, 0, ""},
        {{"-jxl_distance", "25"}, 0, ""},
        {{"-jxl_distance", "25.01"}, 1, invalid("25.01", "jxl_distance", " (must be 0-25)")},
        {{"-jxlDistance", "-0.1"}, 1, invalid("-0.1", "jxlDistance", " (must be 0-25)")},
        {{"-clip", "100"}, 0, ""},
        {{"-clip", "0"}, 0, ""},
        {{"-clipPercent", "100.5"}, 1, invalid("100.5", "clipPercent")},
        {{"-clip", "-1"}, 1, invalid("-1", "clip")},
        {{"-posterize", "0"}, 1, invalid("0", "posterize")},
        {{"-posterize", "1"}, 0, ""},
        {{"-posterize", "1.01"}, 1, invalid("1.01", "posterize")},
        {{"-posterize", "1e-50"}, 1, invalid("1e-50", "posterize")},
        {{"-deghostNoiseScale", "0"}, 1, invalid("0", "deghostNoiseScale")},
        {{"-deghostNoiseScale", "10"}, 0, ""},
        {{"-deghostNoiseScale", "10.5"}, 1, invalid("10.5", "deghostNoiseScale")},
        {{"-exposure", "-0.5"}, 0, ""},
        {{"-exposure", "-1000"}, 0, ""},
        {{"-exp", "abc"}, 0, ""},
        {{"-testMaxDiffPct", "123"}, 0, ""},
    });
}

// A white balance the temperature conversion can follow; 0 is the camera's own, with any tint.
TEST(OptionValues, WhiteBalanceRanges)
{
    // Each message names the range of the value that failed, so temperature and tint errors
    // differ.
    const char* temperature = " (temperature must be 1000-100000 K, or 0 for the camera's white balance)";
    const char* tint = " (tint must be -150 to 150)";
    // Temperature is 0 or 1000-100000 and tint -150 to 150. The tint limit holds with temperature
    // 0 too, as the "0 3000" row shows, and "-0" counts as 0.
    runRows({
        {{"-wb", "1500", "0"}, 0, ""},
        {{"-wb", "5500", "-10"}, 0, ""},
        {{"-wb", "50000", "150"}, 0, ""},
        {{"-wb", "1000", "-150"}, 0, ""},
        {{"-wb", "100000", "+10"}, 0, ""},
        {{"-wb", "0", "10"}, 0, ""},
        {{"-wb", "-0", "0"}, 0, ""},
        {{"-wb", "999", "0"}, 1, invalid("999", "wb", temperature)},
        {{"-wb", "1", "0"}, 1, invalid("1", "wb", temperature)},
        {{"-wb", "1e-30", "0"}, 1, invalid("1e-30", "wb", temperature)},
        {{"-wb", "-5000", "0"}, 1, invalid("-5000", "wb", temperature)},
        {{"-whiteBalance", "100001", "0"}, 1, invalid("100001", "whiteBalance", temperature)},
        {{"-wb", "1e9", "0"}, 1, invalid("1e9", "wb", temperature)},
        {{"-wb", "5000", "150.5"}, 1, invalid("150.5", "wb", tint)},
        {{"-wb", "5000", "-151"}, 1, invalid("-151", "wb", tint)},
        {{"-wb", "5000", "1e6"}, 1, invalid("1e6", "wb", tint)},
        {{"-wb", "0", "3000"}, 1, invalid("3000", "wb", tint)},
    });
}

// nan, inf and infinity are refused in any case. So is 1e39, which lies past the largest float
// (about 3.4e38) and becomes infinite when stored. These messages carry no range text, even for
// -wb.
TEST(OptionValues, RealsThatAreNotFiniteAreRefused)
{
    runRows({
        {{"-jxl_distance", "nan"}, 1, invalid("nan", "jxl_distance")},
        {{"-jxl_distance", "inf"}, 1, invalid("inf", "jxl_distance")},
        {{"-clip", "NaN"}, 1, invalid("NaN", "clip")},
        {{"-clipPercent", "infinity"}, 1, invalid("infinity", "clipPercent")},
        {{"-posterize", "nan"}, 1, invalid("nan", "posterize")},
        {{"-deghostNoiseScale", "nan"}, 1, invalid("nan", "deghostNoiseScale")},
        {{"-exposure", "nan"}, 1, invalid("nan", "exposure")},
        {{"-exposureCompensation", "-inf"}, 1, invalid("-inf", "exposureCompensation")},
        {{"-exp", "1e39"}, 1, invalid("1e39", "exp")},
        {{"-testMaxDiffPct", "nan"}, 1, invalid("nan", "testMaxDiffPct")},
        {{"-testMaxDiff1PctPixels", "inf"}, 1, invalid("inf", "testMaxDiff1PctPixels")},
        {{"-wb", "nan", "0"}, 1, invalid("nan", "wb")},
        {{"-whiteBalance", "5500", "inf"}, 1, invalid("inf", "whiteBalance")},
    });
}

TEST(OptionValues, RealStoredAsFloatAndComparedAsFloat)
{
    // 25.0000001 rounds to 25 as a 32-bit float and is therefore in range.
    const ParseRun r = parseArgs({"-jxl_distance", "25.0000001", "-exposure", "+1.25xyz", "/p/a.dng"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.ctx.jxlDistance, 25.0f);
    // The plus sign is accepted and the text after 1.25 is dropped.
    EXPECT_EQ(r.ctx.exposureCompensation, 1.25f);
}

// Text options refuse a dash-led value and report it missing, and the two testMaxDiff options do
// so even for "-1". -dngconverter takes "-x" as its path, while -range reads "-x" as a mode name
// and rejects it as invalid.
TEST(OptionValues, NoDashValues)
{
    runRows({
        {{"-saveMask", "-x"}, 1, missing("saveMask")},
        {{"-SAVE", "-x"}, 1, missing("SAVE")},
        {{"-import", "-x"}, 1, missing("import")},
        {{"-export", "-x"}, 1, missing("export")},
        {{"-edit", "-x"}, 1, missing("edit")},
        {{"-testMask", "-x"}, 1, missing("testMask")},
        {{"-test", "-x"}, 1, missing("test")},
        {{"-testMaxDiffPct", "-1"}, 1, missing("testMaxDiffPct")},
        {{"-testMaxDiff1PctPixels", "-1"}, 1, missing("testMaxDiff1PctPixels")},
        {{"-dngconverter", "-x"}, 0, ""},
        {{"-range", "-x"}, 1, invalid("-x", "range")},
    });
    // Each keyword alone must report a missing value; kw + 1 skips the dash because the helper
    // adds it back.
    for (const char* kw : {"-saveMask", "-import", "-export", "-edit", "-testMask", "-testMaxDiffPct",
                           "-testMaxDiff1PctPixels", "-dngconverter", "-range", "-jxl_effort", "-jxl_distance",
                           "-clip", "-exposure", "-orientation", "-posterize"}) {
        const ParseRun r = parseArgs({kw});
        EXPECT_EQ(r.status, 1) << kw;
        EXPECT_EQ(r.err, missing(kw + 1)) << kw;
    }
}

// An option after an option that takes a number is no number: read as 0 it would take the
// option's place, and the output named after it would become an input. The value is missing and
// the option is left unread; a negative number stays a number, in range or not.
TEST(OptionValues, AnOptionIsNoNumber)
{
    // Every option that takes one number; each must leave a following dash argument unread.
    const char* numberOptions[] = {
        "-jxl_effort", "-jxl_distance", "-jxlDistance", "-memoryLimit", "-expMethod", "-deghostDistFn",
        "-deghostShrinkFactor", "-posterize", "-deghostNoiseScale", "-slices", "-threads", "-maxthreads",
        "-alignMethod", "-demosaicMethod", "-resizeMethod", "-clip", "-clipPercent", "-exposure",
        "-exposureCompensation", "-exp", "-orientation", "-testMaxDiffPct", "-testMaxDiff1PctPixels"};
    for (const char* keyword : numberOptions)
        for (const char* next : {"-o", "-lossy", "--out", "-", "-e5", "-x1"}) {
            // Had the option consumed next, "/p/out.dng" would count as an input; the expected
            // error shows parsing stops first.
            const ParseRun r = parseArgs({keyword, next, "/p/out.dng", "/p/a.dng"});
            EXPECT_EQ(r.status, 1) << keyword << " " << next;
            EXPECT_EQ(r.err, missing(keyword + 1)) << keyword << " " << next;
        }
    // -wb reports both values missing when either one is an option, and quotes the keyword as
    // typed.
    const std::string wbMissing = "*** Missing values for option \"-wb\" (requires 2 values: Temperature Tint)\n";
    runRows({
        {{"-wb", "-o", "/p/out.dng"}, 1, wbMissing},
        {{"-wb", "5500", "-o", "/p/out.dng"}, 1, wbMissing},
        {{"-wb", "5500", "-10"}, 0, ""},
        {{"-wb", "-0", "-.5"}, 0, ""},
        {{"-exposure", "-1"}, 0, ""},
        {{"-exposure", "-1e-3"}, 0, ""},
        {{"-threads", "-2"}, 1, invalid("-2", "threads")},
        {{"-slices", "-0.5"}, 1, invalid("-0.5", "slices")},
        {{"-clip", "-.5"}, 1, invalid("-.5", "clip")},
        {{"-jxl_distance", "-inf"}, 1, invalid("-inf", "jxl_distance")},
        {{"-orientation", "-8"}, 1, invalid("-8", "orientation", " (must be 1-8)")},
    });
    // A complete run: the negative exposure is read, -o still gets its path with ".DNG" added, and
    // only a.dng is an input.
    const ParseRun r = parseArgs({"-exp", "-.5", "-o", "/p/out", "/p/a.dng"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.ctx.exposureCompensation, -0.5f);
    EXPECT_EQ(r.ctx.outputPath.str(), "/p/out.DNG");
    EXPECT_EQ(r.ctx.inputPaths.size(), 1u);
}

// A relative converter is the file the user named, beside the current folder as it was then.
TEST(OptionValues, ConverterPathMadeAbsolute)
{
    const std::string cwd = std::filesystem::current_path().string();
    const std::string sep(1, platform::kPathSeparator);
    // A path from the root of the current drive gains the drive on Windows.
    const std::string root = testsupport::kWindows ? cwd.substr(0, 2) + "\\opt\\conv" : "/opt/conv";
    // The expected paths join the current folder with the platform separator, which also replaces
    // the slash in "bin/conv".
    struct Case {
        const char* value;
        std::string expected;
    } cases[] = {
        {"conv.sh", cwd + sep + "conv.sh"},
        {"bin/conv", cwd + sep + "bin" + sep + "conv"},
        {"/opt/conv", root},
    };
    for (const Case& c : cases) {
        const ParseRun r = parseArgs({"-dngconverter", c.value, "/p/a.dng"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.ctx.converterPath.str(), c.expected) << c.value;
    }
    // The limit is kept as given, in MiB, with no conversion.
    const ParseRun limit = parseArgs({"-memoryLimit", "512", "/p/a.dng"});
    EXPECT_EQ(limit.ctx.memoryLimitMiB, 512);
}

// Even without a value, the default converter path, which is non-empty on Windows, is cleared, so
// a failed -dngconverter cannot fall back to it.
TEST(OptionValues, ConverterPathClearedEvenWhenValueMissing)
{
    const ParseRun r = parseArgs({"-dngconverter"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.ctx.converterPath.IsEmpty());
}

TEST(OptionValues, WhiteBalanceTakesTwoValuesWhateverTheyBeginWith)
{
    // The tint "-10" is taken as the second value, not as an option, and the path after it stays
    // the only input.
    const ParseRun r = parseArgs({"-wb", "5500", "-10", "/p/a.NEF"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.ctx.wbTemperature, 5500.0f);
    EXPECT_EQ(r.ctx.wbTint, -10.0f);
    ASSERT_EQ(r.ctx.inputPaths.size(), 1u);
    EXPECT_EQ(r.ctx.inputPaths[0].str(), "/p/a.NEF");

    // One value or none gives the same message, quoting the keyword as typed, "-WB".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-WB", "5500"}, std::vector<std::string>{"-WB"}}) {
        const ParseRun m = parseArgs(args);
        EXPECT_EQ(m.status, 1);
        EXPECT_EQ(m.err, "*** Missing values for option \"-WB\" (requires 2 values: Temperature Tint)\n");
    }
}

// Mode names match regardless of case. shadows lowers shadowLimitA to 0.05, PerChannel clears
// highlightAllChannels, FULL clears avoidClippedHighlights, and default keeps the record's
// defaults.
TEST(OptionValues, RangeModes)
{
    struct Row {
        const char* mode;
        float shadowLimit;
        bool allChannels;
        bool avoidClipped;
    };
    for (const Row& row : {Row{"shadows", 0.05f, true, true}, Row{"PerChannel", 1.0f, false, true},
                           Row{"FULL", 1.0f, true, false}, Row{"default", 1.0f, true, true}}) {
        const ParseRun r = parseArgs({"-range", row.mode, "/p/a.dng"});
        ASSERT_EQ(r.status, 0) << row.mode;
        EXPECT_EQ(r.ctx.shadowLimitA, row.shadowLimit) << row.mode;
        EXPECT_EQ(r.ctx.highlightAllChannels, row.allChannels) << row.mode;
        EXPECT_EQ(r.ctx.avoidClippedHighlights, row.avoidClipped) << row.mode;
    }
    // An unknown mode is invalid, and the message repeats the keyword as typed, "-Range".
    const ParseRun bad = parseArgs({"-Range", "fullish", "/p/a.dng"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, invalid("fullish", "Range"));
}

TEST(OptionValues, TargetTakesOnlyAValueStartingWithADigit)
{
    const ParseRun one = parseArgs({"-target", "1", "/p/a.NEF", "/p/b.NEF"});
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.ctx.targetIndex, 1);
    EXPECT_EQ(one.ctx.inputPaths.size(), 2u);

    // With no digit after -target the index becomes 0, not the record's default -1, and the path
    // stays an input.
    const ParseRun none = parseArgs({"-target", "/p/a.NEF", "/p/b.NEF"});
    ASSERT_EQ(none.status, 0);
    EXPECT_EQ(none.ctx.targetIndex, 0);
    EXPECT_EQ(none.ctx.inputPaths.size(), 2u);

    // A file name that begins with a digit is taken as the index; with it gone from the inputs the
    // index lies past them, and the warning tells that the merge goes on without that file's index.
    const ParseRun eaten = parseArgs({"-target", "1.NEF", "/p/2.NEF"});
    ASSERT_EQ(eaten.status, 0);
    EXPECT_EQ(eaten.ctx.targetIndex, 1);
    ASSERT_EQ(eaten.ctx.inputPaths.size(), 1u);
    EXPECT_EQ(eaten.ctx.inputPaths[0].str(), "/p/2.NEF");
    EXPECT_EQ(eaten.err, "*** -target 1 is past the last input image (1 input image(s), numbered from 0); the first input sets the target exposure\n");
    const ParseRun eatenOfThree = parseArgs({"-target", "1.NEF", "/p/2.NEF", "/p/3.NEF"});
    ASSERT_EQ(eatenOfThree.status, 0);
    EXPECT_EQ(eatenOfThree.ctx.targetIndex, 1);
    ASSERT_EQ(eatenOfThree.ctx.inputPaths.size(), 2u);
    EXPECT_EQ(eatenOfThree.ctx.inputPaths[0].str(), "/p/2.NEF");

    // "-1" does not start with a digit, so -target leaves it and the parser then rejects it as an
    // unknown option.
    const ParseRun negative = parseArgs({"-target", "-1", "/p/a.NEF"});
    EXPECT_EQ(negative.status, 1);
    EXPECT_EQ(negative.err, "*** Unknown option \"-1\"\n");
}

// An index past the last input falls back to the first input, with a warning: silently, the merge
// to the first frame's level and alignment would pass for the one asked for. The count is that of
// the inputs after wildcard expansion, dark frames not counted.
TEST(OptionValues, TargetPastTheLastInputWarnsAndFallsBack)
{
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Warnings and the dark-frame count go to err while status stays 0. Index 1 with two inputs
    // and index 0 with one are in range and silent, and -target followed by a path keeps index 0
    // with no warning.
    const Row rows[] = {
        {{"-target", "2", "/p/a.NEF", "/p/b.NEF"}, 0,
         "*** -target 2 is past the last input image (2 input image(s), numbered from 0); the first input sets the target exposure\n"},
        {{"-target", "7", "/p/a.NEF", "/p/b.NEF", "/p/c.NEF", "/p/d.NEF", "/p/e.NEF"}, 0,
         "*** -target 7 is past the last input image (5 input image(s), numbered from 0); the first input sets the target exposure\n"},
        {{"-target", "1", "/p/a.NEF", "-dark", "/p/d1.NEF", "/p/d2.NEF"}, 0,
         "Found 2 dark frame(s) and 1 input image(s)\n"
         "*** -target 1 is past the last input image (1 input image(s), numbered from 0); the first input sets the target exposure\n"},
        {{"-target", "1", "/p/a.NEF", "/p/b.NEF"}, 0, ""},
        {{"-target", "0", "/p/a.NEF"}, 0, ""},
        {{"-target", "/p/a.NEF"}, 0, ""},
        {{"/p/a.NEF", "/p/b.NEF"}, 0, ""},
    };
    for (const Row& row : rows) {
        const ParseRun r = parseArgs(row.args);
        // args[1] labels the row; every row has at least two arguments.
        EXPECT_EQ(r.status, row.status) << row.args[1];
        EXPECT_EQ(r.err, row.err) << row.args[1];
    }
}

TEST(OptionValues, RepeatedOptionTakesTheLastValue)
{
    // The later blend switch replaces the earlier one, and the later -out replaces the first, with
    // ".DNG" added.
    const ParseRun r = parseArgs({"-median", "-max", "-out", "/o/a", "-out", "/o/b", "/p/a.dng"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.ctx.blendMode, 2);
    EXPECT_EQ(r.ctx.outputPath.str(), "/o/b.DNG");
}

TEST(OptionValues, OptionalTextValueMayBeginWithADash)
{
    // -out accepts a dash-led value, unlike the text options in NoDashValues; the relative name is
    // joined to the current folder and gains ".DNG".
    const ParseRun r = parseArgs({"-out", "-weird", "/p/a.dng"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.ctx.outputPath.str(), (std::filesystem::current_path() / "-weird.DNG").string());
}

} // namespace
