#pragma once
// Finishing touches on masks: clearing outside a valid area, whitening pixels no frame reached.
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace masking {

// Sets every sample outside rect (clamped to the image) to 0, in all planes.
void zeroOutsideRect(dng_image& image, const dng_rect& rect);

// Float image and weights of equal layout (1 or 3 planes): pixels with a zero weight get the
// image's largest sample; in a one-plane mosaic the whole 2 x 2 quad of such a site does.
void setMaskedPixelsToWhite(const ZaffrelCtx& ctx, dng_image& image, const dng_image& weights);

} // namespace masking
