#pragma once
// Finishing touches on masks: clearing outside a valid area, whitening pixels no frame reached.
#include "imageops/column_runs.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace masking {

// Sets every sample outside rect (clamped to the image) to 0, in all planes.
void zeroOutsideRect(dng_image& image, const dng_rect& rect);
// The runs of columns, one per row of bounds, that the same rect leaves.
void runsInsideRect(image::ColumnRuns& runs, const dng_rect& bounds, const dng_rect& rect);
// Sets every sample outside its row's run (runs[k] for row bounds.t + k) to 0, in all planes.
void zeroOutsideRuns(const ZaffrelCtx& ctx, dng_image& image, const image::ColumnRuns& runs);

// In a pixel-shift merge that may lack a colour somewhere (alignment, deghosting, highlight
// ranges), every frame's samples of the other colours stand in for it at 1/65535 of a real
// sample's weight. The accumulated weight below which a sample holds only stand-ins: a
// 1/1024 of the largest weight of any plane (weights as accumulated, before normalising).
float standInWeightLimit(const ZaffrelCtx& ctx, const dng_image& weights);

// A pixel-shift merge leaves its outermost rows and columns without some colours: frames moved
// by sensor steps do not all reach them. Within `band` samples of the edges, a three-plane
// float sample whose weight is zero or below gapBelow takes the nearest sample further in of
// the same plane that has real weight, and that sample's weight, so that the border is
// neither whitened like a region every frame clipped nor made of other colours. Gaps further
// in keep their meaning; other layouts are left as they are.
void fillBorderGapsFromInside(dng_image& image, dng_image& weights, uint32 band, float gapBelow);

// Inside that band, a colour no frame sampled at a pixel (a camera that moved by an odd number
// of sensor pixels repeats the colour phases of earlier frames) holds only stand-ins: such a
// sample (weight above 0, below gapBelow) takes the mean of its eight neighbours of the same
// plane that hold real samples, as a demosaic would. Zero weights (every frame clipped) and
// samples without such neighbours are left for the white fill and the stand-ins.
void fillUnsampledColours(const ZaffrelCtx& ctx, dng_image& image, const dng_image& weights, uint32 band,
                          float gapBelow);

// Float image and weights of equal layout (1 or 3 planes), or a three-plane image with one
// weight plane for its three colours: pixels with a zero weight get the image's largest sample;
// in a one-plane mosaic the whole 2 x 2 quad of such a site does.
void setMaskedPixelsToWhite(const ZaffrelCtx& ctx, dng_image& image, const dng_image& weights);

// A frame's deghosting mask (float, one plane, the frame's geometry) set to 1.0 wherever the
// reference's blend mask (16-bit, any planes, the reference's geometry) is not full in some
// plane: where the reference itself carries no weight it cannot tell a ghost, and leaving the
// frame out there would leave the pixel with no data at all. offset: reference (r, c) shows
// the frame's (r + v, c + h).
void keepWhereReferenceExcluded(const ZaffrelCtx& ctx, dng_image& deghostMask, const dng_image& referenceMask,
                                const dng_point& offset);

} // namespace masking
