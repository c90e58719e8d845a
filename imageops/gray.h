#pragma once
// Reductions of a three-plane image to one value per pixel: luminance and channel minimum.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace color {

// One-plane luminance (BT.709 weights) of a three-plane source, in pixelType (0: the source's).
// With weights (float, three planes, the source's bounds) each channel is first divided by its weight.
void convertToGray(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType = 0,
                   const dng_image* weights = nullptr);

// The smallest of each 16-bit pixel's three samples, written to every plane of a 16-bit output
// with the given plane count.
void convertToMinChannel(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 planes);

} // namespace color
