/*
 * Reduces a three-plane image to one value per pixel. convertToGray prepares a one-plane output,
 * checks the types, planes and optional weight image, then runs one of four template instances
 * chosen by source and output sample type. The storeGray specialisations move the weighted sum
 * between the 16-bit 0..65535 scale and the float unit scale. convertToMinChannel writes the
 * smallest of the three samples of each 16-bit pixel into every output plane, on the calling
 * thread.
 */
#include "imageops/gray.h"

#include <algorithm>
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"

namespace color {

namespace {

// The three weights sum to 1, so a pixel with equal channels keeps that value as its grey.
constexpr float kLumaR = 0.2126f;
constexpr float kLumaG = 0.7152f;
constexpr float kLumaB = 0.0722f;
constexpr float kInv65535 = 1.0f / 65535.0f;

template <typename T>
inline float readSample(const T* p)
{
    return (float)*p;
}

// Integer parts of out-of-range values are clamped (weights below 1 can lift a value past
// full scale); not-a-number becomes 0.
inline uint16 truncToUint16(float y)
{
    if (!(y > 0.0f)) return 0;
    if (y >= 65535.0f) return 65535;
    return (uint16)y;
}

template <typename S, typename D>
inline D storeGray(float y);

// Same-scale 16-bit output truncates rather than rounds: a sum of 1000.9 is stored as 1000.
template <>
inline uint16 storeGray<uint16, uint16>(float y)
{
    return truncToUint16(y);
}
// A 16-bit source gives a float in unit range: 65535 becomes 1.0.
template <>
inline float storeGray<uint16, float>(float y)
{
    return y * kInv65535;
}
// Float to 16-bit scales and rounds to nearest: 0.5 gives 32767.5 + 0.5, stored as 32768.
template <>
inline uint16 storeGray<float, uint16>(float y)
{
    return truncToUint16(y * 65535.0f + 0.5f);
}
template <>
inline float storeGray<float, float>(float y)
{
    return y;
}

} // namespace

template <typename S, typename D>
void convertToGrayTmpl(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source, const dng_image* weights)
{
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    // With no weight image the loop takes the unweighted branch and never touches a weight buffer.
    const dng_pixel_buffer* wbuf = weights ? &weights->Buffer() : nullptr;
    const uint32 height = source.Bounds().H();
    const uint32 width = source.Bounds().W();
    parallelize(ctx, "convertToGray", height, [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            // Each row is addressed from its own buffer's area, so source and output may have
            // different origins. The row and column counts come from the source.
            const S* s = static_cast<const S*>(src.ConstPixel(src.fArea.t + (int32)r, src.fArea.l, src.fPlane));
            D* d = static_cast<D*>(dst.DirtyPixel(dst.fArea.t + (int32)r, dst.fArea.l, dst.fPlane));
            if (!wbuf) {
                for (uint32 c = 0; c < width; ++c) {
                    const float y = ((0.0f + readSample(s) * kLumaR) + readSample(s + src.fPlaneStep) * kLumaG) +
                                    readSample(s + 2 * src.fPlaneStep) * kLumaB;
                    *d = storeGray<S, D>(y);
                    s += src.fColStep;
                    d += dst.fColStep;
                }
            } else {
                const float* w = wbuf->ConstPixel_real32(wbuf->fArea.t + (int32)r, wbuf->fArea.l, wbuf->fPlane);
                for (uint32 c = 0; c < width; ++c) {
                    // Each channel is divided by its weight before being weighted. For example,
                    // red 1000 with weight 0.5 counts as 2000 * 0.2126.
                    const float y = ((readSample(s) * kLumaR / w[0] + 0.0f) +
                                     readSample(s + src.fPlaneStep) * kLumaG / w[wbuf->fPlaneStep]) +
                                    readSample(s + 2 * src.fPlaneStep) * kLumaB / w[2 * wbuf->fPlaneStep];
                    *d = storeGray<S, D>(y);
                    s += src.fColStep;
                    d += dst.fColStep;
                    w += wbuf->fColStep;
                }
            }
        }
    });
}

void convertToGray(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType,
                   const dng_image* weights)
{
    // pixelType 0 keeps the source's type, and planes 1 forces a one-plane output.
    image::prepareImage(hostOf(ctx), out, source, pixelType, 1, 1);
    const uint32 st = source.PixelType();
    const uint32 dt = out->PixelType();
    if ((st != ttShort && st != ttFloat) || (dt != ttShort && dt != ttFloat))
        ThrowNotYetImplemented("Converting to grey for unsupported pixel types");
    // Every pixel is read as three samples; fewer planes would read past the source.
    if (source.Planes() < 3) ThrowNotYetImplemented("Converting to grey for unexpected number of planes");
    // The weight image is read with the source's own row and column offsets, so it must share the
    // source's bounds.
    if (weights && (weights->PixelType() != ttFloat || weights->Planes() < 3 || !(weights->Bounds() == source.Bounds())))
        ThrowProgramError("Weight image does not match the image converted to grey");

    if (st == ttShort && dt == ttShort) convertToGrayTmpl<uint16, uint16>(ctx, *out, source, weights);
    else if (st == ttShort) convertToGrayTmpl<uint16, float>(ctx, *out, source, weights);
    else if (dt == ttShort) convertToGrayTmpl<float, uint16>(ctx, *out, source, weights);
    else convertToGrayTmpl<float, float>(ctx, *out, source, weights);
}

void convertToMinChannel(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 planes)
{
    // planes 0 gives the output as many planes as the source, each holding the same minimum.
    image::prepareImage(hostOf(ctx), out, source, ttShort, planes, 1);
    // Every pixel is read as three 16-bit samples; anything else would be misread or overrun.
    if (source.PixelType() != ttShort || source.Planes() < 3)
        ThrowNotYetImplemented("Channel minimum for unsupported image");
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out->Buffer();
    const uint32 height = source.Bounds().H();
    const uint32 width = source.Bounds().W();
    const uint32 outPlanes = out->Planes();
    for (uint32 r = 0; r < height; ++r) {
        const uint16* s = src.ConstPixel_uint16(src.fArea.t + (int32)r, src.fArea.l, src.fPlane);
        uint16* d = dst.DirtyPixel_uint16(dst.fArea.t + (int32)r, dst.fArea.l, dst.fPlane);
        for (uint32 c = 0; c < width; ++c) {
            // The minimum is taken on the raw 16-bit values, so no rounding or clamping is
            // involved.
            const uint16 m = std::min({s[0], s[src.fPlaneStep], s[2 * src.fPlaneStep]});
            for (uint32 p = 0; p < outPlanes; ++p) d[p * dst.fPlaneStep] = m;
            s += src.fColStep;
            d += dst.fColStep;
        }
    }
}

} // namespace color
