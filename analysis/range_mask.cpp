#include "analysis/range_mask.h"

#include <algorithm>

#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/bayer.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"

namespace masking {

namespace {

// Per-pixel minimum of a three-plane 16-bit image, written to every plane of a 16-bit image of
// the given plane count.
void minimumOfChannels(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source, uint32 planes)
{
    image::prepareImage(hostOf(ctx), output, source, ttShort, planes, 1);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = output->Buffer();
    const dng_rect& b = source.Bounds();
    for (int32 r = b.t; r < b.b; ++r) {
        for (int32 c = b.l; c < b.r; ++c) {
            const uint16* s = src.ConstPixel_uint16(r, c, src.fPlane);
            const uint16 m = std::min({s[0], s[src.fPlaneStep], s[2 * src.fPlaneStep]});
            for (uint32 p = 0; p < planes; ++p) *dst.DirtyPixel_uint16(r, c, dst.fPlane + p) = m;
        }
    }
}

} // namespace

void rangeMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, const dng_image& image, const char* name)
{
    const uint32 range = MaxValueForPixelType(image.PixelType());
    const uint32 threshold = (uint32)((real32)range * ctx.highlightFraction);
    const uint16 full = (uint16)range;

    AutoPtr<dng_image> single;
    image::prepareImage(hostOf(ctx), single, image, ttShort, 1, 1);
    {
        const dng_pixel_buffer& in = image.Buffer();
        dng_pixel_buffer& out = single->Buffer();
        const dng_rect& b = image.Bounds();
        const bool mosaic = image.Planes() == 1;
        for (int32 r = 0; r < (int32)b.H(); ++r) {
            for (int32 c = 0; c < (int32)b.W(); ++c) {
                const uint32 plane = in.fPlane + (mosaic ? 0u : (uint32)((r & 1) + (c & 1)));
                const uint16 v = *in.ConstPixel_uint16(b.t + r, b.l + c, plane);
                *out.DirtyPixel_uint16(b.t + r, b.l + c) = v < threshold ? full : 0;
            }
        }
    }
    saveMask(ctx, name, "mask-range-single", *single);

    AutoPtr<dng_image> spread;
    bayer::demosaic(ctx, name, spread, *single, kDemosaicBilinear);
    saveMask(ctx, name, "mask-range-demosaic", *spread);

    {
        dng_pixel_buffer& buf = spread->Buffer();
        const dng_rect& b = spread->Bounds();
        for (int32 r = b.t; r < b.b; ++r)
            for (int32 c = b.l; c < b.r; ++c)
                for (uint32 p = 0; p < 3; ++p) {
                    uint16* s = buf.DirtyPixel_uint16(r, c, buf.fPlane + p);
                    *s = *s == full ? full : 0;
                }
    }
    saveMask(ctx, name, "mask-range-demosaic-2", *spread);

    if (ctx.highlightAllChannels) minimumOfChannels(ctx, mask, *spread, image.Planes());
    else if (image.Planes() == 3) mask.Reset(spread.Release());
    else bayer::remosaic(ctx, mask, *spread);
    saveMask(ctx, name, "mask-range-final", *mask);
}

} // namespace masking
