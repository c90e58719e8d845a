#pragma once
// The merge object: owns the I/O object, the host, the main pool and the run state.
#include <memory>
#include <vector>

#include "analysis/image_pyramid.h"
#include "app/ExifExposure.h"
#include "app/MultiThreadedHost.h"
#include "app/ThreadPool.h"
#include "app/ZaffrelCtx.h"
#include "imageops/column_runs.h"
#include "sdk/dng.h"
#include "stacking/CachedImage.h"
#include "stacking/merge_noise.h"

class ZaffrelIO;
struct FrameLayout;
namespace alignment {
class TileLayout;
}

class Zaffrel : public ZaffrelCtx {
public:
    explicit Zaffrel(const ZaffrelCtx& parsed);
    ~Zaffrel() override;
    Zaffrel(const Zaffrel&) = delete;
    Zaffrel& operator=(const Zaffrel&) = delete;

    // Runs the merge once; 0 or a DNG error code. Never throws.
    int32 run();
    void allocateMedianStore(uint32 count);

    // The run's stages.
    void processDarkFrame(uint32 darkIndex);
    // Takes the combined dark frame from an input as it is handed over, then demosaics it when the
    // run works on demosaiced images.
    void removeDarkFrame(dng_negative& frame, uint32 inputIndex);
    void mergeSetup();
    void mergeImage(uint32 inputIndex);
    void alignImage(uint32 inputIndex, dng_negative& frame, float exifRatio, const char* name, dng_point& offset,
                    dng_point_real64& fraction, float& angle);
    void applyRotation(dng_negative& frame, const char* name, dng_point offset, const dng_point_real64& fraction,
                       float angle, uint32 inputIndex, dng_image*& image);
    dng_image* buildImageMask(uint32 inputIndex, dng_negative& frame, dng_image* image, float exposureScale,
                              dng_point offset, const char* name);
    // Whether frame i's deghosting mask, on a blend mask of full weight, can be made and added a
    // band of rows at a time: nothing but the average's sums reads it (no range mask of the
    // reference to combine with, no debug image of it).
    bool deghostsInBands(uint32 inputIndex) const;
    void accumulateImage(uint32 inputIndex, dng_negative& frame, dng_image& image, float exifRatio,
                         float exposureScale, float isoRatio, dng_point offset, const dng_image* mask);
    // The frame's blend mask as an image: a mask of full weight is made (filled with 65535)
    // only when a step reads or changes it as an image.
    dng_image& blendMask();
    // Whether the frame's blend mask of full weight can stay unmade through the safe area and the
    // resampling (kept as runs of columns): masks that weigh the colours alike.
    bool keepsMaskAsRuns() const { return fullWeightMaskOf && weighsColoursAlike(); }
    // The weights as an image, made from the sample and the additions held back when it has none.
    dng_image& weights();
    // A frame's blend mask of full weight, never made, as the weights take it: the frame image's
    // bounds and planes, cut to each row's run of fullWeightRuns or not, moved by the frame's
    // offset and weighed by its share of the average.
    struct FullWeightAddition {
        dng_rect bounds;
        uint32 planes = 1;
        bool inRuns = false;
        image::ColumnRuns runs;
        float weight = 0.0f;
        dng_point offset;
    };
    void addToWeights(const FullWeightAddition& addition);
    // Whether every pixel still has the one weight of weightSample.
    bool weightsUniform() const { return !weightImage && heldBackWeights.empty(); }
    // Whether every frame's blend mask, and so the weights, give the colours of a pixel one
    // weight (no range masks, no pixel-shift colour sites, no debug image that shows a mask
    // or the weights): the masks a frame makes and the weight image then hold one plane.
    bool weighsColoursAlike() const;
    // The frame added into the accumulator, weighted by its mask (none: full weight).
    void addMasked(const dng_image& image, float scale, const dng_image* mask, dng_point offset, uint16 black);
    void finishMerge();
    // The factor on a frame's samples in the weighted average.
    float accumulationFactor(float isoRatio, float exposureScale, float exifRatio) const
    {
        return ((isoRatio * outputToTotalRatio) * exposureScale) / exifRatio;
    }
    // A file's stage-2 samples span its own black to full scale: one whose black lies higher
    // (cameras that measure black per file, or a lower white level) holds the same signal in
    // fewer levels. The factor that brings its signal to the output's range.
    float rangeRatio(const dng_negative& frame) const
    {
        return (65535.0f - (float)blackLevel) / (65535.0f - (float)frame.Stage3BlackLevel());
    }
    // Mosaic runs that align or deghost (pixel shift with -align, -deghost or a non-average
    // blend) compare demosaiced images: the frame gets one as its stage 3 when it has none.
    void demosaicForComparison(dng_negative& frame, const char* name);
    // Whether each frame is aligned to the running merge rather than to the first frame. Not under
    // pixel shift: until the sequence is complete its merge holds one colour at most pixels.
    bool alignsToAccumulator() const { return updateAlignmentTarget && !pixelShift; }
    // The colour pattern's period in the pixels a pixel-shift run merges (sensor pixels, doubled
    // for the half-pixel sequences): pixel-shift alignment compares means over windows this size.
    uint32 pixelShiftCell() const { return 2u * (uint32)superResolution; }
    // Gives a mosaic frame its demosaiced image (stage 3) unless it has one.
    void demosaicMosaic(dng_negative& frame, const char* name);
    // A demosaiced run reads only the frames' demosaics once they have them (pixel shift and the
    // median keep the mosaics): a frame's mosaic then goes once it has its demosaic, and its
    // memory serves the images made next.
    void releaseMosaicOnceDemosaiced(dng_negative& frame) const;
    // Input i handed over by the preload, with its layout as loaded: its mosaic, when it goes, goes
    // before the next input is read, whose mosaic then takes that memory.
    FrameLayout takeInput(uint32 i, AutoPtr<dng_negative>& frame);
    void writeProgress(int32 value) const;

    std::unique_ptr<ZaffrelIO> io;
    std::unique_ptr<MultiThreadedHost> host;
    ThreadPool mainPool;
    float wbNeutral[3] = {0.5f, 1.0f, 0.5f};
    float blackInNeutralUnits[3] = {0.0f, 0.0f, 0.0f};
    uint16 blackLevel = 0;
    bool allExposuresEqual = false;
    // The EXIF fields every input states, which alone compare their exposures.
    exif::ComparedFields comparedFields;
    // Where no input states an exposure time and their samples tell a bracket: each input's
    // measured exposure, which stands in for the EXIF one. Empty otherwise.
    std::vector<float> measuredExposures;
    // Input i's exposure as the run compares it: ExposureTime / FNumber^2 (exif::exposure) or the
    // measured one, and the same times its ISO (exif::exposureTimesISO).
    float exposureOf(uint32 i, const dng_negative& frame) const
    {
        return i < measuredExposures.size() ? measuredExposures[i]
                                            : exif::exposure(frame.Metadata().GetExif(), comparedFields);
    }
    float exposureTimesISOOf(uint32 i, const dng_negative& frame) const
    {
        // The measured exposure holds the ISO's gain (which every such input states alike, or none).
        return i < measuredExposures.size() ? measuredExposures[i]
                                            : exif::exposureTimesISO(frame.Metadata().GetExif(), comparedFields);
    }
    float exposureTotal = 0.0f;
    float logExposureTotal = 0.0f;
    float outputExposure = 0.0f;
    float outputToTotalRatio = 0.0f;
    // The output's samples per unit of the reference frame's (1 but for a float average, which
    // stands at the inputs' mean exposure).
    double outputLevel() const { return frameShares.empty() ? 1.0 : frameShares[0].level; }
    std::unique_ptr<ImagePyramid> referencePyramid;
    std::unique_ptr<alignment::TileLayout> tileLayout;
    std::vector<uint16> referenceTileMedians;
    AutoPtr<dng_image> accumulator;
    // Until a frame adds anything but full weight everywhere, every pixel has the same weight:
    // it is kept in weightSample (one pixel, the same arithmetic) and weightImage is not made.
    AutoPtr<dng_image> weightImage;
    AutoPtr<dng_image> weightSample;
    // Frames of full weight that cover only part of the merge (moved, or cut to their valid area)
    // give the pixels different weights, but nothing reads the weights as they add theirs: their
    // additions wait, in order, until a step reads the weights or adds a mask image (mostly the
    // division at the end, once the frames' images have given their memory back), and are then
    // made as they came.
    std::vector<FullWeightAddition> heldBackWeights;
    AutoPtr<dng_image> bayerColorMask;
    AutoPtr<dng_image> darkFrame;
    // The running sum of the dark frames while several are read (float, at dark frame 0's black).
    AutoPtr<dng_image> darkFrameSum;
    // The black level of the combined dark frame's samples: dark frame 0's.
    uint16 darkBlackLevel = 0;
    AutoPtr<dng_image> deghostReference;
    // The noise deghosting takes for the reference and for the frame being merged: the
    // NoiseProfile each states or, for one that states none, the noise measured from its samples
    // as it was handed over (empty when there was none to measure).
    dng_noise_profile referenceNoise;
    dng_noise_profile frameNoise;
    AutoPtr<dng_image> imageMask;
    // The reference's range mask, kept for deghosting: no frame is deghosted where it is not full.
    AutoPtr<dng_image> referenceBlendMask;
    // While a frame is merged with a blend mask of full weight not yet made: the frame image
    // whose bounds and planes that mask has.
    const dng_image* fullWeightMaskOf = nullptr;
    // With maskInRuns, that mask holds full weight only in each row's run of fullWeightRuns and 0
    // in the rest (cut to the frame's valid area, and resampled with the frame), still unmade.
    bool maskInRuns = false;
    image::ColumnRuns fullWeightRuns;
    AutoPtr<dng_image> deghostScratch;
    // The frame's deghosting mask at its shrunken size while the merge takes it a band of rows at
    // a time rather than whole (in deghostScratch).
    AutoPtr<dng_image> deghostSmall;
    AutoPtr<dng_image> rotatedMask;
    AutoPtr<dng_image> rotatedImage;
    std::unique_ptr<ImagePyramid> targetPyramid;
    AutoArray<CachedImage> medianStore;
    AutoPtr<dng_negative> referenceNegative;
    // What each merged frame brings to the noise of the result, the factors on the reference's
    // noise profile they give, and the merged image's signal per unit of a frame's signal
    // (both from black to white), which later steps change by any gain they apply.
    std::vector<accumulation::FrameShare> frameShares;
    accumulation::NoiseFactors mergeNoise;
    double noiseLevelGain = 1.0;
    // The flat field as it was given, for messages: the conversion replaces its path.
    SdkString flatFieldName;
    // The layout of the first dark frame, which every dark frame and the inputs must share.
    std::unique_ptr<FrameLayout> firstDarkLayout;
    // The reference's layout, which every input must share (its mosaic may be gone).
    std::unique_ptr<FrameLayout> referenceLayout;
};

// The merge object behind a context record (every context handed to an operation is one).
inline Zaffrel& mergeObject(const ZaffrelCtx& ctx) { return const_cast<Zaffrel&>(static_cast<const Zaffrel&>(ctx)); }
