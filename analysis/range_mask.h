#pragma once
// The highlight mask of one frame: full scale where the frame may be blended, 0 where clipped
// samples (or values interpolated from them) would enter the blend.
#include "sdk/dng.h"

class ZaffrelCtx;

namespace masking {

// The sample value from which the mask takes a sample of this image (16-bit) for clipped.
uint32 clippedFrom(const ZaffrelCtx& ctx, const dng_image& image);

// image: 16-bit, 1 plane (mosaic) or 3 planes. mask receives a 16-bit image of the image's
// bounds; name is the image-file argument of the debug images.
void rangeMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, const dng_image& image, const char* name);

} // namespace masking

namespace masking::detail {

// The same mask built through the intermediate images that the debug hook is offered
// ("mask-range-single", "mask-range-demosaic", "mask-range-demosaic-2"): the thresholded
// mosaic, its bilinear demosaic, and that demosaic reduced to full or nothing.
void rangeMaskByDemosaic(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, const dng_image& image, const char* name);

} // namespace masking::detail
