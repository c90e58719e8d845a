/*
 * Drives the option parser through parseArgs and checks the ZaffrelCtx it fills, its status and
 * its error text. A table of keyword rows gives, for each option, its accepted names, options that
 * must come before it, its values and a predicate on the result. The first test builds an argument
 * list from every row and spelling and expects success and the predicate. The second checks that
 * an input alone satisfies none of those predicates. The rest cover help and version, the global
 * verbose flag and the wording of unknown-option and no-input errors. Status 0 means parsed, 1 an
 * error, and -1 a stop after help or version.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parse_helper.h"
#include "sdk/core/flags.h"

namespace {

// An absolute path on every system: the converter's path is kept as it is.
#ifdef _WIN32
const std::string kConverter = "C:\\opt\\conv";
#else
const std::string kConverter = "/opt/conv";
#endif

// One option under test: every name in keywords must give the same result, judged by its effect on
// the parsed context.
struct KeywordRow {
    // Names without dashes; the test adds one or two dashes and changes the case itself.
    std::vector<std::string> keywords;
    std::vector<std::string> before;  // options the keyword needs to pass the final checks
    // Arguments typed right after the keyword, in order; -wb takes two, switches take none.
    std::vector<std::string> values;
    // True when the option left its mark on the context; DefaultsStayWithoutOptions requires it to
    // be false for a record built from an input alone.
    std::function<bool(const ZaffrelCtx&)> effect;
    std::vector<std::string> moreInputs = {}; // inputs after a.dng the keyword needs (a sequence)
};

// Built once on first call as a function-local static, so all tests share one table and the
// returned reference stays valid.
const std::vector<KeywordRow>& keywordRows()
{
    // Some rows check more than the named field. An output path gains ".DNG", so "/x/result"
    // becomes "/x/result.DNG". -range shadows sets shadowLimitA to 0.05, and -deghostNoiseScale
    // sets both noise scales. -align, -deghost and the demosaic switches also turn on demosaiced
    // processing and linear output. -pixelshift is given three more inputs, so four frames follow
    // it.
    static const std::vector<KeywordRow> rows = {
        {{"out", "o", "output"}, {}, {"/x/result"}, [](auto& c) { return c.outputPath.str() == "/x/result.DNG"; }},
        {{"progress"}, {}, {"/x/p.txt"}, [](auto& c) { return c.progressPath.str() == "/x/p.txt"; }},
        {{"testrotation", "testrotate"}, {}, {}, [](auto& c) { return c.testRotation; }},
        {{"testalignment", "testalign"}, {}, {}, [](auto& c) { return c.testAlignment; }},
        {{"clearops", "clearopcodes", "rmprof"}, {}, {}, [](auto& c) { return c.clearOpcodes; }},
        {{"testscale"}, {}, {}, [](auto& c) { return c.blendMode == kBlendAverage && !c.rescale; }},
        {{"lossy"}, {}, {}, [](auto& c) { return c.lossyJxl; }},
        {{"irpdaf"}, {}, {}, [](auto& c) { return c.irPdafRepair; }},
        {{"skipUnrepaired"}, {"-irpdaf"}, {}, [](auto& c) { return c.skipUnrepaired; }},
        {{"irpdafsim"}, {}, {}, [](auto& c) { return c.irPdafSimulate; }},
        {{"jxl_effort", "jxlEffort"}, {}, {"3"}, [](auto& c) { return c.jxlEffort == 3; }},
        {{"jxl_distance", "jxlDistance"}, {}, {"1.5"}, [](auto& c) { return c.jxlDistance == 1.5f; }},
        {{"flatfield"}, {}, {"/x/ff.dng"}, [](auto& c) { return c.flatField && c.flatFieldPath.str() == "/x/ff.dng"; }},
        {{"dngconverter"}, {}, {kConverter}, [](auto& c) { return c.converterPath.str() == kConverter; }},
        {{"range"}, {}, {"shadows"}, [](auto& c) { return c.shadowLimitA == 0.05f; }},
        {{"target"}, {}, {"0"}, [](auto& c) { return c.targetIndex == 0; }},
        {{"exposureMethod", "expMethod"}, {}, {"5"}, [](auto& c) { return c.exposureMethod == 5; }},
        {{"deghostDistFn"}, {}, {"1"}, [](auto& c) { return c.deghostDistFn == 1; }},
        {{"deghostShrinkFactor"}, {}, {"100"}, [](auto& c) { return c.deghostShrinkFactor == 100; }},
        {{"posterize"}, {}, {"0.5"}, [](auto& c) { return c.posterizeStep == 0.5f; }},
        {{"deghostNoiseScale"}, {}, {"3"},
         [](auto& c) { return c.deghostNoiseScale == 3.0f && c.pixelShiftNoiseScale == 3.0f; }},
        {{"slices"}, {}, {"7"}, [](auto& c) { return c.slicesPerThread == 7; }},
        {{"maxthreads", "threads"}, {}, {"5"}, [](auto& c) { return c.threads == 5; }},
        {{"alignmentMethod", "alignMethod"}, {}, {"2"},
         [](auto& c) { return c.alignmentMethod == 2 && c.align && !c.linearOutput; }},
        {{"demosaicMethod"}, {}, {"1"}, [](auto& c) { return c.demosaicMethod == 1; }},
        {{"resizeMethod"}, {}, {"4"}, [](auto& c) { return c.resizeMethod == 4; }},
        {{"align"}, {}, {}, [](auto& c) { return c.align && c.demosaicedProcessing && c.linearOutput && !c.alignRotation; }},
        {{"updateAlignmentTarget"}, {"-align"}, {}, [](auto& c) { return c.updateAlignmentTarget; }},
        {{"alignRotate", "rotate", "alignRotation"}, {}, {},
         [](auto& c) { return c.align && c.alignRotation && c.demosaicedProcessing && c.linearOutput; }},
        {{"median"}, {}, {}, [](auto& c) { return c.blendMode == kBlendMedian && c.medianToScratch; }},
        {{"medianInMemory"}, {"-median"}, {}, [](auto& c) { return c.blendMode == kBlendMedian && !c.medianToScratch; }},
        {{"max", "maximum"}, {}, {}, [](auto& c) { return c.blendMode == kBlendMaximum; }},
        {{"min", "minimum"}, {}, {}, [](auto& c) { return c.blendMode == kBlendMinimum; }},
        {{"demosaicOut", "demosaic"}, {}, {},
         [](auto& c) { return c.demosaicedProcessing && c.linearOutput && !c.remosaicOutput; }},
        {{"remosaicOut", "remosaic"}, {}, {},
         [](auto& c) { return c.demosaicedProcessing && c.linearOutput && c.remosaicOutput; }},
        {{"float", "float16"}, {}, {}, [](auto& c) { return c.floatBits == 16; }},
        {{"float24"}, {}, {}, [](auto& c) { return c.floatBits == 24; }},
        {{"float32"}, {}, {}, [](auto& c) { return c.floatBits == 32; }},
        {{"updateEXIF", "exif"}, {}, {}, [](auto& c) { return c.updateExif; }},
        {{"rescale", "ettr"}, {}, {}, [](auto& c) { return c.rescale; }},
        {{"clip", "clipPercent"}, {}, {"0.1"}, [](auto& c) { return c.clipPercent == 0.1f; }},
        {{"disableFastShrink"}, {}, {}, [](auto& c) { return !c.fastShrink; }},
        {{"saveMask", "save"}, {}, {"blend"}, [](auto& c) { return c.saveMaskPattern.str() == "blend"; }},
        {{"import"}, {}, {"/x/in.tif"}, [](auto& c) { return c.importPath.str() == "/x/in.tif"; }},
        {{"export"}, {}, {"/x/out.tif"}, [](auto& c) { return c.exportPath.str() == "/x/out.tif"; }},
        {{"edit"}, {}, {"editor"}, [](auto& c) { return c.editApplication.str() == "editor"; }},
        {{"wb", "whiteBalance"}, {}, {"5500", "+10"}, [](auto& c) { return c.wbTemperature == 5500.0f && c.wbTint == 10.0f; }},
        {{"exposure", "exposureCompensation", "exp"}, {}, {"-0.5"},
         [](auto& c) { return c.exposureCompensation == -0.5f; }},
        {{"orientation"}, {}, {"6"}, [](auto& c) { return c.orientation == 6; }},
        {{"testMask", "test"}, {}, {"*"}, [](auto& c) { return c.testMaskPattern.str() == "*"; }},
        {{"testMaxDiffPct"}, {}, {"0.25"}, [](auto& c) { return c.testMaxDiffPct == 0.25f; }},
        {{"testMaxDiff1PctPixels"}, {}, {"1.5"}, [](auto& c) { return c.testMaxDiff1PctPixels == 1.5f; }},
        {{"deghost"}, {}, {}, [](auto& c) { return c.deghost && c.demosaicedProcessing && c.linearOutput; }},
        {{"pixelshift"}, {}, {}, [](auto& c) { return c.pixelShift; }, {"/photos/b.dng", "/photos/c.dng", "/photos/d.dng"}},
        {{"testall"}, {}, {}, [](auto& c) { return c.testAll; }},
        {{"timing"}, {}, {}, [](auto& c) { return c.timing; }},
        {{"uncompressed"}, {}, {}, [](auto& c) { return c.uncompressed; }},
        {{"super"}, {}, {}, [](auto& c) { return c.superResolution == 2 && c.linearOutput; }},
    };
    return rows;
}

// ASCII-only case change: bytes outside a-z pass unchanged, so digits and underscores in names
// such as jxl_effort survive.
std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}
// Mirror of upper; for an all-lowercase keyword it returns the same text, so that spelling simply
// runs twice.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

TEST(OptionKeywords, EveryKeywordInEverySpelling)
{
    for (const KeywordRow& row : keywordRows()) {
        for (const std::string& keyword : row.keywords) {
            // Four spellings per name: one dash, two dashes, all upper and all lower, e.g.
            // "-JXL_EFFORT" for jxl_effort. The parser must match keywords regardless of case and
            // accept a double dash.
            for (const std::string& typed : {"-" + keyword, "--" + keyword, "-" + upper(keyword), "-" + lower(keyword)}) {
                // Prerequisite options go first, e.g. -irpdaf before -skipUnrepaired, so the final
                // checks that need them pass.
                std::vector<std::string> args = row.before;
                args.push_back(typed);
                args.insert(args.end(), row.values.begin(), row.values.end());
                // The input follows the values, so a keyword that reads too many or too few
                // arguments shifts this path and the input count below fails.
                args.push_back("/photos/a.dng");
                args.insert(args.end(), row.moreInputs.begin(), row.moreInputs.end());
                const ParseRun r = parseArgs(args);
                EXPECT_EQ(r.status, 0) << typed << ": " << r.err;
                EXPECT_TRUE(row.effect(r.ctx)) << typed;
                // One input plus the row's extra inputs shows that no value was read as an input
                // and no input was swallowed as a value.
                EXPECT_EQ(r.ctx.inputPaths.size(), 1u + row.moreInputs.size()) << typed;
            }
        }
    }
}

// With only an input, each row's effect must be false, which shows the defaults differ from what
// every keyword sets.
TEST(OptionKeywords, DefaultsStayWithoutOptions)
{
    const ParseRun r = parseArgs({"/photos/a.dng"});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const KeywordRow& row : keywordRows()) {
        // testscale is exempt from this rule.
        if (row.keywords[0] == "testscale") continue;
        EXPECT_FALSE(row.effect(r.ctx)) << row.keywords[0];
    }
}

TEST(OptionKeywords, HelpAndVersionStopAtOnce)
{
    const std::string banner = "Zaffrel Version 0.8.0\n";
    for (const char* kw : {"-h", "--help", "-HELP"}) {
        // -threads 3 before the help keyword is still applied, while -bogus after it is never
        // read. Help ends parsing at once with status -1 instead of the error status 1.
        const ParseRun r = parseArgs({"-threads", "3", kw, "-bogus"});
        EXPECT_EQ(r.status, -1) << kw;
        EXPECT_EQ(r.ctx.threads, 3);
        // rfind with position 0 can only match at the start, so this is a starts-with check on the
        // usage header.
        EXPECT_EQ(r.err.rfind(banner + "\nUsage:  zaffrel <options> input0 input1 [-dark] <dark1> <dark2>...\n", 0), 0u);
        EXPECT_NE(r.err.find("typical value in the range of 0.1% or 0.01%."), std::string::npos);
        // The help text must end with ")" and a blank line.
        EXPECT_EQ(r.err.substr(r.err.size() - 3), ")\n\n");
    }
    for (const char* kw : {"-v", "--version", "-V"}) {
        const ParseRun r = parseArgs({kw, "-bogus"});
        EXPECT_EQ(r.status, -1) << kw;
        // Version gives the banner alone, with no usage text.
        EXPECT_EQ(r.err, banner);
    }
    // An earlier bad option ends the run before -h is read.
    const ParseRun bad = parseArgs({"-bogus", "-h"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "*** Unknown option \"-bogus\"\n");
}

TEST(OptionKeywords, VerboseSwitchesTheLayerFlag)
{
    // gVerbose is global state outside the context, so it is cleared before and after the parse to
    // keep other tests independent of run order.
    gVerbose = false;
    // A double dash and upper case both reach the verbose switch.
    const ParseRun r = parseArgs({"--VERBOSE", "/photos/a.dng"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(gVerbose);
    gVerbose = false;
}

// Arguments used exactly as given, with no input appended, and the whole expected error text.
struct MessageRow {
    std::vector<std::string> args;
    std::string message;
};

TEST(OptionKeywords, UnknownAndMissingInputMessages)
{
    // A leading double dash counts as one dash, so "--" is reported as "-" and "---out" as
    // "--out", which is no known option. -dark before any input gets a hint on where it goes.
    // -align, -out, -progress, -flatfield and -target with nothing usable after them give no value
    // error; parsing ends with no input. "-target 1.NEF" ends the same way, because 1.NEF is taken
    // as the index.
    const std::vector<MessageRow> rows = {
        {{"-bogus", "a"}, "*** Unknown option \"-bogus\"\n"},
        {{"-", "a"}, "*** Unknown option \"-\"\n"},
        {{"--", "a"}, "*** Unknown option \"-\"\n"},
        {{"-dark", "d1"},
         "*** Unknown option \"-dark\"\n    -dark goes after the input files: zaffrel <options> input0 input1 -dark "
         "dark1 dark2...\n"},
        {{"---out", "a"}, "*** Unknown option \"--out\"\n"},
        {{"-align"}, "*** No input files specified\n"},
        {{"-out"}, "*** No input files specified\n"},
        {{"-progress"}, "*** No input files specified\n"},
        {{"-flatfield"}, "*** No input files specified\n"},
        {{"-target"}, "*** No input files specified\n"},
        {{"-target", "1.NEF"}, "*** No input files specified\n"},
        // A trailing "-dark" asked for a subtraction that would silently not happen.
        {{"a", "b", "-dark"}, "*** No dark frames follow \"-dark\"\n"},
        {{"a", "-dark", "-dark"}, "*** No dark frames follow \"-dark\"\n"},
    };
    for (const MessageRow& row : rows) {
        const ParseRun r = parseArgs(row.args);
        EXPECT_EQ(r.status, 1) << row.args[0];
        EXPECT_EQ(r.err, row.message) << row.args[0];
    }
    // A -flatfield with nothing after it must neither turn flat-field correction on nor leave a
    // path behind.
    const ParseRun ff = parseArgs({"-flatfield"});
    EXPECT_FALSE(ff.ctx.flatField);
    EXPECT_TRUE(ff.ctx.flatFieldPath.IsEmpty());
}

} // namespace
