#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/bayer.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_geometry.h"
#include "io/debug_hook.h"
#include "sdk/host/host.h"

namespace bayer {

void demosaic(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& mosaic,
              int methodOverride)
{
    using namespace detail;
    int method = methodOverride;
    if (methodOverride == 0) {
        method = ctx.demosaicMethod;
        saveMask(ctx, imageFile, "demosaic-before", mosaic);
    }
    switch (method) {
    case kDemosaicBilinear:
        demosaicBL(ctx, output, mosaic);
        break;
    case kDemosaicGreyCopy:
        demosaicFake(ctx, output, mosaic);
        break;
    case kDemosaicMHC:
        demosaicMHC(ctx, output, mosaic);
        break;
    case kDemosaicMHCHybrid: {
        AutoPtr<dng_image> bilinear;
        demosaicBL(ctx, bilinear, mosaic);
        demosaicMHCHybrid(ctx, output, mosaic, *bilinear);
        break;
    }
    case kDemosaicMHCHybridSmoothed: {
        AutoPtr<dng_image> bilinear, hybrid;
        demosaicBL(ctx, bilinear, mosaic);
        demosaicMHCHybrid(ctx, hybrid, mosaic, *bilinear);
        demosaicSmartBlur(ctx, imageFile, output, *hybrid);
        break;
    }
    case kDemosaicSafeMHCVNG: {
        // The stages' whole images are made only when the refinement's input is asked for.
        if (!imageFile || !isMaskSelected(ctx, "demosaic-vng-before")) {
            demosaicSafeMHCVNG(ctx, output, mosaic);
            break;
        }
        AutoPtr<dng_image> bilinear, safe;
        demosaicBL(ctx, bilinear, mosaic);
        demosaicMHCSafe(ctx, safe, mosaic, *bilinear);
        demosaicVNG(ctx, imageFile, output, *safe);
        break;
    }
    default:
        // kDemosaicByConverter leaves demosaicing to the converter: a mosaic reaching this point
        // cannot be served.
        ThrowUnsupportedDNG();
    }
    if (methodOverride == 0) saveMask(ctx, imageFile, "demosaic-after", *output);
}

void demosaic(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& mosaic,
              int methodOverride, const dng_point& redSite)
{
    const int32 pv = redSite.v & 1, ph = redSite.h & 1;
    if ((pv == 0 && ph == 0) || mosaic.Planes() != 1 || mosaic.PixelType() != ttShort)
        return demosaic(ctx, imageFile, output, mosaic, methodOverride);
    // The methods read R G / G B from the top-left sample: where red lies lower or further right,
    // a row above and a column to the left are added, each a mirror of row or column 1 (the
    // same colours as the missing ones), and the result is cut back to the mosaic's bounds.
    const dng_rect b = mosaic.Bounds();
    const int32 H = (int32)b.H(), W = (int32)b.W();
    if (H < 2 || W < 2) return demosaic(ctx, imageFile, output, mosaic, methodOverride);
    AutoPtr<dng_image> padded(hostOf(ctx).Make_dng_image(dng_rect(H + pv, W + ph), 1, ttShort));
    const dng_pixel_buffer& src = mosaic.Buffer();
    dng_pixel_buffer& dst = padded->Buffer();
    for (int32 r = 0; r < H + pv; ++r) {
        const int32 sr = r < pv ? 1 : r - pv;
        const uint16* in = src.ConstPixel_uint16(b.t + sr, b.l, src.fPlane);
        uint16* out = dst.DirtyPixel_uint16(r, 0, 0);
        if (ph) out[0] = in[src.fColStep];
        for (int32 c = 0; c < W; ++c) out[(c + ph) * dst.fColStep] = in[c * src.fColStep];
    }
    AutoPtr<dng_image> full;
    demosaic(ctx, imageFile, full, *padded, methodOverride);
    image::cropImage(ctx, output, *full, dng_rect(pv, ph, pv + H, ph + W));
}

} // namespace bayer
