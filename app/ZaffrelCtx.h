#pragma once
// The record of every setting of one run: parsed options, implied values and fixed tuning values.
#include <vector>

#include "sdk/core/string.h"
#include "sdk/core/types.h"

// The numbers the options give the blend modes and methods.
// Blend modes (-minimum, -maximum, -median; averaging by default).
enum : int32 {
    kBlendMinimum = 1,
    kBlendMaximum = 2,
    kBlendMedian = 3,
    kBlendAverage = 4,
};

// Alignment metrics (-alignMethod).
enum : int32 {
    kAlignAbsoluteDifferences = 1,
    kAlignBitmapsOwnMedians = 2,    // median-threshold bitmaps, each tile's median its own
    kAlignBitmapsScaledMedians = 3, // the reference's tile medians scaled by the exposure ratio
    kAlignPixelShiftTable = 4,      // the fixed offsets of a pixel-shift sequence
    kAlignCorrelation = 5,          // normalised sum of squared differences
};

// Demosaic methods (-demosaicMethod).
enum : int32 {
    kDemosaicBilinear = 1,
    kDemosaicByConverter = 2, // the outside converter demosaics; no method of ours
    kDemosaicGreyCopy = 3,
    kDemosaicMHC = 4,
    kDemosaicMHCHybrid = 5,         // bilinear with Malvar-He-Cutler
    kDemosaicMHCHybridSmoothed = 6, // as 5, then edge-directed smoothing
    kDemosaicSafeMHCVNG = 7,        // bilinear with safe Malvar-He-Cutler, then VNG
};

// Exposure matching (-exposureMethod).
enum : int32 {
    kExposureExif = 1,
    kExposureGlobalRatio = 2,
    kExposureMedian = 3,
    kExposureWeightedMedian = 4,
    kExposureRobust = 5,
};

// Distance functions of the deghosting comparison (-deghostDistFn).
enum : int32 {
    kDistanceSquared = 1,
    kDistanceSquaredRoots = 2, // squared difference of square roots
    kDistanceLargest = 3,      // largest absolute difference of the three planes
    kDistanceAbsolute = 4,     // sum of absolute differences
};

// Two-times upscaling (-resizeMethod).
enum : int32 {
    kResizeNearest = 1,
    kResizeBilinear = 2,
    kResizeBicubic = 3,
    kResizeResampler = 4, // the DNG layer's resampler
};

// Default worker count: half the hardware threads, at least 1; 16 when the platform reports none.
int32 defaultThreadCount(unsigned hardwareThreads);

class ZaffrelCtx {
public:
    ZaffrelCtx();
    ZaffrelCtx(const ZaffrelCtx&) = default;
    ZaffrelCtx& operator=(const ZaffrelCtx&) = default;
    virtual ~ZaffrelCtx() = default;

    SdkString converterPath;
    int32 targetIndex = -1;
    int32 threads;
    int32 slicesPerThread = 1;
    int32 blendMode = kBlendAverage;
    bool medianToScratch = true;
    SdkString outputPath;
    SdkString progressPath;
    uint8 floatBits = 0;
    bool demosaicedProcessing = false;
    bool linearOutput = false;
    bool remosaicOutput = false;
    bool updateExif = false;
    bool rescale = false;
    bool clearOpcodes = false;
    bool lossyJxl = false;
    float jxlDistance = 0.01f;
    int32 jxlEffort = 7;
    float clipPercent = 0.0f;
    bool uncompressed = false;
    bool irPdafRepair = false;
    bool skipUnrepaired = false;
    bool irPdafSimulate = false;
    bool testRotation = false;
    bool testAlignment = false;
    bool testAll = false;
    bool timing = false;
    SdkString saveMaskPattern;
    SdkString testMaskPattern;
    SdkString importPath;
    SdkString exportPath;
    SdkString editApplication;
    float wbTemperature = 0.0f;
    float wbTint = 0.0f;
    float exposureCompensation = 0.0f;
    int32 orientation = 0;
    float testMaxDiffPct = 0.0f;
    float testMaxDiff1PctPixels = 0.0f;
    std::vector<SdkString> inputPaths;
    std::vector<SdkString> inputNames;
    std::vector<SdkString> darkPaths;
    SdkString flatFieldPath;
    bool flatField = false;
    bool avoidClippedHighlights = true;
    bool highlightAllChannels = true;
    float highlightFraction = 0.99f;
    float shadowLimitA = 1.0f;
    bool deghost = false;
    int32 deghostShrinkFactor = 4;
    float deghostNoiseScale = 2.0f;
    float pixelShiftNoiseScale = 0.05f;
    float pixelShiftNoiseFloor = 0.0005f;
    bool deghostPreBlur = true;
    bool deghostBlurDelta = true;
    float posterizeStep = 0.01f;
    bool deghostBlurMask = true;
    bool fastShrink = true;
    int32 deghostDistFn = kDistanceLargest;
    int32 exposureMethod = kExposureWeightedMedian;
    int32 exposureBlockLog2 = 6;
    int32 robustRounds = 5;
    float robustK = 2.5f;
    bool align = false;
    bool tiledMtb = true;
    bool alignRotation = false;
    bool halfStepRefinement = true;
    bool blurPyramid = false;
    bool updateAlignmentTarget = false;
    uint8 alignTraceLevel = 0;
    uint8 maxTilesPerSide = 16;
    uint8 minTileSize = 4;
    uint16 mtbNoiseThreshold = 63;
    uint8 droppedTopLevels = 4;
    float overlapFraction = 0.9f;
    int32 alignmentMethod = kAlignBitmapsScaledMedians;
    int32 demosaicMethod = kDemosaicSafeMHCVNG;
    int32 resizeMethod = kResizeBicubic;
    bool pixelShift = false;
    uint8 superResolution = 1;
    // Ceiling on the memory of all images held at one time, in MiB (-memoryLimit); 0 takes
    // three quarters of the physical memory.
    int32 memoryLimitMiB = 0;
};
