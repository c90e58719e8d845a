#include <cmath>
#include <cstdio>
#include <limits>

#include "analysis/TileLayout.h"
#include "analysis/alignment.h"
#include "analysis/deghost_noise.h"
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

// The noise deghosting takes for a frame: the NoiseProfile its file states or, where it states
// none, the noise measured from its samples as loaded (the mosaic, before any demosaic or move
// smooths it), said on the console. Empty when there is none to measure.
dng_noise_profile deghostNoise(const dng_negative& frame, const FrameLayout& layout, const char* name)
{
    if (frame.NoiseProfile().IsValid()) return frame.NoiseProfile();
    const dng_image* samples = frame.Stage2Image() ? frame.Stage2Image() : frame.Stage3Image();
    // Neighbours of a demosaiced image share its interpolation: every other one is compared.
    const uint32 siteStep = layout.mosaic ? (uint32)std::max<int32>(1, layout.patternSize.h) : 2u;
    dng_noise_profile measured;
    if (samples) measured = masking::measureNoise(*samples, frame.Stage3BlackLevel(), siteStep);
    if (measured.IsValid()) {
        // A scale kept just above 0 (noise alike at every level) reads 0.
        const dng_noise_function& f = measured.NoiseFunction(0);
        std::printf("Deghosting (%s): no noise profile; measured from its samples: NoiseProfile %.3e %.3e\n", name,
                    f.Scale() < 1e-300 ? 0.0 : f.Scale(), f.Offset());
    } else {
        std::printf("Deghosting (%s): no noise profile, and none could be measured from its samples\n", name);
    }
    std::fflush(stdout);
    return measured;
}

void startFlatField(Zaffrel& z)
{
    z.flatFieldName = z.flatFieldPath;
    if (z.flatField && !platform::endsWithIgnoringAsciiCase(z.flatFieldPath.str(), ".DNG")) {
        // Converted beside the merge; a raw flat field that is missing, or no converter, fails now.
        z.io->requireConvertible(z.flatFieldPath);
        z.io->flatFieldPool.enqueue([&z](int32) {
            const SdkString converted = z.io->convertImage(z.flatFieldPath, "flatfield", true);
            z.flatFieldPath = converted;
        });
    } else if (z.flatField) {
        // Read only once every input is merged: a flat field that is missing or no DNG fails now,
        // with the error its load would give, rather than after the whole merge.
        dng_info info;
        z.io->parseDNG(z.flatFieldPath, info);
    }
}

void loadReference(Zaffrel& z)
{
    const FrameLayout layout = z.takeInput(0, z.referenceNegative);
    requireThreeColourMosaic(*z.referenceNegative, z.inputNames[0].Get());
    z.referenceLayout = std::make_unique<FrameLayout>(layout);
    if (z.firstDarkLayout)
        requireSameFrameLayout(*z.firstDarkLayout, z.darkPaths[0].Get(), *z.referenceLayout, z.inputNames[0].Get());
}

// A float output stands at the inputs' mean exposure, an integer one at the reference's.
void chooseOutputExposure(Zaffrel& z)
{
    if (z.floatBits != 0) {
        const float meanLog = z.logExposureTotal / (float)z.inputPaths.size();
        z.outputExposure = (float)std::pow(2.0, (double)meanLog);
    } else {
        z.outputExposure = z.exposureOf(0, *z.referenceNegative);
    }
    z.outputToTotalRatio = z.outputExposure / z.exposureTotal;
}

// The reference's image the run works on, demosaiced where the comparisons need it.
const dng_image& prepareReference(Zaffrel& z)
{
    dng_negative& reference = *z.referenceNegative;
    z.demosaicForComparison(reference, z.inputNames[0].Get());
    const dng_image* image = frameImage(z, reference);
    if (!image) ThrowProgramError("Reference input has no image");
    // With dark frames the reference is demosaiced only at the hand-over, once its dark frame is off.
    z.releaseMosaicOnceDemosaiced(reference);
    return *image;
}

void startAccumulator(Zaffrel& z, const dng_image& reference)
{
    image::prepareImage(*z.host, z.accumulator, reference, ttFloat, (z.demosaicedProcessing || z.linearOutput) ? 3 : 1, 1);
    // The minimum starts above every value: a bracket's darker frames, brought to the reference's
    // level, hold highlights above its white, which a start of 1.0 would cap. Samples that no
    // frame reaches have no weight and end white, as with any start.
    const float start = z.blendMode == kBlendMinimum ? std::numeric_limits<float>::max()
                                                     : (z.blendMode == kBlendMaximum ? -1.0f : 0.0f);
    pixel::fillReal(z, *z.accumulator, start);
    z.weightSample.Reset(z.host->Make_dng_image(dng_rect(1, 1), z.accumulator->Planes(), ttFloat));
    pixel::fillReal(z, *z.weightSample, 0.0f);
}

void makeBayerColorMask(Zaffrel& z, const dng_image& reference)
{
    image::prepareImage(*z.host, z.bayerColorMask, reference, ttShort, 3, 1);
    const uint16 fill = (z.deghost || z.align) ? 1 : (z.avoidClippedHighlights ? 1 : 0);
    bayer::createBayerColorMask(z, z.bayerColorMask, fill, z.superResolution,
                                bayerRedSite(*z.referenceNegative, z.inputNames[0].Get()));
    z.io->saveMask(z.outputPath.Get(), "bayer-color-mask", *z.bayerColorMask);
}

// The reference's pyramid that every frame is aligned to, when they are not aligned to the
// running merge.
void buildReferencePyramid(Zaffrel& z)
{
    const dng_negative& reference = *z.referenceNegative;
    const char* name = z.inputPaths[0].Get();
    alignment::TileLayout& tiles = *z.tileLayout;
    if (z.pixelShift) {
        const dng_image* mosaic = reference.Stage2Image();
        if (!mosaic || mosaic->Planes() != 1) ThrowProgramError("Pixel-shift alignment needs the frames' mosaics");
        tiles.referenceLevelCount = alignment::buildMosaicPyramid(z, z.referencePyramid, name, *mosaic,
                                                                  z.pixelShiftCell(), reference.Stage3BlackLevel(),
                                                                  dng_point(0, 0));
    } else if (z.alignmentMethod == kAlignAbsoluteDifferences || z.alignmentMethod == kAlignCorrelation) {
        const dng_image& ref3 = requireStage3(reference, "Alignment");
        tiles.referenceLevelCount =
            alignment::buildGrayPyramid(z, z.referencePyramid, name, ref3, nullptr, reference.Stage3BlackLevel());
    } else if (z.alignmentMethod == kAlignBitmapsOwnMedians || z.alignmentMethod == kAlignBitmapsScaledMedians) {
        const dng_image& ref3 = requireStage3(reference, "Alignment");
        tiles.referenceLevelCount = alignment::buildReferenceMTBPyramid(
            z, tiles, z.referencePyramid, name, ref3, reference.NoiseProfile(), nullptr, z.referenceTileMedians,
            reference.Stage3BlackLevel());
    }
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

void Zaffrel::releaseMosaicOnceDemosaiced(dng_negative& frame) const
{
    if (demosaicedProcessing && !pixelShift && blendMode != kBlendMedian && frame.Stage3Image()) {
        AutoPtr<dng_image> mosaic(frame.TakeStage2Image());
    }
}

FrameLayout Zaffrel::takeInput(uint32 i, AutoPtr<dng_negative>& frame)
{
    FrameLayout layout;
    io->getNegative((int32)(darkPaths.size() + i), frame, false, [&](dng_negative& handedOver) {
        layout = frameLayout(handedOver);
        if (deghost && !pixelShift)
            (i == 0 ? referenceNoise : frameNoise) = deghostNoise(handedOver, layout, inputNames[i].Get());
        releaseMosaicOnceDemosaiced(handedOver);
    });
    return layout;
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
    // every dark is folded in at the first one's black, so that the mean is one of signals.
    if (d == 0) {
        darkFrame.Reset(negative->HasMosaic() ? negative->TakeStage2Image() : negative->TakeStage3Image());
        if (!darkFrame) ThrowProgramError("Dark frame has no image");
        darkBlackLevel = negative->Stage3BlackLevel();
        return;
    }
    dng_image* frame = darkTarget(*negative);
    if (!frame) ThrowProgramError("Dark frame has no image");
    requireSameImageLayout(*frame, darkPaths[d].Get(), *darkFrame, darkPaths[0].Get(),
                           "Dark frames differ in size or layout");
    // The darks are averaged: their minimum would lie below the dark signal by more the more
    // darks there are (1.0 of their noise for 4, 1.8 for 16), and take that much less glow and
    // hot-pixel signal off. A float sum takes them one at a time, so that only one dark is held
    // beside it; the first dark's image then receives the mean.
    if (!darkFrameSum) {
        darkFrameSum.Reset(host->Make_dng_image(darkFrame->Bounds(), darkFrame->Planes(), ttFloat));
        pixel::fillReal(*this, *darkFrameSum, 0.0f);
        pixel::addSamples(*this, *darkFrameSum, *darkFrame, 0);
    }
    pixel::addSamples(*this, *darkFrameSum, *frame, (int32)darkBlackLevel - (int32)negative->Stage3BlackLevel());
    if (d + 1 == D) {
        pixel::storeMean(*this, *darkFrame, *darkFrameSum, D);
        darkFrameSum.Reset();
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
    allExposuresEqual = true;
    io->chooseTargetExposure(&exposureTotal, &logExposureTotal, &allExposuresEqual);
    if (allExposuresEqual && shadowLimitA == 1.0f) avoidClippedHighlights = false;
    startFlatField(*this);
    loadReference(*this);
    chooseOutputExposure(*this);

    if (testRotation) {
        // The rotation turns three-plane images: a mosaic reference is demosaiced for the test.
        demosaicMosaic(*referenceNegative, inputNames[0].Get());
        image::testRotation(*this, inputPaths[0].Get(), *referenceNegative);
        return;
    }

    const dng_image& reference = prepareReference(*this);
    startAccumulator(*this, reference);
    if (pixelShift) makeBayerColorMask(*this, reference);
    tileLayout = std::make_unique<alignment::TileLayout>(*this, accumulator->Bounds().H(), accumulator->Bounds().W());
    tileLayout->referenceLevelCount = 0;
    if (deghost) {
        const dng_image& ref3 = requireStage3(*referenceNegative, "Deghosting");
        image::shrinkImage(*this, deghostReference, ref3, (uint32)superResolution * (uint32)deghostShrinkFactor, 0);
        io->saveMask(inputPaths[0].Get(), "input-demosaic-small", *deghostReference);
    }
    if (align && !alignsToAccumulator()) buildReferencePyramid(*this);
    if (blendMode == kBlendMedian) {
        allocateMedianStore((uint32)inputPaths.size());
        const dng_image* first = demosaicedProcessing && referenceNegative->Stage3Image()
                                     ? referenceNegative->Stage3Image()
                                     : referenceNegative->Stage2Image();
        if (medianToScratch && first) accumulation::prepareMedianScratch(*this, medianStore[0], *first, 0);
    }
}
