#pragma once
// Reducing an image by a whole factor: exact 2 x 2 halvings while they fit, the host's bicubic
// resampler for the rest.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace image {

// out receives source reduced by factor (at least 1) in pixelType (0: the source's); its bounds
// are the source's with every coordinate divided by factor. out may hold the source itself.
void shrinkImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 factor,
                 uint32 pixelType);

} // namespace image
