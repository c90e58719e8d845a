#include "app/ZaffrelCtx.h"
#include "imageops/bayer.h"
#include "imageops/bayer_detail.h"
#include "io/debug_hook.h"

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

} // namespace bayer
