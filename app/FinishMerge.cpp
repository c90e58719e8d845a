#include <algorithm>
#include <array>
#include <cstdio>

#include "analysis/flat_field.h"
#include "analysis/mask_utils.h"
#include "analysis/rescale.h"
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

} // namespace

void Zaffrel::finishMerge()
{
    const uint32 D = (uint32)darkPaths.size();
    const uint32 N = (uint32)inputPaths.size();
    const char* out = outputPath.Get();
    // No more frames: the memory kept for their images would only add to the peak of the writer.
    // A frame-sized block stays for the output's conversion to its sample type (the frames' own
    // size and type in a 16-bit merge), which would otherwise fill fresh pages.
    const uint32 outType = floatBits ? ttFloat : ttShort;
    if (accumulator && (accumulator->PixelType() != outType || remosaicOutput))
        host->ReleaseKeptImageMemoryBut(accumulator->Bounds(), accumulator->Planes(), outType);
    else
        host->ReleaseKeptImageMemory();

    if (skipUnrepaired && !io->anyPdafRepaired.load()) {
        std::printf("IR PDAF: no banding repaired in any input; output file not written\n");
        return;
    }

    const bool median = blendMode == kBlendMedian;
    AutoPtr<dng_image> flatGain;
    if (flatField) {
        AutoPtr<dng_negative> flat;
        io->getNegative((int32)(D + N), flat, true);
        requireSameColourFilter(frameLayout(*referenceNegative), inputNames[0].Get(), frameLayout(*flat),
                                flatFieldName.Get());
        exposure::computeFlatField(*this, flatGain, *flat);
    }

    if (median) {
        dng_image* model = nullptr;
        // Linear output of mosaic frames (-super without -demosaic) has no stage 3: the median
        // is then taken of the mosaics, and the output step demosaics it.
        const bool wantStage3 = (linearOutput || remosaicOutput) && referenceNegative->Stage3Image();
        if (medianToScratch) {
            model = wantStage3 ? referenceNegative->Stage3Image() : referenceNegative->Stage2Image();
        } else {
            // With dark frames the reference's own image was kept for comparisons, and its
            // record already holds the dark-free copy.
            if (!medianStore[0].image)
                medianStore[0].image.Reset(wantStage3 ? referenceNegative->TakeStage3Image()
                                                      : referenceNegative->TakeStage2Image());
            model = medianStore[0].image.Get();
        }
        if (!model) ThrowProgramError("Median reference has no image");
        // A floating-point file takes the median on the float scale of the other blend modes:
        // a 16-bit result would carry the values below black wrapped round to full scale.
        image::prepareImage(*host, accumulator, *model, floatBits ? (uint32)ttFloat : 0u, 0, 1);
        accumulation::computeMedian(*this, *accumulator, medianStore);
        // The frames are done with: their scratch files go before the output is written, so that
        // its pages do not wait behind theirs, and frames held in memory give their room back.
        medianStore.Reset();
    }

    if (flatGain) {
        requireSameImageSize(*flatGain, flatFieldName.Get(), *accumulator, inputNames[0].Get(),
                             "Accumulating different sized images");
        if (accumulator->Planes() == 1) {
            AutoPtr<dng_image> remosaiced;
            bayer::remosaic(*this, remosaiced, *flatGain, bayerRedSite(*referenceNegative, inputPaths[0].Get()));
            io->saveMask(out, "ff-remosaiced", *remosaiced);
            accumulation::normalizeImage(*this, *accumulator, *remosaiced);
        } else {
            accumulation::normalizeImage(*this, *accumulator, *flatGain);
        }
        flatGain.Reset();
    }

    const float uniformWeight = weightSample ? weightSample->Buffer().ConstPixel_real32(0, 0, 0)[0] : 0.0f;
    // A 16-bit mosaic output that nothing looks at on the way (no debug image, no editor round
    // trip, no rescale) is divided, given its black and converted in one pass further down.
    const bool editing = !editApplication.IsEmpty() || !importPath.IsEmpty() || !exportPath.IsEmpty();
    bool seen = editing;
    for (const char* name : {"mask-norm-image-after", "final-image", "final-image-add", "edit-before"})
        seen = seen || io->isMaskSelected(name);
    const bool divideWhenConverting = floatBits == 0 && !rescale && !linearOutput && !remosaicOutput && !seen &&
                                      accumulator && accumulator->PixelType() == ttFloat;
    bool divisionPending = false;
    float pendingDivisor = 0.0f;
    if (!median && !weightImage && uniformWeight != 0.0f && !io->isMaskSelected("mask-norm-before") &&
        !io->isMaskSelected("mask-norm-after")) {
        // The same division with every weight alike; no weight is 0, so no pixel turns white.
        io->saveMask(out, "mask-norm-image-before", *accumulator);
        float divisor = uniformWeight;
        if (blendMode == kBlendMinimum || blendMode == kBlendMaximum) {
            accumulation::normalizeImage(*this, *weightSample, *weightSample);
            divisor = weightSample->Buffer().ConstPixel_real32(0, 0, 0)[0];
        }
        if (divideWhenConverting) {
            divisionPending = true;
            pendingDivisor = divisor;
        } else {
            accumulation::normalizeByConstant(*this, *accumulator, divisor);
        }
        io->saveMask(out, "mask-norm-image-after", *accumulator);
    } else if (!median) {
        io->saveMask(out, "mask-norm-image-before", *accumulator);
        io->saveMask(out, "mask-norm-before", weights());
        if (blendMode == kBlendMinimum || blendMode == kBlendMaximum) {
            // An extreme is not a weighted sum: dividing it by weights below 1 (pixels that
            // only some frames cover, or frames of lower exposure) would scale it. Only
            // coverage matters, so the weights become 0 or 1 before the division.
            accumulation::normalizeImage(*this, *weightImage, *weightImage);
            accumulation::normalizeImage(*this, *accumulator, *weightImage);
            if (pixelShift) masking::fillBorderGapsFromInside(*accumulator, *weightImage, 2, 0.0f);
        } else {
            accumulation::normalizeImage(*this, *accumulator, *weightImage);
            if (pixelShift) {
                const float gapBelow = masking::standInWeightLimit(*this, *weightImage);
                masking::fillBorderGapsFromInside(*accumulator, *weightImage, 2, gapBelow);
                masking::fillUnsampledColours(*this, *accumulator, *weightImage, 2, gapBelow);
            }
            accumulation::normalizeImage(*this, *weightImage, *weightImage);
        }
        io->saveMask(out, "mask-norm-image-after", *accumulator);
        io->saveMask(out, "mask-norm-after", *weightImage);
        masking::setMaskedPixelsToWhite(*this, *accumulator, *weightImage);
    }

    {
        accumulation::MergeNoiseSetup setup;
        setup.blendMode = blendMode;
        // Range masks drop the clipped parts of brighter frames: frames of differing exposure
        // then mix differently from place to place.
        setup.framesMixEverywhere = allExposuresEqual || (blendMode == kBlendAverage && !avoidClippedHighlights);
        if (pixelShift && bayerColorMask) setup.coverage = planeCoverage(*bayerColorMask);
        setup.darkFrames = (uint32)D;
        mergeNoise = accumulation::noiseFactorsOfMerge(setup, frameShares);
        noiseLevelGain = ((double)referenceNegative->WhiteLevel() - blackLevel) / 65535.0;
    }

    if (updateExif) {
        float r = outputToTotalRatio;
        // A pixel-shift merge spreads its frames over the colour sites: a red or blue sample of
        // the output gathers only the frames whose red or blue site lay there. Counting every
        // frame would claim several times the light the samples hold (and a noise-aware
        // developer would then smooth too little); the least covered plane speaks for the file.
        if (pixelShift && bayerColorMask) {
            const std::array<double, 3> coverage = planeCoverage(*bayerColorMask);
            const double least = *std::min_element(coverage.begin(), coverage.end());
            if (least > 0.0) r = (float)((double)r / least);
        }
        dng_metadata& metadata = referenceNegative->Metadata();
        exif::scaleExposure(metadata.GetExif(), 1.0f / r, blendMode == kBlendMaximum ? 1.0f : r);
        exif::mirrorExposureToXmp(metadata.GetExif(), metadata.GetXMP());
    }

    io->saveMask(out, "final-image", *accumulator);

    if (divisionPending) {
        accumulation::normalizeByConstantTo16(*this, accumulator, pendingDivisor, blackLevel);
    } else if (rescale) {
        noiseLevelGain *= exposure::rescaleToFullRange(*this, accumulator);
        // A float output is not rescaled, and the writer still needs the black level to place the
        // input's white at 2048.
        if (floatBits == 0) blackLevel = 0;
        io->saveMask(out, "final-image-rescale", *accumulator);
    } else if (floatBits == 0 && blackLevel != 0) {
        pixel::add(*this, *accumulator, blackLevel);
        io->saveMask(out, "final-image-add", *accumulator);
    }

    io->resetTempFiles(0);
    // The export's profile and the output's previews take the reference's colours.
    namingTheColourSource(inputNames[0].Get(), [&] {
        io->editImage(accumulator);
        io->writeOutputDNG(out, *referenceNegative, accumulator);
    });
}
