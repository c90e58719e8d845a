#pragma once
// Brightening the merged image so that its clipped maximum lands just below full scale.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

// Scales a float image (1.0 = full scale) so that its clipped maximum at ctx.clipPercent becomes
// 65520/65535. Never darkens, and leaves the image alone for floating-point output. On a
// rescale the pointer receives a new image; otherwise, and on any error, it keeps the old one.
// Returns the factor the samples were multiplied by (1 when they were left as they were).
float rescaleToFullRange(const ZaffrelCtx& ctx, AutoPtr<dng_image>& image);

} // namespace exposure
