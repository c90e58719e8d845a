/*
 * Checks the option record ZaffrelCtx apart from parsing. It covers the default of each field
 * listed below in a freshly built record and the thread count derived from the hardware thread
 * count. It also checks that copy assignment gives a record whose path list, paths and switches
 * can change without touching the source.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "app/ZaffrelCtx.h"

namespace {

// One default check. Numbers, switches and enum-like fields are all widened to double so one table
// and one EXPECT_EQ cover them; field names the row in failure output.
struct NumericDefault {
    const char* field;
    double actual;
    double expected;
};

TEST(OptionRecord, NumericAndSwitchDefaults)
{
    const ZaffrelCtx d;
    // Float defaults are compared with double(0.01f) and the like, not 0.01, because a widened
    // float keeps its float rounding. 0.01f becomes about 0.0099999998, which equals double(0.01f)
    // but not 0.01.
    const std::vector<NumericDefault> table = {
        {"targetIndex", double(d.targetIndex), -1},
        {"slicesPerThread", double(d.slicesPerThread), 1},
        {"blendMode", double(d.blendMode), 4},
        {"medianToScratch", double(d.medianToScratch), 1},
        {"floatBits", double(d.floatBits), 0},
        {"demosaicedProcessing", double(d.demosaicedProcessing), 0},
        {"linearOutput", double(d.linearOutput), 0},
        {"remosaicOutput", double(d.remosaicOutput), 0},
        {"updateExif", double(d.updateExif), 0},
        {"rescale", double(d.rescale), 0},
        {"clearOpcodes", double(d.clearOpcodes), 0},
        {"lossyJxl", double(d.lossyJxl), 0},
        {"jxlDistance", double(d.jxlDistance), double(0.01f)},
        {"jxlEffort", double(d.jxlEffort), 7},
        {"clipPercent", double(d.clipPercent), 0},
        {"uncompressed", double(d.uncompressed), 0},
        {"irPdafRepair", double(d.irPdafRepair), 0},
        {"skipUnrepaired", double(d.skipUnrepaired), 0},
        {"irPdafSimulate", double(d.irPdafSimulate), 0},
        {"testRotation", double(d.testRotation), 0},
        {"testAlignment", double(d.testAlignment), 0},
        {"testAll", double(d.testAll), 0},
        {"timing", double(d.timing), 0},
        {"wbTemperature", double(d.wbTemperature), 0},
        {"wbTint", double(d.wbTint), 0},
        {"exposureCompensation", double(d.exposureCompensation), 0},
        {"orientation", double(d.orientation), 0},
        {"testMaxDiffPct", double(d.testMaxDiffPct), 0},
        {"testMaxDiff1PctPixels", double(d.testMaxDiff1PctPixels), 0},
        {"flatField", double(d.flatField), 0},
        {"avoidClippedHighlights", double(d.avoidClippedHighlights), 1},
        {"highlightAllChannels", double(d.highlightAllChannels), 1},
        {"highlightFraction", double(d.highlightFraction), double(0.99f)},
        {"shadowLimitA", double(d.shadowLimitA), 1.0},
        {"deghost", double(d.deghost), 0},
        {"deghostShrinkFactor", double(d.deghostShrinkFactor), 4},
        {"deghostNoiseScale", double(d.deghostNoiseScale), 2.0},
        {"pixelShiftNoiseScale", double(d.pixelShiftNoiseScale), double(0.05f)},
        {"pixelShiftNoiseFloor", double(d.pixelShiftNoiseFloor), double(0.0005f)},
        {"deghostPreBlur", double(d.deghostPreBlur), 1},
        {"deghostBlurDelta", double(d.deghostBlurDelta), 1},
        {"posterizeStep", double(d.posterizeStep), double(0.01f)},
        {"deghostBlurMask", double(d.deghostBlurMask), 1},
        {"fastShrink", double(d.fastShrink), 1},
        {"deghostDistFn", double(d.deghostDistFn), 3},
        {"exposureMethod", double(d.exposureMethod), 4},
        {"exposureBlockLog2", double(d.exposureBlockLog2), 6},
        {"robustRounds", double(d.robustRounds), 5},
        {"robustK", double(d.robustK), 2.5},
        {"align", double(d.align), 0},
        {"tiledMtb", double(d.tiledMtb), 1},
        {"alignRotation", double(d.alignRotation), 0},
        {"halfStepRefinement", double(d.halfStepRefinement), 1},
        {"blurPyramid", double(d.blurPyramid), 0},
        {"updateAlignmentTarget", double(d.updateAlignmentTarget), 0},
        {"alignTraceLevel", double(d.alignTraceLevel), 0},
        {"maxTilesPerSide", double(d.maxTilesPerSide), 16},
        {"minTileSize", double(d.minTileSize), 4},
        {"mtbNoiseThreshold", double(d.mtbNoiseThreshold), 63},
        {"droppedTopLevels", double(d.droppedTopLevels), 4},
        {"overlapFraction", double(d.overlapFraction), double(0.9f)},
        {"alignmentMethod", double(d.alignmentMethod), 3},
        {"demosaicMethod", double(d.demosaicMethod), 7},
        {"resizeMethod", double(d.resizeMethod), 3},
        {"pixelShift", double(d.pixelShift), 0},
        {"superResolution", double(d.superResolution), 1},
    };
    // EXPECT_EQ does not stop the test, so every row is reported even after a failure.
    for (const NumericDefault& row : table) EXPECT_EQ(row.actual, row.expected) << row.field;

    // The converter's usual place exists only on Windows; elsewhere nothing runs by default.
#ifdef _WIN32
    EXPECT_EQ(d.converterPath.str(), "C:\\Program Files\\Adobe\\Adobe DNG Converter\\Adobe DNG Converter.exe");
#else
    EXPECT_EQ(d.converterPath.str(), "");
#endif
    // The default 0 is a value -memoryLimit itself refuses, so it marks a record where no limit
    // was given.
    EXPECT_EQ(d.memoryLimitMiB, 0);
    // Each of the eight text fields starts empty.
    for (const SdkString* s : {&d.outputPath, &d.progressPath, &d.saveMaskPattern, &d.testMaskPattern,
                               &d.importPath, &d.exportPath, &d.editApplication, &d.flatFieldPath})
        EXPECT_TRUE(s->IsEmpty());
    EXPECT_TRUE(d.inputPaths.empty());
    EXPECT_TRUE(d.inputNames.empty());
    EXPECT_TRUE(d.darkPaths.empty());
    // Tied to defaultThreadCount of this machine's own hardware count, so the check holds on any
    // host.
    EXPECT_EQ(d.threads, defaultThreadCount(std::thread::hardware_concurrency()));
}

TEST(OptionRecord, DefaultThreadCountFromHardwareThreads)
{
    // The pairs fit half the hardware count rounded down with a floor of 1 (25 gives 12, 3 gives
    // 1). A count of 0, which std::thread::hardware_concurrency returns when it cannot tell, gives
    // 16.
    const std::vector<std::pair<unsigned, int32>> table = {{0, 16}, {1, 1}, {2, 1}, {3, 1}, {24, 12}, {25, 12}};
    for (const auto& [hardware, expected] : table) EXPECT_EQ(defaultThreadCount(hardware), expected) << hardware;
}

TEST(OptionRecord, CopyIsIndependent)
{
    ZaffrelCtx original;
    original.inputPaths.push_back(SdkString("/a.dng"));
    original.outputPath.Set("/out.DNG");
    ZaffrelCtx copy;
    // Assignment into an already built record, so operator= is exercised rather than the copy
    // constructor.
    copy = original;
    // Each change touches a different kind of member: an element of the path list, the list
    // length, a path string and a switch.
    copy.inputPaths[0].Set("/converted.dng");
    copy.inputPaths.push_back(SdkString("/b.dng"));
    copy.outputPath.Append("x");
    copy.demosaicedProcessing = true;
    EXPECT_EQ(original.inputPaths.size(), 1u);
    EXPECT_EQ(original.inputPaths[0].str(), "/a.dng");
    EXPECT_EQ(original.outputPath.str(), "/out.DNG");
    EXPECT_FALSE(original.demosaicedProcessing);
}

} // namespace
