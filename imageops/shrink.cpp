#include "imageops/shrink.h"

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "sdk/core/safe_math.h"
#include "sdk/host/host.h"
#include "sdk/render/resample.h"

namespace image {

namespace {

template <typename S, typename D>
D halfOf(S tl, S tr, S bl, S br);

template <>
uint16 halfOf<uint16, uint16>(uint16 tl, uint16 tr, uint16 bl, uint16 br)
{
    return (uint16)(((uint32)tl + tr + bl + br + 2) >> 2);
}
template <>
float halfOf<uint16, float>(uint16 tl, uint16 tr, uint16 bl, uint16 br)
{
    const float sum = (float)tl + (float)tr + (float)bl + (float)br;
    return sum * (1.0f / 65535.0f) * 0.25f;
}
template <>
float halfOf<float, float>(float tl, float tr, float bl, float br)
{
    return (((tl + tr) + bl) + br) * 0.25f;
}
template <>
uint16 halfOf<float, uint16>(float tl, float tr, float bl, float br)
{
    const float v = (tl + tr + bl + br) * 65535.0f * 0.25f + 0.5f;
    // Samples outside [0, 1] (or not numbers) would make the conversion undefined.
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return (uint16)v;
}

// One exact halving: output (y, x) is the mean of source rows 2y, 2y + 1 and columns 2x, 2x + 1.
template <typename S, typename D>
void fastShrinkImageByHalf(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType)
{
    const uint32 h = source.Height();
    const uint32 w = source.Width();
    const uint32 planes = source.Planes();
    out.Reset(hostOf(ctx).Make_dng_image(dng_rect((int32)(h / 2), (int32)(w / 2)), planes, pixelType));
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out->Buffer();
    parallelize(ctx, "shrinkImage", h / 2, [&](uint32 first, uint32 end) {
        const uint64 stop = std::min<uint64>((uint64)end * 2, h - 1);
        for (uint64 i = (uint64)first * 2; i < stop; i += 2) {
            const int32 row = (int32)i;
            for (uint32 j = 0; j + 1 < w; j += 2) {
                const S* tl = static_cast<const S*>(src.ConstPixel(row, (int32)j, src.fPlane));
                const S* tr = tl + src.fColStep;
                const S* bl = tl + src.fRowStep;
                const S* br = bl + src.fColStep;
                D* o = static_cast<D*>(dst.DirtyPixel(row / 2, (int32)(j / 2), dst.fPlane));
                for (uint32 p = 0; p < planes; ++p) {
                    const int64 ps = (int64)p * src.fPlaneStep;
                    o[(int64)p * dst.fPlaneStep] = halfOf<S, D>(tl[ps], tr[ps], bl[ps], br[ps]);
                }
            }
        }
    });
}

void halve(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType)
{
    const bool fromShort = source.PixelType() == ttShort;
    const bool toShort = pixelType == ttShort;
    if (fromShort && toShort) fastShrinkImageByHalf<uint16, uint16>(ctx, out, source, pixelType);
    else if (fromShort) fastShrinkImageByHalf<uint16, float>(ctx, out, source, pixelType);
    else if (toShort) fastShrinkImageByHalf<float, uint16>(ctx, out, source, pixelType);
    else fastShrinkImageByHalf<float, float>(ctx, out, source, pixelType);
}

bool halvingType(uint32 t) { return t == ttShort || t == ttFloat; }

} // namespace

void shrinkImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 factor,
                 uint32 pixelType)
{
    if (factor == 0) ThrowProgramError("Shrink factor of 0");
    const uint32 type = pixelType ? pixelType : source.PixelType();
    const dng_rect& sb = source.Bounds();
    const dng_rect target((int32)((uint32)sb.t / factor), (int32)((uint32)sb.l / factor),
                          (int32)((uint32)sb.b / factor), (int32)((uint32)sb.r / factor));

    // When out holds the source, replacing out's image must not free the source before the
    // new image has been made from it.
    AutoPtr<dng_image> ownedSource;
    if (out.Get() == &source) ownedSource.Reset(out.Release());

    AutoPtr<dng_image> current;
    const bool fastAllowed = ctx.fastShrink && sb.t == 0 && sb.l == 0 && halvingType(source.PixelType()) &&
                             halvingType(type);
    if (fastAllowed) {
        uint32 f = factor;
        uint32 h = source.Height();
        uint32 w = source.Width();
        while ((f & 1) == 0) {
            if (f == 2 && ((h & 1) || (w & 1))) break;
            AutoPtr<dng_image> half;
            halve(ctx, half, current ? *current : source, type);
            current = std::move(half);
            h /= 2;
            w /= 2;
            f /= 2;
        }
        if (current && f == 1) {
            out = std::move(current);
            return;
        }
    }

    const dng_image& from = current ? *current : source;
    dng_host& host = hostOf(ctx);
    if (!(out && out->Bounds() == target && out->Planes() == source.Planes() && out->PixelType() == type))
        out.Reset(host.Make_dng_image(target, source.Planes(), type));
    ResampleImage(host, from, *out);
}

} // namespace image
