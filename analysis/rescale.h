#pragma once
// Scaling the merged image so that its clipped maximum lands just below full scale.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace exposure {

// Scales a float image (1.0 = full scale) so that its clipped maximum at ctx.clipPercent becomes
// 65520/65535: brightened, or darkened when it lies above 65535/65520 (it would clip). Leaves
// the image alone for floating-point output and when the maximum is already at full scale. On a
// rescale the pointer receives a new image; otherwise, and on any error, it keeps the old one.
// Returns the factor the samples were multiplied by (1 when they were left as they were).
float rescaleToFullRange(const ZaffrelCtx& ctx, AutoPtr<dng_image>& image);

} // namespace exposure
