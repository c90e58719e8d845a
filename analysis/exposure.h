#pragma once
// Exposure of a frame relative to the reference, measured over their common overlap.
#include <utility>
#include <vector>

#include "sdk/core/geometry.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

using RatioSample = std::pair<float, uint64>; // (block ratio, weight)

// The factor by which the frame's black-subtracted samples are multiplied to match the
// reference, by ctx.exposureMethod (1 EXIF, 2 global, 3 median, 4 weighted median, 5 robust).
float computeExposure(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame, float exifRatio,
                      const dng_point& offset, const char* name);
// The same for images whose samples stand on black levels of their own (cameras that measure
// black per file): each image's signal is taken above its own black.
float computeExposure(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame, float exifRatio,
                      const dng_point& offset, const char* name, uint16 referenceBlack, uint16 frameBlack);
// The same by the given method instead of ctx.exposureMethod.
float computeExposureBy(const ZaffrelCtx& ctx, int32 method, const dng_image& reference, const dng_image& frame,
                        float exifRatio, const dng_point& offset, const char* name, uint16 referenceBlack,
                        uint16 frameBlack);

// Weighted median with repeated rejection of blocks far from it; 0 for no samples.
float robustExposureRatio(const ZaffrelCtx& ctx, const std::vector<RatioSample>& samples, const char* name);

} // namespace exposure
