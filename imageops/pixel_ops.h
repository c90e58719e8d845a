#pragma once
// In-place per-sample arithmetic on whole images.
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace pixel {

// Fills every sample of the image, in row bands on the pool (SetConstant, SetConstant_real32).
void fill(const ZaffrelCtx& ctx, dng_image& image, uint32 value);
void fillReal(const ZaffrelCtx& ctx, dng_image& image, real32 value);

// Adds value to every sample (16-bit wraps modulo 65536; float adds value / 65535).
void add(const ZaffrelCtx& ctx, dng_image& image, uint16 value);

// Removes the dark frame's signal above the black level, never below min(sample, black).
void subtract(const ZaffrelCtx& ctx, dng_image& image, const dng_image& dark, uint16 black);
// The same for a dark frame whose black level is not the image's: the dark's excess over its own
// black is removed, never below min(sample, image's black). Samples at or above clippedFrom keep
// their value: a clipped sample holds no measure of the light, so nothing can be taken off it.
void subtract(const ZaffrelCtx& ctx, dng_image& image, const dng_image& dark, uint16 darkBlack, uint16 imageBlack,
              uint32 clippedFrom = 65536);

// sum (float) += each sample of samples (16-bit) plus shift, not held to any range: the running
// sum of dark frames, shift folding in one whose black level differs from the first one's.
// Sums of whole numbers stay exact in float up to 2^24 (256 frames at full scale).
void addSamples(const ZaffrelCtx& ctx, dng_image& sum, const dng_image& samples, int32 shift);
// image (16-bit) = sum / count, rounded to the nearest level and held to 0..65535.
void storeMean(const ZaffrelCtx& ctx, dng_image& image, const dng_image& sum, uint32 count);

// 16-bit: 65535 - sample; float: 1 - sample.
void invert(const ZaffrelCtx& ctx, dng_image& image);

// image = image x mask scaled to the sample range; runs on the calling thread.
void intersect(dng_image& image, const dng_image& mask);

// The mean sample on the float scale (16-bit samples divided by 65535).
float sum(const dng_image& image);

} // namespace pixel
