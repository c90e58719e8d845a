#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "analysis/flat_field.h"
#include "analysis/mask_utils.h"
#include "analysis/rescale.h"
#include "analysis/statistics.h"
#include "app/ExifExposure.h"
#include "app/Zaffrel.h"
#include "imageops/bayer.h"
#include "imageops/image_prepare.h"
#include "imageops/pixel_ops.h"
#include "io/ColourErrors.h"
#include "io/ZaffrelIO.h"
#include "stacking/accumulation.h"
#include "app/FrameLayout.h"

namespace {

// The share of the frames that sample each plane of a pixel-shift merge: the mean of each plane
// of the colour mask (full weight 65535 where a frame's colour site is that plane's colour).
std::array<double, 3> planeCoverage(const dng_image& colorMask)
{
    std::array<double, 3> coverage{1.0, 1.0, 1.0};
    if (colorMask.PixelType() != ttShort || colorMask.Planes() != 3 || colorMask.Bounds().IsEmpty()) return coverage;
    const dng_rect& b = colorMask.Bounds();
    for (uint32 p = 0; p < 3; ++p) {
        double sum = 0.0;
        for (int32 r = b.t; r < b.b; ++r)
            for (int32 c = b.l; c < b.r; ++c) sum += *colorMask.Buffer().ConstPixel_uint16(r, c, p);
        coverage[p] = sum / (65535.0 * (double)b.W() * (double)b.H());
    }
    return coverage;
}

// No more frames: the memory kept for their images would only add to the peak of the writer.
// A frame-sized block stays for the output's conversion to its sample type (the frames' own
// size and type in a 16-bit merge), which would otherwise fill fresh pages.
void releaseFrameMemory(MultiThreadedHost& host, const dng_image* accumulator, uint32 outType, bool remosaic)
{
    if (accumulator && (accumulator->PixelType() != outType || remosaic))
        host.ReleaseKeptImageMemoryBut(accumulator->Bounds(), accumulator->Planes(), outType);
    else
        host.ReleaseKeptImageMemory();
}

void measureFlatField(Zaffrel& z, AutoPtr<dng_image>& flatGain)
{
    AutoPtr<dng_negative> flat;
    z.io->getNegative((int32)(z.darkPaths.size() + z.inputPaths.size()), flat, true);
    requireSameColourFilter(frameLayout(*z.referenceNegative), z.inputNames[0].Get(), frameLayout(*flat),
                            z.flatFieldName.Get());
    exposure::computeFlatField(z, flatGain, *flat);
}

void takeMedian(Zaffrel& z)
{
    dng_negative& reference = *z.referenceNegative;
    dng_image* model = nullptr;
    // Linear output of mosaic frames (-super without -demosaic) has no stage 3: the median
    // is then taken of the mosaics, and the output step demosaics it.
    const bool wantStage3 = (z.linearOutput || z.remosaicOutput) && reference.Stage3Image();
    if (z.medianToScratch) {
        model = wantStage3 ? reference.Stage3Image() : reference.Stage2Image();
    } else {
        // With dark frames the reference's own image was kept for comparisons, and its
        // record already holds the dark-free copy.
        if (!z.medianStore[0].image)
            z.medianStore[0].image.Reset(wantStage3 ? reference.TakeStage3Image() : reference.TakeStage2Image());
        model = z.medianStore[0].image.Get();
    }
    if (!model) ThrowProgramError("Median reference has no image");
    // A floating-point file takes the median on the float scale of the other blend modes:
    // a 16-bit result would carry the values below black wrapped round to full scale. So does a
    // median that the flat field divides or the rescale scales, as they do the average: the
    // gain is the same for every frame at a pixel, so the median divided by it is the median of
    // the divided frames.
    const bool onFloatScale = z.floatBits != 0 || z.flatField || z.rescale;
    image::prepareImage(*z.host, z.accumulator, *model, onFloatScale ? (uint32)ttFloat : 0u, 0, 1);
    accumulation::computeMedian(z, *z.accumulator, z.medianStore);
    // The frames are done with: their scratch files go before the output is written, so that
    // its pages do not wait behind theirs, and frames held in memory give their room back.
    z.medianStore.Reset();
}

void divideByFlatField(Zaffrel& z, AutoPtr<dng_image>& flatGain)
{
    dng_image& merged = *z.accumulator;
    requireSameImageSize(*flatGain, z.flatFieldName.Get(), merged, z.inputNames[0].Get(),
                         "Accumulating different sized images");
    if (merged.Planes() == 1) {
        AutoPtr<dng_image> remosaiced;
        bayer::remosaic(z, remosaiced, *flatGain, bayerRedSite(*z.referenceNegative, z.inputPaths[0].Get()));
        z.io->saveMask(z.outputPath.Get(), "ff-remosaiced", *remosaiced);
        accumulation::normalizeImage(z, merged, *remosaiced);
    } else {
        accumulation::normalizeImage(z, merged, *flatGain);
    }
    flatGain.Reset();
}

// A division by one weight for every sample left to the conversion to 16 bits.
struct PendingDivision {
    bool pending = false;
    float divisor = 0.0f;
};

// A 16-bit mosaic output that nothing looks at on the way (no debug image, no editor round
// trip, no rescale) is divided, given its black and converted in one pass at the end.
bool dividesWhenConverting(const Zaffrel& z)
{
    const bool editing = !z.editApplication.IsEmpty() || !z.importPath.IsEmpty() || !z.exportPath.IsEmpty();
    bool seen = editing;
    for (const char* name : {"mask-norm-image-after", "final-image", "final-image-add", "edit-before"})
        seen = seen || z.io->isMaskSelected(name);
    return z.floatBits == 0 && !z.rescale && !z.linearOutput && !z.remosaicOutput && !seen && z.accumulator &&
           z.accumulator->PixelType() == ttFloat;
}

bool extremeBlend(const Zaffrel& z) { return z.blendMode == kBlendMinimum || z.blendMode == kBlendMaximum; }

// The same division with every weight alike; no weight is 0, so no pixel turns white.
PendingDivision divideByUniformWeight(Zaffrel& z, float uniformWeight)
{
    const char* out = z.outputPath.Get();
    z.io->saveMask(out, "mask-norm-image-before", *z.accumulator);
    float divisor = uniformWeight;
    if (extremeBlend(z)) {
        accumulation::normalizeImage(z, *z.weightSample, *z.weightSample);
        divisor = z.weightSample->Buffer().ConstPixel_real32(0, 0, 0)[0];
    }
    PendingDivision division;
    if (dividesWhenConverting(z)) division = {true, divisor};
    else accumulation::normalizeByConstant(z, *z.accumulator, divisor);
    z.io->saveMask(out, "mask-norm-image-after", *z.accumulator);
    return division;
}

void divideByWeightImage(Zaffrel& z)
{
    const char* out = z.outputPath.Get();
    dng_image& merged = *z.accumulator;
    z.io->saveMask(out, "mask-norm-image-before", merged);
    z.io->saveMask(out, "mask-norm-before", z.weights());
    dng_image& weights = *z.weightImage;
    if (extremeBlend(z)) {
        // An extreme is not a weighted sum: dividing it by weights below 1 (pixels that
        // only some frames cover, or frames of lower exposure) would scale it. Only
        // coverage matters, so the weights become 0 or 1 before the division.
        accumulation::normalizeImage(z, weights, weights);
        accumulation::normalizeImage(z, merged, weights);
        if (z.pixelShift) masking::fillBorderGapsFromInside(merged, weights, 2, 0.0f);
    } else {
        accumulation::normalizeImage(z, merged, weights);
        if (z.pixelShift) {
            const float gapBelow = masking::standInWeightLimit(z, weights);
            masking::fillBorderGapsFromInside(merged, weights, 2, gapBelow);
            masking::fillUnsampledColours(z, merged, weights, 2, gapBelow);
        }
        accumulation::normalizeImage(z, weights, weights);
    }
    z.io->saveMask(out, "mask-norm-image-after", merged);
    z.io->saveMask(out, "mask-norm-after", weights);
    masking::setMaskedPixelsToWhite(z, merged, weights);
}

// The weighted sum divided by its weights (a median is final already).
PendingDivision divideByWeights(Zaffrel& z)
{
    if (z.blendMode == kBlendMedian) return {};
    const float uniformWeight = z.weightSample ? z.weightSample->Buffer().ConstPixel_real32(0, 0, 0)[0] : 0.0f;
    if (z.weightsUniform() && uniformWeight != 0.0f && !z.io->isMaskSelected("mask-norm-before") &&
        !z.io->isMaskSelected("mask-norm-after"))
        return divideByUniformWeight(z, uniformWeight);
    divideByWeightImage(z);
    return {};
}

void measureMergeNoise(Zaffrel& z)
{
    accumulation::MergeNoiseSetup setup;
    setup.blendMode = z.blendMode;
    // Range masks drop the clipped parts of brighter frames: frames of differing exposure
    // then mix differently from place to place.
    setup.framesMixEverywhere = z.allExposuresEqual || (z.blendMode == kBlendAverage && !z.avoidClippedHighlights);
    if (z.pixelShift && z.bayerColorMask) setup.coverage = planeCoverage(*z.bayerColorMask);
    setup.darkFrames = (uint32)z.darkPaths.size();
    z.mergeNoise = accumulation::noiseFactorsOfMerge(setup, z.frameShares);
    z.noiseLevelGain = ((double)z.referenceNegative->WhiteLevel() - z.blackLevel) / 65535.0;
}

// A 16-bit output ends at the target frame's white, where a bracket's darker frames hold more.
// Room above that white would cost more than it keeps: the readers that ignore BaselineExposure
// on integer files (darktable, RawTherapee) would open the whole file darker by as much. So the
// samples clip, and the run says how many and what keeps them.
void warnOfClippedHighlights(const Zaffrel& z, const PendingDivision& division)
{
    const dng_image* merged = z.accumulator.Get();
    if (z.floatBits != 0 || z.rescale || z.allExposuresEqual || !merged) return;
    const double white = std::min<double>(z.referenceNegative->WhiteLevel(), 65535.0) - z.blackLevel;
    exposure::BucketCounts counts;
    if (merged->PixelType() == ttFloat) {
        const double scale = division.pending ? (double)division.divisor : 1.0;
        counts = exposure::countBuckets(z, *merged, -std::numeric_limits<float>::max(), (float)(white / 65535.0 * scale));
    } else if (merged->PixelType() == ttShort) {
        // A 16-bit median holds its samples above black, limited to 65535 less the black (the
        // samples below black wrapped round above that): those at the white clipped there.
        const exposure::BucketCounts atWhite = exposure::countBuckets(z, *merged, (float)white, 65535.0f - z.blackLevel);
        counts.above = atWhite.between;
    }
    if (counts.above == 0) return;
    const double samples = (double)merged->Bounds().W() * merged->Bounds().H() * merged->Planes();
    std::printf("*** %llu samples (%.2f%%) lie above the target frame's white and clip in a 16-bit output; "
                "-float, -rescale or -target N (a darker frame) keeps them.\n",
                (unsigned long long)counts.above, (double)counts.above * 100.0 / samples);
}

void updateExifExposure(const Zaffrel& z, dng_metadata& metadata)
{
    float r = z.outputToTotalRatio;
    // A pixel-shift merge spreads its frames over the colour sites: a red or blue sample of
    // the output gathers only the frames whose red or blue site lay there. Counting every
    // frame would claim several times the light the samples hold (and a noise-aware
    // developer would then smooth too little); the least covered plane speaks for the file.
    if (z.pixelShift && z.bayerColorMask) {
        const std::array<double, 3> coverage = planeCoverage(*z.bayerColorMask);
        const double least = *std::min_element(coverage.begin(), coverage.end());
        if (least > 0.0) r = (float)((double)r / least);
    }
    exif::scaleExposure(metadata.GetExif(), 1.0f / r, z.blendMode == kBlendMaximum ? 1.0f : r);
    exif::mirrorExposureToXmp(metadata.GetExif(), metadata.GetXMP());
}

void restoreRangeAndBlack(Zaffrel& z, const PendingDivision& division)
{
    const char* out = z.outputPath.Get();
    if (division.pending) {
        accumulation::normalizeByConstantTo16(z, z.accumulator, division.divisor, z.blackLevel);
    } else if (z.rescale) {
        z.noiseLevelGain *= exposure::rescaleToFullRange(z, z.accumulator);
        // A float output is not rescaled, and the writer still needs the black level to place the
        // input's white at 2048.
        if (z.floatBits == 0) z.blackLevel = 0;
        z.io->saveMask(out, "final-image-rescale", *z.accumulator);
    } else if (z.floatBits == 0 && z.blackLevel != 0) {
        pixel::add(z, *z.accumulator, z.blackLevel);
        z.io->saveMask(out, "final-image-add", *z.accumulator);
    }
}

} // namespace

void Zaffrel::finishMerge()
{
    releaseFrameMemory(*host, accumulator.Get(), floatBits ? ttFloat : ttShort, remosaicOutput);
    if (skipUnrepaired && !io->anyPdafRepaired.load()) {
        std::printf("IR PDAF: no banding repaired in any input; output file not written\n");
        return;
    }
    AutoPtr<dng_image> flatGain;
    // The median's frames give their memory back before the flat field's gain takes its own.
    if (blendMode == kBlendMedian) takeMedian(*this);
    if (flatField) measureFlatField(*this, flatGain);
    if (flatGain) divideByFlatField(*this, flatGain);
    const PendingDivision division = divideByWeights(*this);
    measureMergeNoise(*this);
    warnOfClippedHighlights(*this, division);
    if (updateExif) updateExifExposure(*this, referenceNegative->Metadata());
    io->saveMask(outputPath.Get(), "final-image", *accumulator);
    restoreRangeAndBlack(*this, division);

    io->resetTempFiles(0);
    // The export's profile and the output's previews take the reference's colours.
    namingTheColourSource(inputNames[0].Get(), [&] {
        io->editImage(accumulator);
        io->writeOutputDNG(outputPath.Get(), *referenceNegative, accumulator);
    });
}
