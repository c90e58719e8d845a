#pragma once
// Finishing touches on masks: clearing outside a valid area, whitening pixels no frame reached.
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace masking {

// Sets every sample outside rect (clamped to the image) to 0, in all planes.
void zeroOutsideRect(dng_image& image, const dng_rect& rect);

// A pixel-shift merge leaves its outermost rows and columns without some colours: frames moved
// by sensor steps do not all reach them. Within `band` samples of the edges, a three-plane
// float sample whose accumulated weight is zero, or below 1/1024 of its plane's largest (only
// other colours' stand-in samples), takes the nearest sample further in of the same plane
// that has real weight, and that sample's weight, so that the border is neither whitened like
// a region every frame clipped nor made of other colours. Call it on the weights before they
// are normalised. Gaps further in keep their meaning; other layouts are left as they are.
void fillBorderGapsFromInside(dng_image& image, dng_image& weights, uint32 band);

// Float image and weights of equal layout (1 or 3 planes): pixels with a zero weight get the
// image's largest sample; in a one-plane mosaic the whole 2 x 2 quad of such a site does.
void setMaskedPixelsToWhite(const ZaffrelCtx& ctx, dng_image& image, const dng_image& weights);

// A frame's deghosting mask (float, one plane, the frame's geometry) set to 1.0 wherever the
// reference's blend mask (16-bit, any planes, the reference's geometry) is not full in some
// plane: where the reference itself carries no weight it cannot tell a ghost, and leaving the
// frame out there would leave the pixel with no data at all. offset: reference (r, c) shows
// the frame's (r + v, c + h).
void keepWhereReferenceExcluded(const ZaffrelCtx& ctx, dng_image& deghostMask, const dng_image& referenceMask,
                                const dng_point& offset);

} // namespace masking
