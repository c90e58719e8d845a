#pragma once
// Fast downscaled interpolation of a mosaic into a three-plane 16-bit RGB image.
#include "sdk/dng/mosaic_info.h"
#include "sdk/host/host.h"
#include "sdk/image/image.h"

// The bounds of a mosaic downscaled by factor: every coordinate divided, rounding down.
dng_rect FastInterpolatedBounds(const dng_rect& mosaicBounds, uint32 factor);

// Each output pixel is, per colour, the mean of that colour's samples in its downScale block of
// the mosaic (the colour of a site taken from the filter pattern, in phase with the mosaic's
// top-left sample); a colour with no sample in the block takes the same-colour sample nearest
// to the block's centre. Float mosaics are read as value x floatScale + floatOffset, rounded and
// clamped to 0..65535. The output must have the bounds FastInterpolatedBounds gives, 3 planes and
// 16-bit samples. Runs as an area task on the host.
void InterpolateFast(dng_host& host, const dng_mosaic_info& info, const dng_image& mosaic, dng_image& output,
                     const dng_point& downScale, real32 floatScale = 65535.0f, real32 floatOffset = 0.0f);
