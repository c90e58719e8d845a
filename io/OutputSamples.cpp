#include <algorithm>
#include <cmath>

#include "app/FrameLayout.h"
#include "app/Zaffrel.h"
#include "app/parallelize.h"
#include "imageops/bayer.h"
#include "imageops/bayer_noise.h"
#include "imageops/image_geometry.h"
#include "imageops/shrink.h"
#include "io/OutputSteps.h"
#include "io/ZaffrelIO.h"
#include "sdk/codec/codecs.h"

namespace {

// The whole image is one contiguous block of samples (host-made, origin at 0, 0).
template <typename F>
void forEachFloatSample(dng_image& image, F f)
{
    real32* p = static_cast<real32*>(image.Buffer().fData);
    const uint64 n = (uint64)image.Height() * (uint64)image.Buffer().fRowStep;
    for (uint64 i = 0; i < n; ++i) p[i] = f(p[i]);
}

// The same on the main pool, in bands of whole rows (the rows lie one after another).
template <typename F>
void forEachFloatSampleInParallel(const ZaffrelCtx& ctx, const char* label, dng_image& image, F f)
{
    real32* p = static_cast<real32*>(image.Buffer().fData);
    const uint64 rowSamples = (uint64)image.Buffer().fRowStep;
    parallelize(ctx, label, image.Height(), [p, rowSamples, f](uint32 begin, uint32 end) {
        for (uint64 i = begin * rowSamples, e = end * rowSamples; i < e; ++i) p[i] = f(p[i]);
    });
}

uint32 outputType(const Zaffrel& z) { return z.floatBits ? ttFloat : ttShort; }

void remosaicForOutput(ZaffrelIO& io, const Zaffrel& z, const char* path, dng_negative& negative,
                       AutoPtr<dng_image>& image)
{
    AutoPtr<dng_image> temp;
    image::cloneImage(z, temp, *image, outputType(z));
    bayer::remosaic(z, image, *temp);
    temp.Reset();
    io.saveMask(path, "final-remosaic", *image);
    negative.SetBayerRGGB();
}

// A linear output of a merged mosaic is demosaiced here, from 16-bit samples.
void demosaicForLinearOutput(const Zaffrel& z, const char* path, dng_negative& negative, AutoPtr<dng_image>& image)
{
    if (image->Planes() == 1) {
        AutoPtr<dng_image> source16;
        const dng_image* source = image.Get();
        if (image->PixelType() != ttShort) {
            image::cloneImage(z, source16, *image, ttShort);
            source = source16.Get();
        }
        AutoPtr<dng_image> demosaiced;
        bayer::demosaic(z, path, demosaiced, *source, 0, bayerRedSite(negative, path));
        image.Reset(demosaiced.Release());
    }
    negative.ClearMosaicInfo();
}

// Scaled and rounded to the stored depth in one pass.
void scaleFloatSamples(const Zaffrel& z, dng_image& raw, real32 floatScale)
{
    if (z.floatBits == 16)
        forEachFloatSampleInParallel(z, "floatOutput(16)", raw,
                                     [floatScale](real32 v) { return codec::RoundToHalf(v * floatScale); });
    else if (z.floatBits == 24)
        forEachFloatSampleInParallel(z, "floatOutput(24)", raw,
                                     [floatScale](real32 v) { return codec::RoundToFP24(v * floatScale); });
    else
        forEachFloatSampleInParallel(z, "floatOutput(32)", raw, [floatScale](real32 v) { return v * floatScale; });
}

} // namespace

bool demosaicedForOutput(const Zaffrel& z, const dng_negative& negative)
{
    return negative.HasMosaic() && !z.remosaicOutput && !z.pixelShift && (z.linearOutput || z.demosaicedProcessing);
}

void giveFinalLayout(ZaffrelIO& io, const Zaffrel& z, const char* path, dng_negative& negative,
                     AutoPtr<dng_image>& image)
{
    if (z.remosaicOutput) {
        remosaicForOutput(io, z, path, negative, image);
        return;
    }
    if (z.linearOutput) demosaicForLinearOutput(z, path, negative, image);
    if (image->PixelType() != outputType(z)) {
        AutoPtr<dng_image> converted;
        image::cloneImage(z, converted, *image, outputType(z));
        image.Reset(converted.Release());
    }
}

double previewLevel(const Zaffrel& z)
{
    // The previews of a float output are rendered from the 16-bit half-size image the integer
    // output of the same merge would have: float samples hold (sample - black) / 65535 at the
    // output's level, which stands above the reference frame's when an average is brought to
    // the inputs' mean exposure.
    double level = z.floatBits ? z.outputLevel() : 1.0;
    // The mean of equal exposures is theirs but for the float rounding of its logarithm.
    if (!(level > 0.0) || !std::isfinite(level) || std::fabs(level - 1.0) < 1e-5) level = 1.0;
    return level;
}

std::function<void()> prepareHalfSize(const Zaffrel& z, const dng_negative& negative, const dng_image& raw,
                                      AutoPtr<dng_image>& halfSize, double level)
{
    // The previews are rendered in the background, beside the raw tiles' encoding. Integer
    // output interpolates the half-size image there too; float output first, here, since the
    // float samples are scaled and rounded in place later.
    const bool halfSizeInBackground = z.floatBits == 0;
    const real32 toSixteenBit = (real32)(65535.0 / level);
    if (raw.Planes() == 1 && negative.HasMosaic()) {
        std::function<void()> makeHalfSize =
            bayer::prepareDemosaicWithSdk(z, negative, halfSize, raw, 2, toSixteenBit, (real32)z.blackLevel);
        if (halfSizeInBackground) return makeHalfSize;
        makeHalfSize();
        return nullptr;
    }
    // A three-plane image, or a monochrome mosaic-less one (which keeps its one plane).
    image::shrinkImage(z, halfSize, raw, 2, 0);
    if (z.floatBits) {
        const real32 black = (real32)z.blackLevel;
        forEachFloatSample(*halfSize, [toSixteenBit, black](real32 v) { return (v * toSixteenBit + black) / 65535.0f; });
        AutoPtr<dng_image> sixteen;
        image::cloneImage(z, sixteen, *halfSize, ttShort);
        halfSize.Reset(sixteen.Release());
    }
    return nullptr;
}

real32 floatSampleScale(const Zaffrel& z, const dng_negative& negative)
{
    // The samples hold (sample - black) / 65535; in float output the input's white must land at
    // 2048 (four stops below the float white level) as it does in integer output, whatever the
    // black.
    return (real32)(2048.0 * 65535.0 / std::max(1.0, (real64)negative.WhiteLevel() - (real64)z.blackLevel));
}

void storeSamples(const Zaffrel& z, dng_negative& negative, dng_image& raw, real32 floatScale, double level)
{
    if (z.floatBits) {
        scaleFloatSamples(z, raw, floatScale);
        negative.SetWhiteLevel(32768);
        dng_srational be;
        be.d = 100;
        // The stored samples stand at the output's level: the file renders as the integer one.
        be.n = Round_int32((negative.BaselineExposure() + 4.0 - std::log2(level)) * 100.0);
        negative.SetBaselineExposure(be);
    } else if (z.rescale) {
        negative.SetWhiteLevel(MaxValueForPixelType(outputType(z)));
    }
}

void stateMergeNoise(const Zaffrel& z, dng_negative& negative, const dng_image& raw, real32 floatScale,
                     bool demosaicedHere)
{
    // The noise of the merge, in the levels the file states: its samples per unit of the
    // merged image, over its range from black to white.
    const double samplesPerUnit = z.floatBits ? (double)floatScale : 65535.0;
    const double white = negative.WhiteLevel(), black = z.floatBits ? 0.0 : (double)z.blackLevel;
    accumulation::NoiseFactors factors = z.mergeNoise;
    if (demosaicedHere && raw.Planes() == 3)
        factors = accumulation::throughDemosaic(factors, bayer::demosaicNoiseGains(z),
                                                {(double)z.wbNeutral[0], (double)z.wbNeutral[1], (double)z.wbNeutral[2]});
    if (white > black)
        negative.SetNoiseProfile(accumulation::mergedNoiseProfile(
            negative.NoiseProfile(), factors, z.noiseLevelGain * samplesPerUnit / (white - black)));
}
