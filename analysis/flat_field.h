#pragma once
// The flat-field gain: how much each pixel of an evenly lit frame falls short of its brightest part.
#include <array>
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/dng/negative.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

// Fills gain with a three-plane float image of the flat field's stage-3 bounds: inside the
// default crop, a smooth surface fitted to each plane's trimmed block means, over its largest
// value in the crop (limited to 0 .. 1); 1.0 outside the crop. The negative is not changed.
void computeFlatField(const ZaffrelCtx& ctx, AutoPtr<dng_image>& gain, const dng_negative& flat);

// Per plane, the rows x cols blocks of 2^log2 pixels tiling the crop (row-major, the last ones
// cut at the crop's edges): the mean of the block's samples at every step-th row and column,
// the lowest and highest 5 % left out, less black (not below 0).
std::array<std::vector<uint16>, 3> flatBlockMeans(const ZaffrelCtx& ctx, const dng_image& flat, const dng_rect& crop,
                                                  int32 log2, uint32 step, uint16 black);

} // namespace exposure
