#pragma once
// Whole-image statistics: extremes, clipped extremes, histogram median and three-way counts.
#include <tuple>

#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

// Samples of every plane read as floats (the image must be floating point).
float findMinValue(const ZaffrelCtx& ctx, const dng_image& image);
float findMaxValue(const ZaffrelCtx& ctx, const dng_image& image);
// (minimum, maximum).
std::tuple<float, float> findMinMaxValues(const ZaffrelCtx& ctx, const dng_image& image);

// The per-pixel maximum over the planes at the ascending rank that leaves percent of the
// pixels above it; the plain maximum when nothing is to be left out.
float findClippedMaxValue(const ZaffrelCtx& ctx, const dng_image& image, float percent);
// The mirror image of findClippedMaxValue, from the per-pixel minima.
float findClippedMinValue(const ZaffrelCtx& ctx, const dng_image& image, float percent);

// The centre of the histogram bin of [low, high] in which the running pixel count reaches half
// the pixel count (16-bit samples divided by 65535; three planes: the largest sample).
float findMedianValue(const ZaffrelCtx& ctx, const dng_image& image, float low, float high, uint32 bins);

// Samples below low, in [low, high] and above high (NaN in none), of a float or 16-bit image.
struct BucketCounts {
    uint64 below = 0, between = 0, above = 0;
};
BucketCounts countBuckets(const ZaffrelCtx& ctx, const dng_image& image, float low, float high);
// Fractions of samples below low, in [low, high] and above high.
std::tuple<float, float, float> threeBucketProblem(const ZaffrelCtx& ctx, const dng_image& image, float low,
                                                   float high);

} // namespace exposure
