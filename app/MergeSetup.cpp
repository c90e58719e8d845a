#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/TileLayout.h"
#include "analysis/alignment.h"
#include "analysis/range_mask.h"
#include "app/ExifExposure.h"
#include "app/FrameLayout.h"
#include "app/Zaffrel.h"
#include "imageops/bayer.h"
#include "imageops/image_prepare.h"
#include "imageops/pixel_ops.h"
#include "imageops/rotate.h"
#include "imageops/shrink.h"
#include "imageops/upscale.h"
#include "io/ZaffrelIO.h"
#include "platform/paths.h"
#include "sdk/dng/info.h"
#include "stacking/accumulation.h"

namespace {

// The image the run works on: stage 3 with demosaiced processing, else stage 2.
dng_image* frameImage(const ZaffrelCtx& ctx, dng_negative& negative)
{
    return ctx.demosaicedProcessing ? negative.Stage3Image() : negative.Stage2Image();
}

// What a dark frame is taken from: the mosaic where there is one (before any demosaic or
// resampling spreads the sensor's pattern), else the linear image.
dng_image* darkTarget(dng_negative& negative)
{
    return negative.HasMosaic() ? negative.Stage2Image() : negative.Stage3Image();
}

const dng_image& requireStage3(const dng_negative& negative, const char* what)
{
    const dng_image* img = negative.Stage3Image();
    if (!img) {
        std::string text = std::string(what) + " needs demosaiced images; add -demosaic";
        ThrowProgramError(text.c_str());
    }
    return *img;
}

} // namespace

void Zaffrel::demosaicForComparison(dng_negative& frame, const char* name)
{
    // Pixel-shift frames are aligned on their mosaics: only the ghost comparison (and the
    // alignment test, which turns the demosaic) reads their demosaics.
    const bool alignsDemosaics = align && alignmentMethod != kAlignPixelShiftTable && (!pixelShift || testAlignment);
    if (alignsDemosaics || deghost) demosaicMosaic(frame, name);
}

void Zaffrel::demosaicMosaic(dng_negative& frame, const char* name)
{
    if (frame.Stage3Image() || !frame.Stage2Image() || !frame.HasMosaic()) return;
    AutoPtr<dng_image> demosaiced;
    if (superResolution > 1) {
        // A mosaic doubled on loading holds each colour site as a 2 x 2 block: it is demosaiced
        // at its own size and the colour image doubled smoothly, so that the comparison sees the
        // scene rather than the blocks.
        AutoPtr<dng_image> sensor;
        image::shrinkImage(*this, sensor, *frame.Stage2Image(), (uint32)superResolution, 0);
        AutoPtr<dng_image> colour;
        bayer::demosaic(*this, name, colour, *sensor, 0, bayerRedSite(frame, name));
        image::fastDoubleImage(*this, demosaiced, *colour, 4);
    } else {
        bayer::demosaic(*this, name, demosaiced, *frame.Stage2Image(), 0, bayerRedSite(frame, name));
    }
    frame.SetStage3Image(demosaiced);
}

void Zaffrel::processDarkFrame(uint32 d)
{
    const uint32 D = (uint32)darkPaths.size();
    std::printf("Processing dark frame %u of %u\n", d + 1, D);
    AutoPtr<dng_negative> negative;
    io->getNegative((int32)d, negative, false);
    // A dark frame of another colour filter pattern would be subtracted from the wrong sites.
    if (d == 0) firstDarkLayout = std::make_unique<FrameLayout>(frameLayout(*negative));
    else requireSameFrameLayout(*firstDarkLayout, darkPaths[0].Get(), frameLayout(*negative), darkPaths[d].Get());
    // Cameras that measure black per file from the masked area give each dark its own level:
    // every dark is folded in at the first one's black, so that the minimum compares signals.
    if (d == 0) {
        darkFrame.Reset(negative->HasMosaic() ? negative->TakeStage2Image() : negative->TakeStage3Image());
        if (!darkFrame) ThrowProgramError("Dark frame has no image");
        darkBlackLevel = negative->Stage3BlackLevel();
    } else {
        dng_image* frame = darkTarget(*negative);
        if (!frame) ThrowProgramError("Dark frame has no image");
        requireSameImageLayout(*frame, darkPaths[d].Get(), *darkFrame, darkPaths[0].Get(),
                               "Dark frames differ in size or layout");
        pixel::min(*this, *darkFrame, *frame, (int32)darkBlackLevel - (int32)negative->Stage3BlackLevel());
    }
}

void Zaffrel::removeDarkFrame(dng_negative& negative, uint32 i)
{
    dng_image* target = darkTarget(negative);
    if (!target || !darkFrame) ThrowProgramError("Input has no image");
    requireSameImageLayout(*target, inputNames[i].Get(), *darkFrame, darkPaths[0].Get(),
                           "Dark frame size does not match the image");
    char label[32];
    std::snprintf(label, sizeof label, "darkframe-before-%d", (int)i);
    io->saveMask(outputPath.Get(), label, *target);
    // Where the highlight mask will leave clipped samples out (a bracket's brighter frames), a
    // clipped sample must stay clipped: with a hot pixel's excess taken off it would pass for a
    // measured one and pull the blend down.
    const uint32 clipped = avoidClippedHighlights ? masking::clippedFrom(*this, *target) : 65536u;
    pixel::subtract(*this, *target, *darkFrame, darkBlackLevel, negative.Stage3BlackLevel(), clipped);
    std::snprintf(label, sizeof label, "darkframe-after-%d", (int)i);
    io->saveMask(outputPath.Get(), label, *target);
    if (demosaicedProcessing && negative.HasMosaic() && !negative.Stage3Image()) {
        AutoPtr<dng_image> demosaiced;
        bayer::demosaic(*this, inputPaths[i].Get(), demosaiced, *target, 0,
                        bayerRedSite(negative, inputPaths[i].Get()));
        negative.SetStage3Image(demosaiced);
    }
}

void Zaffrel::mergeSetup()
{
    const uint32 D = (uint32)darkPaths.size();
    const uint32 N = (uint32)inputPaths.size();

    allExposuresEqual = true;
    io->chooseTargetExposure(&exposureTotal, &logExposureTotal, &allExposuresEqual);
    if (allExposuresEqual && shadowLimitA == 1.0f) avoidClippedHighlights = false;

    flatFieldName = flatFieldPath;
    if (flatField && !platform::endsWithIgnoringAsciiCase(flatFieldPath.str(), ".DNG")) {
        io->flatFieldPool.enqueue([this](int32) {
            const SdkString converted = io->convertImage(flatFieldPath, "flatfield", true);
            flatFieldPath = converted;
        });
    } else if (flatField) {
        // Read only once every input is merged: a flat field that is missing or no DNG fails now,
        // with the error its load would give, rather than after the whole merge.
        dng_info info;
        io->parseDNG(flatFieldPath, info);
    }

    io->getNegative((int32)D, referenceNegative, false);
    requireThreeColourMosaic(*referenceNegative, inputNames[0].Get());
    referenceLayout = std::make_unique<FrameLayout>(frameLayout(*referenceNegative));
    if (firstDarkLayout)
        requireSameFrameLayout(*firstDarkLayout, darkPaths[0].Get(), *referenceLayout, inputNames[0].Get());

    if (floatBits != 0) {
        const float meanLog = logExposureTotal / (float)N;
        outputExposure = (float)std::pow(2.0, (double)meanLog);
    } else {
        outputExposure = exif::exposure(referenceNegative->Metadata().GetExif());
    }
    outputToTotalRatio = outputExposure / exposureTotal;

    if (testRotation) {
        // The rotation turns three-plane images: a mosaic reference is demosaiced for the test.
        demosaicMosaic(*referenceNegative, inputNames[0].Get());
        image::testRotation(*this, inputPaths[0].Get(), *referenceNegative);
        return;
    }

    demosaicForComparison(*referenceNegative, inputNames[0].Get());
    dng_image* reference = frameImage(*this, *referenceNegative);
    if (!reference) ThrowProgramError("Reference input has no image");
    // A demosaiced run reads only the reference's demosaic from here on (as it does of every
    // frame's, Zaffrel::mergeImage): the mosaic's memory can serve the images made next.
    if (demosaicedProcessing && !pixelShift && blendMode != kBlendMedian && referenceNegative->Stage3Image()) {
        AutoPtr<dng_image> mosaic(referenceNegative->TakeStage2Image());
    }

    image::prepareImage(*host, accumulator, *reference, ttFloat, (demosaicedProcessing || linearOutput) ? 3 : 1, 1);
    // The minimum starts above every value: a bracket's darker frames, brought to the reference's
    // level, hold highlights above its white, which a start of 1.0 would cap. Samples that no
    // frame reaches have no weight and end white, as with any start.
    const float start = blendMode == kBlendMinimum ? std::numeric_limits<float>::max()
                                                   : (blendMode == kBlendMaximum ? -1.0f : 0.0f);
    pixel::fillReal(*this, *accumulator, start);

    weightSample.Reset(host->Make_dng_image(dng_rect(1, 1), accumulator->Planes(), ttFloat));
    pixel::fillReal(*this, *weightSample, 0.0f);

    if (pixelShift) {
        image::prepareImage(*host, bayerColorMask, *reference, ttShort, 3, 1);
        const uint16 fill = (deghost || align) ? 1 : (avoidClippedHighlights ? 1 : 0);
        bayer::createBayerColorMask(*this, bayerColorMask, fill, superResolution,
                                    bayerRedSite(*referenceNegative, inputNames[0].Get()));
        io->saveMask(outputPath.Get(), "bayer-color-mask", *bayerColorMask);
    }

    const dng_rect& bounds = accumulator->Bounds();
    const uint32 width = bounds.W();
    const uint32 height = bounds.H();
    tileLayout = std::make_unique<alignment::TileLayout>(*this, height, width);
    tileLayout->referenceLevelCount = 0;

    if (deghost) {
        const dng_image& ref3 = requireStage3(*referenceNegative, "Deghosting");
        image::shrinkImage(*this, deghostReference, ref3, (uint32)superResolution * (uint32)deghostShrinkFactor, 0);
        io->saveMask(inputPaths[0].Get(), "input-demosaic-small", *deghostReference);
    }

    if (align && !alignsToAccumulator()) {
        if (pixelShift) {
            const dng_image* mosaic = referenceNegative->Stage2Image();
            if (!mosaic || mosaic->Planes() != 1) ThrowProgramError("Pixel-shift alignment needs the frames' mosaics");
            tileLayout->referenceLevelCount = alignment::buildMosaicPyramid(
                *this, referencePyramid, inputPaths[0].Get(), *mosaic, pixelShiftCell(),
                referenceNegative->Stage3BlackLevel(), dng_point(0, 0));
        } else if (alignmentMethod == kAlignAbsoluteDifferences || alignmentMethod == kAlignCorrelation) {
            const dng_image& ref3 = requireStage3(*referenceNegative, "Alignment");
            tileLayout->referenceLevelCount =
                alignment::buildGrayPyramid(*this, referencePyramid, inputPaths[0].Get(), ref3, nullptr,
                                            referenceNegative->Stage3BlackLevel());
        } else if (alignmentMethod == kAlignBitmapsOwnMedians || alignmentMethod == kAlignBitmapsScaledMedians) {
            const dng_image& ref3 = requireStage3(*referenceNegative, "Alignment");
            tileLayout->referenceLevelCount = alignment::buildReferenceMTBPyramid(
                *this, *tileLayout, referencePyramid, inputPaths[0].Get(), ref3, referenceNegative->NoiseProfile(),
                nullptr, referenceTileMedians, referenceNegative->Stage3BlackLevel());
        }
    }

    if (blendMode == kBlendMedian) {
        allocateMedianStore(N);
        const dng_image* first = demosaicedProcessing && referenceNegative->Stage3Image()
                                     ? referenceNegative->Stage3Image()
                                     : referenceNegative->Stage2Image();
        if (medianToScratch && first) accumulation::prepareMedianScratch(*this, medianStore[0], *first, 0);
    }
}
