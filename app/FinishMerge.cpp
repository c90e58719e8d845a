#include <cstdio>

#include "app/ExifExposure.h"
#include "app/Zaffrel.h"
#include "app/services.h"
#include "imageops/image_prepare.h"
#include "io/ZaffrelIO.h"

void Zaffrel::finishMerge()
{
    const uint32 D = (uint32)darkPaths.size();
    const uint32 N = (uint32)inputPaths.size();
    const char* out = outputPath.Get();
    // No more frames: the memory kept for their images would only add to the peak of the writer.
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
    }

    if (flatGain) {
        if (accumulator->Planes() == 1) {
            AutoPtr<dng_image> remosaiced;
            bayer::remosaic(*this, remosaiced, *flatGain);
            io->saveMask(out, "ff-remosaiced", *remosaiced);
            accumulation::normalizeImage(*this, *accumulator, *remosaiced);
        } else {
            accumulation::normalizeImage(*this, *accumulator, *flatGain);
        }
        flatGain.Reset();
    }

    if (!median) {
        io->saveMask(out, "mask-norm-image-before", *accumulator);
        io->saveMask(out, "mask-norm-before", *weightImage);
        if (blendMode == kBlendMinimum || blendMode == kBlendMaximum) {
            // An extreme is not a weighted sum: dividing it by weights below 1 (pixels that
            // only some frames cover, or frames of lower exposure) would scale it. Only
            // coverage matters, so the weights become 0 or 1 before the division.
            accumulation::normalizeImage(*this, *weightImage, *weightImage);
            accumulation::normalizeImage(*this, *accumulator, *weightImage);
        } else {
            accumulation::normalizeImage(*this, *accumulator, *weightImage);
            accumulation::normalizeImage(*this, *weightImage, *weightImage);
        }
        io->saveMask(out, "mask-norm-image-after", *accumulator);
        io->saveMask(out, "mask-norm-after", *weightImage);
        masking::setMaskedPixelsToWhite(*this, *accumulator, *weightImage);
    }

    if (updateExif) {
        const float r = outputToTotalRatio;
        exif::scaleExposure(referenceNegative->Metadata().GetExif(), 1.0f / r, blendMode == kBlendMaximum ? 1.0f : r);
    }

    io->saveMask(out, "final-image", *accumulator);

    if (rescale) {
        exposure::rescaleToFullRange(*this, accumulator);
        // A float output is not rescaled, and the writer still needs the black level to place the
        // input's white at 2048.
        if (floatBits == 0) blackLevel = 0;
        io->saveMask(out, "final-image-rescale", *accumulator);
    } else if (floatBits == 0 && blackLevel != 0) {
        pixel::add(*this, *accumulator, blackLevel);
        io->saveMask(out, "final-image-add", *accumulator);
    }

    io->resetTempFiles(0);
    io->editImage(accumulator);
    io->writeOutputDNG(accumulator);
}
