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

// One exact halving, output (y, x) being the mean of source rows 2y, 2y + 1 and columns 2x,
// 2x + 1; or two at once, output (y, x) being the halving of the four first-halving samples of
// source rows 4y .. 4y + 3 and columns 4x .. 4x + 3, each taken as the first halving takes it,
// with no image of the half size made (for sides whose halves are even, where the second halving
// takes every sample of the first).
template <typename S, typename D>
void fastShrink(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType, bool twice)
{
    const uint32 h = source.Height();
    const uint32 w = source.Width();
    const uint32 planes = source.Planes();
    const uint32 step = twice ? 4 : 2;
    out.Reset(hostOf(ctx).Make_dng_image(dng_rect((int32)(h / step), (int32)(w / step)), planes, pixelType));
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out->Buffer();
    const int64 cs = src.fColStep, rs = src.fRowStep;
    if (twice) {
        parallelize(ctx, "shrinkImage", h / 4, [&](uint32 first, uint32 end) {
            for (uint32 y = first; y < end; ++y) {
                const int32 row = (int32)(4 * y);
                for (uint32 x = 0; x < w / 4; ++x) {
                    const S* a = static_cast<const S*>(src.ConstPixel(row, (int32)(4 * x), src.fPlane));
                    D* o = static_cast<D*>(dst.DirtyPixel((int32)y, (int32)x, dst.fPlane));
                    for (uint32 p = 0; p < planes; ++p) {
                        const S* q = a + (int64)p * src.fPlaneStep;
                        auto half = [&](int64 r, int64 c) {
                            const S* tl = q + r * rs + c * cs;
                            return halfOf<S, D>(tl[0], tl[cs], tl[rs], tl[rs + cs]);
                        };
                        o[(int64)p * dst.fPlaneStep] = halfOf<D, D>(half(0, 0), half(0, 2), half(2, 0), half(2, 2));
                    }
                }
            }
        });
        return;
    }
    parallelize(ctx, "shrinkImage", h / 2, [&](uint32 first, uint32 end) {
        const uint64 stop = std::min<uint64>((uint64)end * 2, h - 1);
        for (uint64 i = (uint64)first * 2; i < stop; i += 2) {
            const int32 row = (int32)i;
            for (uint32 j = 0; j + 1 < w; j += 2) {
                const S* tl = static_cast<const S*>(src.ConstPixel(row, (int32)j, src.fPlane));
                const S* tr = tl + cs;
                const S* bl = tl + rs;
                const S* br = bl + cs;
                D* o = static_cast<D*>(dst.DirtyPixel(row / 2, (int32)(j / 2), dst.fPlane));
                for (uint32 p = 0; p < planes; ++p) {
                    const int64 ps = (int64)p * src.fPlaneStep;
                    o[(int64)p * dst.fPlaneStep] = halfOf<S, D>(tl[ps], tr[ps], bl[ps], br[ps]);
                }
            }
        }
    });
}

void halve(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType, bool twice)
{
    const bool fromShort = source.PixelType() == ttShort;
    const bool toShort = pixelType == ttShort;
    if (fromShort && toShort) fastShrink<uint16, uint16>(ctx, out, source, pixelType, twice);
    else if (fromShort) fastShrink<uint16, float>(ctx, out, source, pixelType, twice);
    else if (toShort) fastShrink<float, uint16>(ctx, out, source, pixelType, twice);
    else fastShrink<float, float>(ctx, out, source, pixelType, twice);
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
            // Where a second halving follows the first, both are made at once.
            const bool twice = f % 4 == 0 && (f > 4 || ((h / 2) % 2 == 0 && (w / 2) % 2 == 0));
            AutoPtr<dng_image> smaller;
            halve(ctx, smaller, current ? *current : source, type, twice);
            current = std::move(smaller);
            const uint32 step = twice ? 4 : 2;
            h /= step;
            w /= step;
            f /= step;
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
