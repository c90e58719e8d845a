#pragma once
// The flat-field gain: how much each pixel of an evenly lit frame falls short of its brightest part.
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/dng/negative.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

// Fills gain with a three-plane float image of the flat field's stage-3 bounds: inside the
// default crop, the smoothed trimmed block means of each plane over the plane's largest one,
// interpolated between block centres and carried on along the same lines to the crop's edges
// (limited to 0 .. 1); 1.0 outside the crop. The negative is not changed.
void computeFlatField(const ZaffrelCtx& ctx, AutoPtr<dng_image>& gain, const dng_negative& flat);

// Passes of the (1 2 1, 2 4 2, 1 2 1) / 16 kernel over a rows x cols grid in row-major order;
// beyond the edges the line through the two outermost entries goes on (not below 0; with one
// entry across, that entry); each pass truncates to 16 bits.
void smoothBlockMeans(std::vector<uint16>& means, uint32 rows, uint32 cols, int passes);

} // namespace exposure
