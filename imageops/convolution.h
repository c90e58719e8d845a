#pragma once
// Separable two-dimensional convolution with edge repetition, and the blur presets built on it.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

// Filters source into destination with one odd-length kernel, first along the rows, then along
// the columns. The destination's pixel type (16-bit or float) and plane count (1 or 3) choose
// the instance; source may be the destination itself. Border outputs are divided by the tap
// sum, interior outputs are not.
void applyKernel2D(const ZaffrelCtx& ctx, dng_image& destination, const dng_image& source, uint32 length,
                   const float* taps);

// output is made like source (kept when it already fits) and receives the blurred source.
void blurGaussian5(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source);
void blurBinomial3(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source);
