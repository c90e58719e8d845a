/*
 * Builds one frame's deghost weight mask. The frame is shrunk, its colour distance to the shrunken
 * reference measured and optionally blurred, then thresholded against noise and optionally
 * softened at the ghosts' edges. The small mask is resampled to the frame's size and clamped to
 * 0..1. deghostSmallMask does all the work at the reduced size. expandDeghostMask fills any band
 * of the full mask, and deghostMask runs both over the whole frame, with each step's image passed
 * to saveMask under the given name.
 */
#include <algorithm>

#include "analysis/deghost.h"
#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/convolution.h"
#include "imageops/image_prepare.h"
#include "imageops/shrink.h"
#include "io/debug_hook.h"
#include "sdk/host/host.h"
#include "sdk/render/resample.h"
#include "stacking/accumulation.h"

namespace masking {

namespace {

// Bicubic resampling overshoots at sharp edges; a weight must stay within 0 and 1.
void clampToUnit(const ZaffrelCtx& ctx, dng_image& mask)
{
    dng_pixel_buffer& buf = mask.Buffer();
    const dng_rect b = mask.Bounds();
    const uint32 width = b.W();
    // Rows are clamped independently, so the height is split into ranges across threads.
    parallelize(ctx, "deghostMask:clamp", b.H(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            float* p = buf.DirtyPixel_real32(b.t + (int32)r, b.l, buf.fPlane);
            for (uint32 c = 0; c < width; ++c) {
                float& v = p[(size_t)c * buf.fColStep];
                v = std::clamp(v, 0.0f, 1.0f);
            }
        }
    });
}

} // namespace

void deghostSmallMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const FrameNoise& frameNoise,
                      const dng_image& frame, const FrameNoise& referenceNoise, const dng_image& deghostReference,
                      float exposureScale, const dng_point& offset)
{
    if (frame.Bounds().t != 0 || frame.Bounds().l != 0 || frame.PixelType() != ttShort || frame.Planes() != 3)
        ThrowNotYetImplemented("Deghosting for translated image, unsuported pixel type, or mosaiced image");
    // The shrink factor matches the reference's: for example, superResolution 2 and
    // deghostShrinkFactor 4 give 8.
    const int32 f = (int32)ctx.superResolution * ctx.deghostShrinkFactor;

    AutoPtr<dng_image> frameSmall;
    image::shrinkImage(ctx, frameSmall, frame, (uint32)f, 0);
    saveMask(ctx, name, "mask-deghost-input-demosaic-small", *frameSmall);

    // Integer division truncates toward zero: offset (-13, 20) with f = 8 becomes (-1, 2).
    const dng_point smallOffset(offset.v / f, offset.h / f);
    AutoPtr<dng_image> delta;
    deghostDelta(ctx, delta, *frameSmall, deghostReference, exposureScale, smallOffset, referenceNoise.black,
                 frameNoise.black);
    saveMask(ctx, name, "mask-deghost-delta-abs", *delta);

    AutoPtr<dng_image> mask;
    if (ctx.deghostBlurDelta) {
        blurGaussian5(ctx, mask, *delta);
        saveMask(ctx, name, "mask-deghost-delta-absblurred", *mask);
    } else {
        // Without blurring, delta's image moves into mask and delta is left empty for reuse as
        // scratch.
        mask.Reset(delta.Release());
    }
    AutoPtr<dng_image>& scratch = delta;

    // The threshold rewrites mask in place, at the bounds shared with deghostReference and
    // frameSmall.
    deghostThreshold(ctx, *mask, referenceNoise.profile, deghostReference, frameNoise.profile, *frameSmall,
                     exposureScale);
    saveMask(ctx, name, "mask-deghost", *mask);

    if (ctx.deghostBlurMask) {
        // The blurred mask under the mask itself: ghosts stay excluded, and the weight of the
        // pixels around them falls off smoothly instead of stepping.
        blurGaussian5(ctx, scratch, *mask);
        AutoPtr<dng_image> combined(hostOf(ctx).Make_dng_image(mask->Bounds(), 1, ttFloat));
        // combined starts at zero, so it holds only what addScaled adds.
        combined->SetConstant_real32(0.0f);
        accumulation::addScaled(ctx, *combined, *scratch, 1.0f, mask.Get(), dng_point(0, 0), 0);
        mask.Reset(combined.Release());
        saveMask(ctx, name, "mask-deghost-blurred", *mask);
    }
    // The blurred intermediate is freed before the mask is handed out.
    scratch.Reset();
    out.Reset(mask.Release());
}

void expandDeghostMask(const ZaffrelCtx& ctx, dng_image& out, const dng_image& small, const dng_rect& frameBounds)
{
    // Only frameBounds of out is written, which lets a caller fill the full-size mask band by
    // band.
    ResampleImagePart(hostOf(ctx), small, frameBounds, out);
    clampToUnit(ctx, out);
}

void deghostMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const FrameNoise& frameNoise,
                 const dng_image& frame, const FrameNoise& referenceNoise, const dng_image& deghostReference,
                 float exposureScale, const dng_point& offset)
{
    AutoPtr<dng_image> small;
    deghostSmallMask(ctx, small, name, frameNoise, frame, referenceNoise, deghostReference, exposureScale, offset);
    // out takes the frame's bounds as a one-plane float image before being filled over the whole
    // frame.
    image::prepareImage(hostOf(ctx), out, frame, ttFloat, 1, 1);
    expandDeghostMask(ctx, *out, *small, frame.Bounds());
    saveMask(ctx, name, "mask-deghost-big", *out);
}

} // namespace masking
