#pragma once
// Block sums of the usable sample pairs of a reference and a frame over their overlap.
#include <utility>
#include <vector>

#include "sdk/core/geometry.h"
#include "sdk/core/std_allocator.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

using BlockSum = std::pair<uint64, uint64>; // (reference sum, frame sum)
using BlockSums = std::vector<BlockSum, dng_std_allocator<BlockSum>>;

// Appends one pair per block of the overlap (row-major) and fills it; returns the global ratio
// (sum of reference sums over sum of frame sums), 0 when there is no frame signal.
float computeExposureSamples(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame,
                             const dng_point& offset, BlockSums& sums, const char* name);
// Each image's samples count above its own black level (the one above: the run's).
float computeExposureSamples(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame,
                             const dng_point& offset, BlockSums& sums, const char* name, uint16 referenceBlack,
                             uint16 frameBlack);

} // namespace exposure
