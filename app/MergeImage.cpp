#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include "analysis/deghost.h"
#include "analysis/exposure.h"
#include "analysis/mask_utils.h"
#include "analysis/range_mask.h"
#include "app/ExifExposure.h"
#include "app/FrameLayout.h"
#include "app/Zaffrel.h"
#include "imageops/image_geometry.h"
#include "imageops/image_prepare.h"
#include "imageops/pixel_ops.h"
#include "imageops/rotate.h"
#include "io/ZaffrelIO.h"
#include "stacking/accumulation.h"

namespace {

uint32 isoOf(const dng_negative& n) { return n.Metadata().GetExif().fISOSpeedRatings[0]; }

// Prints 0 for values too small to show, so a zero never prints as "-0.00".
double shown(double v) { return std::fabs(v) > 1e-8 ? v : 0.0; }

// A camera's name as a file gives it, fit for one line of a terminal.
std::string printableModel(const dng_string& model)
{
    constexpr size_t kLongest = 120;
    std::string text;
    for (const char c : std::string_view(model.Get()).substr(0, kLongest)) text += (unsigned char)c < 0x20 || c == 0x7f ? '?' : c;
    if (std::string_view(model.Get()).size() > kLongest) text += "...";
    return text;
}

// A frame of another camera whose raw image has the same size and layout merges as any other,
// but with its own colour response and noise: a wildcard that also caught another camera's
// files would otherwise pass unnoticed.
void warnOfAnotherCamera(const dng_negative& frame, const char* frameName, const dng_negative& reference,
                         const char* referenceName)
{
    const dng_string& model = frame.fUniqueCameraModel;
    const dng_string& referenceModel = reference.fUniqueCameraModel;
    if (model.IsEmpty() || referenceModel.IsEmpty() || model == referenceModel) return;
    std::fprintf(stderr,
                 "*** Warning: the input \"%s\" is from another camera (\"%s\") than \"%s\" (\"%s\"); merged all the "
                 "same\n",
                 frameName, printableModel(model).c_str(), referenceName, printableModel(referenceModel).c_str());
}

// Loads input i and refuses it when it cannot be merged with the reference, naming the file.
void loadAndCheckFrame(Zaffrel& z, uint32 i, AutoPtr<dng_negative>& frame)
{
    const FrameLayout layout = z.takeInput(i, frame);
    dng_negative& negative = *frame;
    const dng_negative& referenceNegative = *z.referenceNegative;
    const char* name = z.inputNames[i].Get();
    const char* referenceName = z.inputNames[0].Get();
    // Another pattern or phase would add red samples to green ones without a word.
    requireSameFrameLayout(*z.referenceLayout, referenceName, layout, name);
    z.demosaicForComparison(negative, name);
    // Refused here rather than by whichever later step trips over it, so that the message
    // names the file.
    const dng_image* image = z.demosaicedProcessing ? negative.Stage3Image() : negative.Stage2Image();
    const dng_image* reference =
        z.demosaicedProcessing ? referenceNegative.Stage3Image() : referenceNegative.Stage2Image();
    if (image && reference)
        requireSameImageSize(*image, name, *reference, referenceName, "Accumulating different sized images");
    warnOfAnotherCamera(negative, name, referenceNegative, referenceName);
    // With dark frames a frame is demosaiced only at the hand-over, once its dark frame is off.
    z.releaseMosaicOnceDemosaiced(negative);
}

// The frame's exposure against the reference's as the EXIF values state it (exposure time and,
// where every input has it, ISO), and its ISO against the reference's alone.
struct FrameRatios {
    float iso = 1.0f;
    float exif = 1.0f;
};

FrameRatios frameRatios(const Zaffrel& z, uint32 i, const dng_negative& frame)
{
    const dng_negative& reference = *z.referenceNegative;
    FrameRatios r;
    if (z.comparedFields.iso && isoOf(frame) != 0 && isoOf(reference) != 0)
        r.iso = (float)isoOf(reference) / (float)isoOf(frame);
    r.exif = z.exposureTimesISOOf(0, reference) / z.exposureTimesISOOf(i, frame);
    return r;
}

// The frame's blend mask before alignment: its range mask, the pixel-shift colour mask, or full
// weight.
void startBlendMask(Zaffrel& z, uint32 i, const dng_image& frame, const char* name)
{
    if (z.avoidClippedHighlights) {
        masking::rangeMask(z, z.imageMask, frame, name);
        if (i == 0 && z.deghost && !z.pixelShift) image::cloneImage(z, z.referenceBlendMask, *z.imageMask);
    } else if (z.pixelShift) {
        image::cloneImage(z, z.imageMask, *z.bayerColorMask, 0);
    } else if (frame.PixelType() == ttShort) {
        // Full weight everywhere needs no image until a step changes the mask.
        z.fullWeightMaskOf = &frame;
    } else {
        image::prepareImage(*z.host, z.imageMask, frame, 0, z.weighsColoursAlike() ? 1 : 0, 1);
        pixel::fill(z, *z.imageMask, 65535u);
    }
}

// The factor that brings a frame other than the reference to the reference's exposure. aligned
// is the frame's demosaiced image as aligned, when it has one.
float measureExposure(const Zaffrel& z, const dng_negative& negative, const dng_image* aligned, float exifRatio,
                      dng_point offset, const char* name)
{
    const dng_negative& reference = *z.referenceNegative;
    // Where the exposure is not measured, the EXIF ratio stands, with the frame's samples
    // brought to the reference's range.
    const float expected = exifRatio * z.rangeRatio(negative);
    // A pixel-shift merge adds the mosaics, demosaiced only for alignment or the ghost
    // comparison: their demosaics, taken at other sensor phases, would each shift the
    // measured level a little.
    const bool mosaicsMerged = z.pixelShift;
    if (reference.Stage3Image() && negative.Stage3Image() && !mosaicsMerged)
        return exposure::computeExposure(z, *reference.Stage3Image(), *aligned, expected, offset, name,
                                         reference.Stage3BlackLevel(), negative.Stage3BlackLevel());
    return exposure::computeExposure(z, *reference.Stage2Image(), *negative.Stage2Image(), expected, offset, name,
                                     reference.Stage3BlackLevel(), negative.Stage3BlackLevel());
}

struct FrameAlignment {
    dng_point offset{0, 0};
    dng_point_real64 fraction{0.0, 0.0};
    float angle = 0.0f;
};

void reportFrame(const Zaffrel& z, uint32 i, const dng_negative& negative, const FrameRatios& ratios,
                 float exposureScale, const FrameAlignment& a)
{
    if (z.testAlignment) {
        // The whole offset is negated as an integer, so a frame that did not move prints 0.00.
        if (i > 0)
            std::printf("%.2f, %.2f, %.2f\n", (double)(-(int64)a.offset.h) - a.fraction.h,
                        (double)(-(int64)a.offset.v) - a.fraction.v, (double)(a.angle * -180.0f) / 3.1415926);
        return;
    }
    const double h = -((double)a.offset.h + a.fraction.h);
    const double v = -((double)a.offset.v + a.fraction.v);
    const double angle = -((double)a.angle * 57.3);
    const float frameExposure = z.exposureOf(i, negative);
    // What the tags state, also where measured exposures stand in for them.
    const float stated = exif::exposureTimesISO(z.referenceNegative->Metadata().GetExif(), z.comparedFields) /
                         exif::exposureTimesISO(negative.Metadata().GetExif(), z.comparedFields);
    std::printf("Image %d: ISO: %d -> %d (%.2f), Exposure Offset: %.3f (EXIF) %.3f (Computed), %.2f%% of Output, "
                "Align: %.2f, %.2f @ %.2f deg\n",
                (int)i, (int)isoOf(negative), (int)isoOf(*z.referenceNegative), (double)std::log2(ratios.iso),
                (double)std::log2(stated), (double)std::log2(exposureScale),
                (double)(frameExposure * 100.0f / z.exposureTotal), shown(h), shown(v), shown(angle));
}

accumulation::FrameShare frameShare(const Zaffrel& z, const FrameRatios& ratios, float exposureScale,
                                    float weightFactor)
{
    accumulation::FrameShare share;
    share.weight = weightFactor;
    share.factor = z.accumulationFactor(ratios.iso, exposureScale, ratios.exif);
    if (z.blendMode == kBlendMedian) share.level = exposureScale / ratios.exif;
    else if (z.blendMode == kBlendMinimum || z.blendMode == kBlendMaximum) share.level = ratios.exif;
    else share.level = weightFactor > 0.0f ? share.factor / weightFactor : 1.0;
    return share;
}

// The frame's mask added to the weights: to the one weight all pixels share while every frame
// covers the whole image at full weight, else to the weight image (a mask of full weight is held
// back until the weight image is made).
void addFrameWeights(Zaffrel& z, uint32 i, const dng_image& frame, const dng_image* mask, float weightFactor,
                     dng_point offset)
{
    char maskName[32];
    std::snprintf(maskName, sizeof maskName, "mask-accumulation-%d", (int)i);
    const bool shown = z.io->isMaskSelected(maskName);
    const bool uniform = !mask && !z.maskInRuns && offset.v == 0 && offset.h == 0 &&
                         frame.Bounds() == z.accumulator->Bounds() && !shown;
    if (uniform && z.weightsUniform()) {
        accumulation::addFullMask(z, *z.weightSample, z.weightSample->Bounds(), frame.Planes(), weightFactor, offset);
        return;
    }
    if (mask) {
        accumulation::addScaled(z, z.weights(), *mask, weightFactor, nullptr, offset, 0);
    } else {
        Zaffrel::FullWeightAddition addition{frame.Bounds(), frame.Planes(), z.maskInRuns, {}, weightFactor, offset};
        if (z.maskInRuns) addition.runs = z.fullWeightRuns;
        if (!z.weightImage && !shown) {
            z.heldBackWeights.push_back(std::move(addition));
            return;
        }
        z.addToWeights(addition);
    }
    z.io->saveMask(z.outputPath.Get(), maskName, *z.weightImage);
}

// The frame added to the weights and the average with its deghosting mask made a band of rows at
// a time from the shrunken one: the frame-sized mask is never made.
void addDeghostedInBands(Zaffrel& z, uint32 i, const dng_negative& negative, const dng_image& image, float factor,
                         float weightFactor, dng_point offset)
{
    const dng_image& small = *z.deghostSmall;
    const dng_rect frameBounds = image.Bounds();
    accumulation::addWithMaskInBands(
        z, *z.accumulator, z.weights(), image, factor, weightFactor,
        [&](dng_image& band) { masking::expandDeghostMask(z, band, small, frameBounds); }, offset,
        negative.Stage3BlackLevel());
    z.deghostSmall.Reset();
    char label[32];
    std::snprintf(label, sizeof label, "accumulation-%d", (int)i);
    z.io->saveMask(z.outputPath.Get(), label, *z.accumulator);
}

} // namespace

void Zaffrel::mergeImage(uint32 i)
{
    fullWeightMaskOf = nullptr;
    maskInRuns = false;
    AutoPtr<dng_negative> local;
    if (i > 0) loadAndCheckFrame(*this, i, local);
    dng_negative& negative = i == 0 ? *referenceNegative : *local;
    const SdkString nameText = inputNames[i];
    const char* name = nameText.Get();
    const FrameRatios ratios = frameRatios(*this, i, negative);

    FrameAlignment a;
    alignImage(i, negative, ratios.exif, name, a.offset, a.fraction, a.angle);
    dng_image* frame = demosaicedProcessing ? negative.Stage3Image() : negative.Stage2Image();
    if (!frame) ThrowProgramError("Input has no image");
    startBlendMask(*this, i, *frame, name);
    dng_image* image = nullptr;
    applyRotation(negative, name, a.offset, a.fraction, a.angle, i, image);
    const float exposureScale = i > 0 ? measureExposure(*this, negative, image, ratios.exif, a.offset, name) : 1.0f;
    dng_image* mask = buildImageMask(i, negative, image, exposureScale, a.offset, name);
    if (!mask && io->isMaskSelected("mask-final")) mask = &blendMask();
    if (mask) io->saveMask(name, "mask-final", *mask);
    reportFrame(*this, i, negative, ratios, exposureScale, a);

    const float weightFactor = exposureOf(i, negative) / exposureTotal;
    frameShares.push_back(frameShare(*this, ratios, exposureScale, weightFactor));
    if (i > 0 && pixelShift && deghost) {
        // A ghost's samples leave holes in the colours this frame alone sees there; the
        // reference's full-colour pixel fills them, as the scene stood when the sequence began.
        accumulation::addReferenceWhereExcluded(*this, *accumulator, weights(), *referenceNegative->Stage3Image(),
                                                *imageMask, *deghostScratch, a.offset,
                                                accumulationFactor(ratios.iso, 1.0f, ratios.exif), weightFactor,
                                                referenceNegative->Stage3BlackLevel());
    }
    if (deghostSmall) {
        addDeghostedInBands(*this, i, negative, *image, accumulationFactor(ratios.iso, exposureScale, ratios.exif),
                            weightFactor, a.offset);
    } else {
        addFrameWeights(*this, i, *frame, mask, weightFactor, a.offset);
        dng_image* accumulationImage = demosaicedProcessing ? image : negative.Stage2Image();
        accumulateImage(i, negative, *accumulationImage, ratios.exif, exposureScale, ratios.iso, a.offset, mask);
    }
    fullWeightMaskOf = nullptr;
    maskInRuns = false;
}

dng_image& Zaffrel::weights()
{
    if (!weightImage) {
        image::prepareImage(*host, weightImage, *accumulator, ttFloat,
                            weighsColoursAlike() ? 1 : accumulator->Planes(), 1);
        pixel::fillReal(*this, *weightImage, weightSample->Buffer().ConstPixel_real32(0, 0, 0)[0]);
        std::vector<FullWeightAddition> held;
        held.swap(heldBackWeights);
        for (const FullWeightAddition& addition : held) addToWeights(addition);
    }
    return *weightImage;
}

void Zaffrel::addToWeights(const FullWeightAddition& a)
{
    dng_image& w = weights();
    if (a.inRuns) accumulation::addSpanMask(*this, w, a.bounds, a.runs, a.weight, a.offset);
    else accumulation::addFullMask(*this, w, a.bounds, w.Planes() == 1 ? 1 : a.planes, a.weight, a.offset);
}

dng_image& Zaffrel::blendMask()
{
    if (fullWeightMaskOf) {
        image::prepareImage(*host, imageMask, *fullWeightMaskOf, 0, weighsColoursAlike() ? 1 : 0, 1);
        pixel::fill(*this, *imageMask, 65535u);
        if (maskInRuns) masking::zeroOutsideRuns(*this, *imageMask, fullWeightRuns);
        fullWeightMaskOf = nullptr;
        maskInRuns = false;
    }
    return *imageMask;
}

void Zaffrel::applyRotation(dng_negative& negative, const char* name, dng_point offset,
                            const dng_point_real64& fraction, float angle, uint32 i, dng_image*& image)
{
    image = negative.Stage3Image();
    const double offsetLength = std::sqrt((double)offset.v * offset.v + (double)offset.h * offset.h);
    if (i > 0 && align && (!(angle == 0.0f) || offsetLength > 0.0)) {
        if (keepsMaskAsRuns()) {
            masking::runsInsideRect(fullWeightRuns, fullWeightMaskOf->Bounds(), negative.DefaultCropArea());
            maskInRuns = true;
        } else {
            masking::zeroOutsideRect(blendMask(), negative.DefaultCropArea());
            io->saveMask(name, "mask-safe-area", *imageMask);
        }
    }
    const double fractionLength = std::sqrt(fraction.v * fraction.v + fraction.h * fraction.h);
    if (angle == 0.0f && fractionLength == 0.0) return;
    if (!remosaicOutput && !linearOutput) return;
    if (!image) ThrowProgramError("Resampling an aligned frame needs its demosaiced image");
    // The unmade mask is full inside the area the resampling reads: resampled with the minimum of
    // its neighbours it is full exactly where the frame's resampling writes samples.
    const bool maskAsRuns = keepsMaskAsRuns();
    image::ColumnRuns* runs = maskAsRuns ? &fullWeightRuns : nullptr;
    // Only the median (which keeps the frame) and a debug image read the frame as it came once
    // it is resampled: else the resampling is written over it, and no second frame-sized image
    // stands beside it and the next frame being loaded.
    const bool overFrame = blendMode != kBlendMedian && !io->isMaskSelected("rotate-image-before");
    const bool resampled =
        overFrame ? image::rotateImageInPlace(*this, *image, negative.DefaultCropArea(), angle, fraction, runs)
                  : image::rotateImage(*this, image::Bilinear, rotatedImage, *image, negative.DefaultCropArea(), angle,
                                       fraction, runs);
    if (resampled) {
        if (!overFrame) {
            io->saveMask(name, "rotate-image-before", *image);
            image = rotatedImage.Get();
        }
        io->saveMask(name, "rotate-image-after", *image);
        if (maskAsRuns) maskInRuns = true;
    }
    if (maskAsRuns) return;
    if (image::rotateImage(*this, image::Min2x2, rotatedMask, blendMask(), negative.DefaultCropArea(), angle,
                           fraction)) {
        io->saveMask(name, "rotate-mask-before", *imageMask);
        io->saveMask(name, "rotate-mask-after", *rotatedMask);
        std::swap(imageMask, rotatedMask);
    }
}

dng_image* Zaffrel::buildImageMask(uint32 i, dng_negative& negative, dng_image* image, float exposureScale,
                                   dng_point offset, const char* name)
{
    if (i == 0 || !deghost) return fullWeightMaskOf ? nullptr : imageMask.Get();
    // A blend mask of full weight (65535, read as 1.0) leaves the deghosting mask as it is.
    const bool fullWeight = fullWeightMaskOf && !maskInRuns && !pixelShift && weighsColoursAlike();
    if (!fullWeight) blendMask();
    if (!image || !referenceNegative->Stage3Image() || !deghostReference)
        ThrowProgramError("Deghosting needs demosaiced images");
    if (pixelShift) {
        masking::deghostMaskShifted(*this, deghostScratch, name, *image, *referenceNegative->Stage3Image(),
                                    *deghostReference, exposureScale, offset);
        image::prepareImage(*host, rotatedMask, *image, ttFloat, 0, 1);
    } else if (fullWeight && deghostsInBands(i)) {
        masking::deghostSmallMask(*this, deghostSmall, name, {negative.Stage3BlackLevel(), frameNoise}, *image,
                                  {referenceNegative->Stage3BlackLevel(), referenceNoise}, *deghostReference,
                                  exposureScale, offset);
        return nullptr;
    } else {
        masking::deghostMask(*this, deghostScratch, name, {negative.Stage3BlackLevel(), frameNoise}, *image,
                             {referenceNegative->Stage3BlackLevel(), referenceNoise}, *deghostReference,
                             exposureScale, offset);
        // Where the reference is clipped (a bracket's highlights) only the other frames hold the scene.
        if (referenceBlendMask) masking::keepWhereReferenceExcluded(*this, *deghostScratch, *referenceBlendMask, offset);
        if (fullWeight) return deghostScratch.Get();
        image::prepareImage(*host, rotatedMask, *imageMask, ttFloat, 0, 1);
    }
    accumulation::setScaled(*this, *rotatedMask, *imageMask, 1.0f, deghostScratch.Get(), dng_point(0, 0), 0);
    return rotatedMask.Get();
}

bool Zaffrel::deghostsInBands(uint32 i) const
{
    char label[32];
    std::snprintf(label, sizeof label, "mask-accumulation-%d", (int)i);
    return blendMode == kBlendAverage && !pixelShift && !referenceBlendMask && !io->isMaskSelected("mask-deghost-big") &&
           !io->isMaskSelected("mask-final") && !io->isMaskSelected(label);
}

void Zaffrel::addMasked(const dng_image& image, float scale, const dng_image* mask, dng_point offset, uint16 black)
{
    if (mask) accumulation::addScaled(*this, *accumulator, image, scale, mask, offset, black);
    else if (maskInRuns) accumulation::addScaledSpanMask(*this, *accumulator, image, scale, fullWeightRuns, offset, black);
    else accumulation::addScaledFullMask(*this, *accumulator, image, scale, offset, black);
}

void Zaffrel::accumulateImage(uint32 i, dng_negative& negative, dng_image& frameImage, float exifRatio,
                              float exposureScale, float isoRatio, dng_point offset, const dng_image* mask)
{
    const uint16 B = negative.Stage3BlackLevel();
    char label[32];
    // The dark frame was taken away as the frame was handed over (Zaffrel::removeDarkFrame).
    dng_image& image = frameImage;
    const float factor = accumulationFactor(isoRatio, exposureScale, exifRatio);
    // The extremes choose samples by the mask's image.
    if (!mask && maskInRuns && (blendMode == kBlendMinimum || blendMode == kBlendMaximum)) mask = &blendMask();
    switch (blendMode) {
    // The extremes and the median compare the scene: each frame at the reference's level, its
    // clipped samples (where the range mask of a bracket is on) left out, as the average does.
    case kBlendMinimum:
        accumulation::accumulateMinimum(*this, *accumulator, image, exifRatio * rangeRatio(negative), offset, B, mask);
        break;
    case kBlendMaximum:
        accumulation::accumulateMaximum(*this, *accumulator, image, exifRatio * rangeRatio(negative), offset, B, mask);
        break;
    case kBlendMedian: {
        CachedImage& record = medianStore[i];
        // The measured scale brings the frame to the reference's level (it is the EXIF ratio
        // where nothing is measured); divided by the EXIF ratio once more, a bracket's frames
        // would be compared at their own exposures.
        record.scale = exposureScale;
        record.black = B;
        record.offset = offset;
        record.clippedFrom =
            avoidClippedHighlights && image.PixelType() == ttShort ? masking::clippedFrom(*this, image) : 0;
        if (updateAlignmentTarget) addMasked(image, factor, mask, offset, B);
        if (medianToScratch) {
            accumulation::writeMedianScratch(*this, record, image, i);
            // The next frame's file fills while that frame is loaded and measured.
            if (i + 1 < medianStore.Count())
                accumulation::prepareMedianScratch(*this, medianStore[i + 1], image, i + 1);
        } else if (i > 0) {
            const bool stage3 = (linearOutput || remosaicOutput) && negative.Stage3Image();
            record.image.Reset(stage3 ? negative.TakeStage3Image() : negative.TakeStage2Image());
        }
        break;
    }
    default:
        addMasked(image, factor, mask, offset, B);
        std::snprintf(label, sizeof label, "accumulation-%d", (int)i);
        io->saveMask(outputPath.Get(), label, *accumulator);
        break;
    }
}
