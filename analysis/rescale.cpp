#include "analysis/rescale.h"

#include "analysis/statistics.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "stacking/accumulation.h"

namespace exposure {

namespace {
// 65535/65520 and 65520/65535 as single-precision constants.
constexpr float kMinGain = 1.0002288818359375f;
constexpr float kTarget = 0.9997711181640625f;
} // namespace

float rescaleToFullRange(const ZaffrelCtx& ctx, AutoPtr<dng_image>& image)
{
    // The statistics read every sample as a float; a 16-bit image would be read past its end.
    if (image->PixelType() != ttFloat) ThrowNotYetImplemented("Rescaling a non floating-point image");
    const float m = findClippedMaxValue(ctx, *image, ctx.clipPercent);
    if (!(m > 0.0f)) return 1.0f;
    const float g = 1.0f / m;
    // A result above full scale (a bracket merged at a brighter frame's level) is brought down
    // as well: a 16-bit file would clip the highlights that the darker frames hold, and the
    // result's level would hang on which frame the inputs list first.
    const bool above = m > kMinGain;
    if (!above && (m >= 1.0f || !(g > kMinGain))) return 1.0f;
    if (ctx.floatBits != 0) return 1.0f;

    AutoPtr<dng_image> scaled;
    image::prepareImage(hostOf(ctx), scaled, *image, 0, 0, 1);
    scaled->SetConstant_real32(0.0f);
    accumulation::addScaled(ctx, *scaled, *image, g * kTarget, nullptr, dng_point(0, 0), 0);
    image.Reset(scaled.Release());
    return g * kTarget;
}

} // namespace exposure
