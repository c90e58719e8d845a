/*
 * Tests what argument parsing settles once every argument has been read. It covers combinations
 * rejected with status 1 and an exact message, and the settings that one option forces on others:
 * blend mode, deghost, highlight mask, pixel-shift alignment, demosaiced processing and input
 * order. Each test passes an argument list to parseArgs and checks the returned status, error text
 * and ZaffrelCtx.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_helper.h"

namespace {

// Appends one input after the caller's arguments, so a row's own paths come before it. For
// example, a row naming three more paths gives four inputs in all.
std::vector<std::string> withInput(std::vector<std::string> args)
{
    args.push_back("/p/a.dng");
    return args;
}

TEST(EndOfParsing, CombinationChecks)
{
    // One parse: its arguments, the status it should end with and its exact error text, which is
    // "" for success.
    struct Row {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    // Frame counts in the messages include the input that withInput adds. "-pixelshift" alone
    // counts 1, four more paths count 5, and "-alignMethod 4" with two paths counts 3.
    const std::vector<Row> rows = {
        {{"-skipUnrepaired"}, 1, "*** -skipUnrepaired requires -irpdaf\n"},
        {{"-skipUnrepaired", "-irpdaf"}, 0, ""},
        {{"-medianInMemory"}, 1, "*** -medianInMemory requires -median\n"},
        {{"-median", "-medianInMemory"}, 0, ""},
        {{"-median", "-medianInMemory", "-align"}, 1, "*** -medianInMemory is not supported with -align\n"},
        {{"-median", "-alignRotate"}, 1, "*** -alignRotate is not supported with -median\n"},
        {{"-median", "-align"}, 0, ""},
        {{"-updateAlignmentTarget"}, 1, "*** -updateAlignmentTarget requires -align\n"},
        {{"-updateAlignmentTarget", "-pixelshift", "/p/b.dng", "/p/c.dng", "/p/d.dng"}, 0, ""},
        {{"-updateAlignmentTarget", "-alignMethod", "2"}, 0, ""},
        {{"-pixelshift", "-median", "-medianInMemory", "-align", "/p/b.dng", "/p/c.dng", "/p/d.dng"}, 0, ""},
        // The fixed offsets of a pixel-shift sequence place 4, 8, 16 or 32 frames; any other count
        // failed only in the merge, as "Unknown error" (status 100).
        {{"-pixelshift"}, 1, "*** -pixelshift takes a sequence of 4, 8, 16 or 32 frames (1 given)\n"},
        {{"-pixelshift", "/p/b.dng", "/p/c.dng", "/p/d.dng", "/p/e.dng"}, 1,
         "*** -pixelshift takes a sequence of 4, 8, 16 or 32 frames (5 given)\n"},
        {{"-alignMethod", "4", "/p/b.dng", "/p/c.dng"}, 1,
         "*** -alignMethod 4 places the frames at the offsets of a pixel-shift sequence of 4, 8, 16 or 32 frames (3 "
         "given); choose another -alignMethod\n"},
        {{"-alignMethod", "4", "/p/b.dng", "/p/c.dng", "/p/d.dng"}, 0, ""},
        {{"-alignMethod", "3", "/p/b.dng", "/p/c.dng"}, 0, ""},
    };
    for (const Row& row : rows) {
        const ParseRun r = parseArgs(withInput(row.args));
        // Several rows share their first argument, so the first argument and the argument count
        // together tell which row failed.
        EXPECT_EQ(r.status, row.status) << row.args[0] << " " << row.args.size();
        EXPECT_EQ(r.err, row.message) << row.args[0] << " " << row.args.size();
    }
}

TEST(EndOfParsing, BlendModesOtherThanAverage)
{
    // A blend other than the average turns deghost off even when it is asked for. With the
    // maximum, exposure method 4 comes back as 1.
    const ParseRun max = parseArgs(withInput({"-exposureMethod", "4", "-max", "-deghost"}));
    ASSERT_EQ(max.status, 0);
    EXPECT_EQ(max.ctx.exposureMethod, 1);
    EXPECT_FALSE(max.ctx.deghost);
    // The highlight mask stays on: a bracket's clipped samples hold no level to compare.
    EXPECT_TRUE(max.ctx.avoidClippedHighlights);

    const ParseRun median = parseArgs(withInput({"-exposureMethod", "4", "-median", "-deghost"}));
    ASSERT_EQ(median.status, 0);
    // The median keeps exposure method 4, unlike the maximum above.
    EXPECT_EQ(median.ctx.exposureMethod, 4);
    EXPECT_FALSE(median.ctx.deghost);
    EXPECT_TRUE(median.ctx.avoidClippedHighlights);
    // Here the median's highlight mask is off, where the median above has it on.
    const ParseRun fullRange = parseArgs(withInput({"-median", "-range", "full"}));
    ASSERT_EQ(fullRange.status, 0);
    EXPECT_FALSE(fullRange.ctx.avoidClippedHighlights);

    const ParseRun average = parseArgs(withInput({"-deghost"}));
    ASSERT_EQ(average.status, 0);
    EXPECT_TRUE(average.ctx.deghost);
    EXPECT_TRUE(average.ctx.avoidClippedHighlights);
}

TEST(EndOfParsing, PixelShiftSettings)
{
    // No withInput here; the four NEF paths are the whole sequence. Pixel shift overrides several
    // given options: -remosaic ends off, -resizeMethod 3 becomes 1 and -target 2 becomes 0. It
    // also keeps raw rather than demosaiced processing.
    const ParseRun r = parseArgs({"-pixelshift", "-median", "-remosaic", "-resizeMethod", "3", "-target", "2",
                                  "/p/a.NEF", "/p/b.NEF", "/p/c.NEF", "/p/d.NEF"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ZaffrelCtx& c = r.ctx;
    EXPECT_FALSE(c.demosaicedProcessing);
    EXPECT_TRUE(c.linearOutput);
    EXPECT_FALSE(c.remosaicOutput);
    EXPECT_FALSE(c.avoidClippedHighlights);
    EXPECT_EQ(c.resizeMethod, 1);
    EXPECT_EQ(c.alignmentMethod, 4);
    EXPECT_EQ(c.targetIndex, 0);
    EXPECT_EQ(c.blendMode, 4);
    EXPECT_TRUE(c.deghost);
    EXPECT_EQ(c.superResolution, 1);
    EXPECT_EQ(c.droppedTopLevels, 4);
    EXPECT_FALSE(c.updateAlignmentTarget);

    // Adding -align changes the pixel-shift settings. The alignment method is 1 instead of 4, 6
    // top levels are dropped instead of 4, and the alignment target is updated.
    const ParseRun aligned = parseArgs({"-pixelshift", "-align", "/p/a.NEF", "/p/b.NEF", "/p/c.NEF", "/p/d.NEF"});
    ASSERT_EQ(aligned.status, 0);
    const ZaffrelCtx& a = aligned.ctx;
    EXPECT_EQ(a.droppedTopLevels, 6);
    EXPECT_EQ(a.overlapFraction, 0.99f);
    EXPECT_TRUE(a.blurPyramid);
    EXPECT_TRUE(a.updateAlignmentTarget);
    EXPECT_EQ(a.alignmentMethod, 1);
    EXPECT_FALSE(a.demosaicedProcessing);
    EXPECT_FALSE(a.deghost);  // the blend mode was already the average
}

TEST(EndOfParsing, PixelShiftSuperResolutionByInputCount)
{
    // 15 and 17 lie between the allowed sequence lengths, so they must fail. Only 16 and 32 frames
    // double the resolution; 4 and 8 keep it at 1.
    for (int n : {4, 8, 15, 16, 17, 32}) {
        std::vector<std::string> args{"-pixelshift"};
        for (int i = 0; i < n; ++i) args.push_back("/p/f" + std::to_string(i) + ".NEF");
        const ParseRun r = parseArgs(args);
        // No sequence has 15 or 17 frames.
        ASSERT_EQ(r.status, n == 15 || n == 17 ? 1 : 0) << n;
        // superResolution is checked only for counts that parsed.
        if (r.status == 0) {
            EXPECT_EQ(r.ctx.superResolution, (n == 16 || n == 32) ? 2 : 1) << n;
        }
    }
}

TEST(EndOfParsing, PixelShiftInputsInNaturalOrderAfterTheDefaultName)
{
    // The inputs are sorted by their numbers, so IMG_9 comes before IMG_10 and IMG_100. The output
    // name still comes from IMG_10, the first path as typed, so it is taken before the sort.
    const ParseRun r = parseArgs({"-pixelshift", "/p/IMG_10.NEF", "/p/IMG_9.NEF", "/p/IMG_100.NEF", "/p/IMG_1.NEF"});
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> paths, names;
    for (const SdkString& s : r.ctx.inputPaths) paths.push_back(s.str());
    for (const SdkString& s : r.ctx.inputNames) names.push_back(s.str());
    const std::vector<std::string> expected{"/p/IMG_1.NEF", "/p/IMG_9.NEF", "/p/IMG_10.NEF", "/p/IMG_100.NEF"};
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(r.ctx.outputPath.str(), "/p/IMG_10-zaffreled.DNG");

    // Without pixel shift the order is kept.
    const ParseRun plain = parseArgs({"/p/IMG_10.NEF", "/p/IMG_9.NEF"});
    // Only index 0 is checked; it stays the first path as typed.
    EXPECT_EQ(plain.ctx.inputPaths[0].str(), "/p/IMG_10.NEF");
}

TEST(EndOfParsing, EditingImpliesDemosaicedProcessing)
{
    struct Row {
        std::vector<std::string> args;
        bool demosaiced;
        bool linear;
        bool remosaic;
    };
    // Each row gives the expected demosaiced, linear and remosaic flags. -edit, -import and
    // -export each turn on demosaiced processing with remosaiced output. -demosaic or -super gives
    // linear output instead. Pixel shift keeps raw processing even with -edit or -export.
    const std::vector<Row> rows = {
        {{"-edit", "app"}, true, false, true},
        {{"-import", "in.tif"}, true, false, true},
        {{"-export", "out.tif"}, true, false, true},
        {{"-edit", "app", "-demosaic"}, true, true, false},
        // A pixel-shift merge is full colour already: demosaiced frames would replace its samples.
        {{"-pixelshift", "-edit", "app", "/p/b.dng", "/p/c.dng", "/p/d.dng"}, false, true, false},
        {{"-pixelshift", "-export", "out.tif", "/p/b.dng", "/p/c.dng", "/p/d.dng"}, false, true, false},
        {{"-super", "-export", "out.tif"}, true, true, false},
    };
    for (const Row& row : rows) {
        const ParseRun r = parseArgs(withInput(row.args));
        // ASSERT stops the whole test at the first row that fails to parse.
        ASSERT_EQ(r.status, 0) << row.args[0];
        EXPECT_EQ(r.ctx.demosaicedProcessing, row.demosaiced) << row.args[0] << row.args.size();
        EXPECT_EQ(r.ctx.linearOutput, row.linear) << row.args[0] << row.args.size();
        EXPECT_EQ(r.ctx.remosaicOutput, row.remosaic) << row.args[0] << row.args.size();
    }
}

} // namespace
