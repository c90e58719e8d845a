#pragma once
// Upscaling by two (nearest neighbour, bilinear, four-tap, or the host's bicubic resampler) and four.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace image {

// out becomes input doubled in height and width; method 0 is the context's resizeMethod,
// 1 nearest neighbour, 2 bilinear, 3 four-tap (-1, 9, 9, -1) / 16, 4 the host's resampler.
void fastDoubleImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& input, int32 method);

// Fills out (any size); exactly four times a 16-bit source takes one doubling by the context's
// method and one bilinear doubling, other sizes the host's resampler.
void quadrupleImage(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source);

} // namespace image

// One doubling of a 16-bit image into an output exactly twice its size.
void fastDoubleImageNN(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source);
void fastDoubleImageBL(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source);
void fastDoubleImageBC(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source);
