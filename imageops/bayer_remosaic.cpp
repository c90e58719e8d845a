/*
 * Converts between three-plane images and one-plane Bayer mosaics, and wraps the SDK's downscaled
 * fast interpolation. remosaic takes, per pixel, the plane that sitePlane names at the position
 * offset by the red site's parity. createBayerColorMask fills a three-plane mask and marks one
 * pixel per factor-sized block in that block's colour plane. prepareDemosaicWithSdk sizes the
 * output at once but returns the interpolation as a closure to run later.
 */
#include <cstring>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"
#include "sdk/host/host.h"
#include "sdk/render/fast_interpolate.h"

namespace bayer {

namespace {

template <typename T>
void remosaicTmpl(dng_image& out, const dng_image& in, const dng_point& redSite)
{
    const dng_pixel_buffer& src = in.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    const dng_rect& b = in.Bounds();
    const int32 H = (int32)b.H(), W = (int32)b.W();
    for (int32 r = 0; r < H; ++r) {
        for (int32 c = 0; c < W; ++c) {
            // Offsetting row and column by the red site moves the pattern: with a red site of (1,
            // 0), row 0 takes the plane sitePlane gives row 1.
            const uint32 plane = src.fPlane + (uint32)detail::sitePlane(r + redSite.v, c + redSite.h);
            // Copying sizeof(T) bytes moves one sample of either pixel type unchanged.
            std::memcpy(dst.DirtyPixel(b.t + r, b.l + c, dst.fPlane), src.ConstPixel(b.t + r, b.l + c, plane),
                        sizeof(T));
        }
    }
}

} // namespace

void remosaic(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& image)
{
    remosaic(ctx, output, image, dng_point(0, 0));
}

void remosaic(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& image, const dng_point& redSite)
{
    image::prepareImage(hostOf(ctx), output, image, 0, 1, 1);
    // Only parity matters, so a red site of (3, 2) acts as (1, 0).
    const dng_point site(redSite.v & 1, redSite.h & 1);
    switch (image.PixelType()) {
    case ttFloat:
        remosaicTmpl<real32>(*output, image, site);
        break;
    case ttShort:
        remosaicTmpl<uint16>(*output, image, site);
        break;
    default:
        ThrowNotYetImplemented("Remosaic for unsupported pixel type");
    }
}

void createBayerColorMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, uint16 fill, int factor)
{
    createBayerColorMask(ctx, mask, fill, factor, dng_point(0, 0));
}

void createBayerColorMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, uint16 fill, int factor,
                          const dng_point& redSite)
{
    const uint32 pv = (uint32)(redSite.v & 1), ph = (uint32)(redSite.h & 1);
    dng_image& m = *mask;
    const dng_rect bounds = m.Bounds();
    const uint32 f = (uint32)factor;
    // Integer division: rows and columns past the last whole block are neither filled nor marked.
    const uint32 blockRows = bounds.H() / f;
    const uint32 blockCols = bounds.W() / f;
    parallelize(ctx, "createBayerColorMask", blockRows, [&](uint32 i0, uint32 i1) {
        dng_pixel_buffer& buf = m.Buffer();
        const int32 top = SafeInt32Add(bounds.t, SafeInt32Mult((int32)i0, (int32)f));
        const int32 bottom = SafeInt32Add(bounds.t, SafeInt32Mult((int32)i1, (int32)f));
        // Each slice fills only its own block rows in all three planes before marking, so slices
        // never write the same rows.
        buf.SetConstant(dng_rect(top, bounds.l, bottom, bounds.r), 0, 3, fill);
        for (uint32 i = i0; i < i1; ++i) {
            const int32 row = bounds.t + (int32)(i * f);
            for (uint32 j = 0; j < blockCols; ++j) {
                // The top-left pixel of each block gets full scale in the plane given by the
                // block's row and column parity: with no red-site offset, block (0, 0) marks plane
                // 0, (0, 1) plane 1 and (1, 1) plane 2.
                const uint32 plane = ((i + pv) & 1) + ((j + ph) & 1);
                *buf.DirtyPixel_uint16(row, bounds.l + (int32)(j * f), plane) = 65535;
            }
        }
    });
}

void demosaicWithSdk(const ZaffrelCtx& ctx, dng_negative& negative, AutoPtr<dng_image>& output,
                     const dng_image& mosaic, uint32 factor)
{
    // Builds the closure and runs it at once.
    prepareDemosaicWithSdk(ctx, negative, output, mosaic, factor)();
}

std::function<void()> prepareDemosaicWithSdk(const ZaffrelCtx& ctx, const dng_negative& negative,
                                             AutoPtr<dng_image>& output, const dng_image& mosaic, uint32 factor,
                                             real32 floatScale, real32 floatOffset)
{
    dng_host& host = hostOf(ctx);
    const dng_mosaic_info* info = negative.GetMosaicInfo();
    if (!info) ThrowProgramError("Downscaled demosaic of a negative without a mosaic");
    const dng_rect bounds = FastInterpolatedBounds(mosaic.Bounds(), factor);
    // An existing output is reused only when its bounds match and it has three planes of type
    // ttShort; otherwise it is replaced.
    if (!(output && output->Bounds() == bounds && output->Planes() == 3 && output->PixelType() == ttShort))
        output.Reset(host.Make_dng_image(bounds, 3, ttShort));
    dng_image* out = output.Get();
    // The mosaic info is copied into the closure, but the host and mosaic are held by reference
    // and the output by raw pointer, so all three must outlive the closure and output must not be
    // reset before it runs.
    return [&host, pattern = *info, &mosaic, out, factor, floatScale, floatOffset] {
        InterpolateFast(host, pattern, mosaic, *out, dng_point((int32)factor, (int32)factor), floatScale, floatOffset);
    };
}

} // namespace bayer
