#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer_bilinear.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"

namespace bayer::detail {

void checkMosaic(const dng_image& mosaic)
{
    if (mosaic.Planes() != 1) ThrowProgramError("Demosacing an already demosaiced image");
}

void demosaicBL(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicBL", rowCount(mosaic), [&](uint32 first, uint32 end) {
        checkMosaic(mosaic);
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            for (int32 c = 0; c < m.Width(); ++c) {
                uint16* p = o.Pixel(r, c);
                p[0] = bilinear::red(m, r, c);
                p[o.PlaneStep()] = bilinear::green(m, r, c);
                p[2 * o.PlaneStep()] = bilinear::blue(m, r, c);
            }
        }
    });
}

void demosaicFake(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicFake", rowCount(mosaic), [&](uint32 first, uint32 end) {
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            for (int32 c = 0; c < m.Width(); ++c) {
                uint16* p = o.Pixel(r, c);
                const uint16 v = m(r, c);
                p[0] = v;
                p[o.PlaneStep()] = v;
                p[2 * o.PlaneStep()] = v;
            }
        }
    });
}

} // namespace bayer::detail
