/*
 * Picks the factor that brings the frame's exposure to the reference's, by one of several methods.
 * The two computeExposure overloads only fill in the method from the context and, for the first,
 * one black level for both images. computeExposureBy falls back to the EXIF ratio for the EXIF
 * method, for images that are offset or mismatched in size, for non-16-bit samples, and when the
 * samples give nothing usable. Every other method starts from per-block sums, taking the global
 * ratio directly or reducing the per-block ratios by a median, a weighted median or robust
 * rejection.
 */
#include "analysis/exposure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/exposure_ratio.h"
#include "analysis/exposure_samples.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"

namespace exposure {

float computeExposure(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame, float exifRatio,
                      const dng_point& offset, const char* name)
{
    const uint16 black = blackLevelOf(ctx);
    return computeExposure(ctx, reference, frame, exifRatio, offset, name, black, black);
}

float computeExposure(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame, float exifRatio,
                      const dng_point& offset, const char* name, uint16 referenceBlack, uint16 frameBlack)
{
    return computeExposureBy(ctx, ctx.exposureMethod, reference, frame, exifRatio, offset, name, referenceBlack,
                             frameBlack);
}

float computeExposureBy(const ZaffrelCtx& ctx, int32 method, const dng_image& reference, const dng_image& frame,
                        float exifRatio, const dng_point& offset, const char* name, uint16 referenceBlack,
                        uint16 frameBlack)
{
    if (method == kExposureExif) return exifRatio;

    const dng_rect& rb = reference.Bounds();
    // Bounds must match exactly and start at the origin, because the sampling indexes both buffers
    // from row and column 0.
    if (!(rb == frame.Bounds()) || rb.t != 0 || rb.l != 0) {
        std::fputs("==== Unexpected bounds when computing exposure. Returning EXIF value instead.", stderr);
        return exifRatio;
    }
    if (reference.PixelType() != ttShort || frame.PixelType() != ttShort) {
        std::fputs("==== Unexpected image format when computing exposure. Returning EXIF value instead.", stderr);
        return exifRatio;
    }
    if (reference.Planes() != frame.Planes() || (frame.Planes() != 1 && frame.Planes() != 3))
        ThrowNotYetImplemented("Computing exposure adjustment for unexpected number of planes");

    BlockSums sums;
    const float global = computeExposureSamples(ctx, reference, frame, offset, sums, name, referenceBlack, frameBlack);
    // computeExposureSamples returns 0 when the frame's usable sum is 0, which here falls back to
    // EXIF.
    if (method == kExposureGlobalRatio) return global != 0.0f ? global : exifRatio;

    uint64 largest = 0;
    for (const BlockSum& s : sums) largest = std::max(largest, s.second);

    std::vector<RatioSample> samples;
    try {
        samples.reserve(sums.size());
    } catch (const std::bad_alloc&) {
        ThrowMemoryFull();
    }
    for (const BlockSum& s : sums) {
        // Blocks with no usable frame signal would divide by zero. Skipping them also means
        // largest is positive whenever any sample is kept.
        if (s.second == 0) continue;
        const float a = (float)s.first;
        const float b = (float)s.second;
        const float ratio = a / b;
        uint64 weight;
        if (method == kExposureMedian) weight = s.second;
        else weight = (uint64)(b * std::sqrt(b / (float)largest));
        samples.emplace_back(ratio, weight);
    }
    if (samples.empty()) return exifRatio;
    if (method == kExposureRobust) return robustExposureRatio(ctx, samples, name);

    sortRatioSamples(samples);
    if (method == kExposureMedian) {
        const size_t n = samples.size();
        // An even count takes the mean of the two middle ratios and ignores their weights.
        if (n % 2 == 1) return samples[n / 2].first;
        return (samples[n / 2 - 1].first + samples[n / 2].first) * 0.5f;
    }
    if (method == kExposureWeightedMedian) return weightedMedian(samples);
    ThrowProgramError("Logic error in exposure computation");
}

} // namespace exposure
