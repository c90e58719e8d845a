#pragma once
// The highlight mask of one frame: full scale where the frame may be blended, 0 where clipped
// samples (or values interpolated from them) would enter the blend.
#include "sdk/dng.h"

class ZaffrelCtx;

namespace masking {

// image: 16-bit, 1 plane (mosaic) or 3 planes. mask receives a 16-bit image of the image's
// bounds; name is the image-file argument of the debug images.
void rangeMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, const dng_image& image, const char* name);

} // namespace masking
