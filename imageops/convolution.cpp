/*
 * Separable convolution with repeated edge samples. applyKernel2D checks sample type, plane count
 * and fit, then picks a template instance. That instance filters every row of the source into a
 * temporary image shaped like the destination, then every column of the temporary into the
 * destination. filterLine handles one line, and the blur presets prepare the output like the
 * source before convolving.
 */
#include "imageops/convolution.h"

#include <algorithm>
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"

namespace {

const float kGaussian5[5] = {0.06136f, 0.24477f, 0.38774f, 0.24477f, 0.06136f};
const float kBinomial3[3] = {0.25f, 0.5f, 0.25f};

// Stores a unit-range result as a 16-bit sample; only kernels with negative taps or a tap sum
// above 1 can leave the range, and those are clamped.
inline uint16 toShort(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return (uint16)v;
}

// One line of n samples from src (step srcStep) into dst (step dstStep).
template <typename T>
void filterLine(const T* src, int64 srcStep, T* dst, int64 dstStep, uint32 count, uint32 length, const float* taps)
{
    // An even length has no centre tap, so r would not place the kernel symmetrically.
    if ((length & 1) == 0) ThrowNotYetImplemented("Even sized kernel");
    const int64 n = count;
    const int64 r = length / 2;
    // The tap sum only renormalises border outputs; the interior loop stores the plain weighted
    // sum.
    float wsum = 0.0f;
    for (uint32 k = 0; k < length; ++k) wsum += taps[k];

    auto sample = [&](int64 i) -> float { return (float)src[i * srcStep]; };
    auto border = [&](int64 x) -> float {
        float acc = 0.0f;
        for (uint32 k = 0; k < length; ++k) {
            // Taps falling off the line reuse the end sample: with n = 10, r = 2 and x = 0, tap 0
            // reads index -2, clamped to 0.
            const int64 i = std::clamp<int64>(x - r + (int64)k, 0, n - 1);
            // 16-bit samples are brought to unit range per tap and scaled back by 65535 when
            // stored.
            if constexpr (std::is_same_v<T, uint16>) acc += (sample(i) * taps[k]) / 65535.0f;
            else acc += taps[k] * sample(i);
        }
        return acc;
    };

    // The three ranges never overlap and cover every index even on short lines. For n = 3 and r =
    // 2 the left loop does 0 and 1, the interior loop is empty, and the right loop starts at
    // max(2, 1) = 2.
    const int64 leftEnd = std::min(r, n);
    for (int64 x = 0; x < leftEnd; ++x) {
        const float acc = border(x);
        if constexpr (std::is_same_v<T, uint16>) dst[x * dstStep] = toShort((acc * 65535.0f) / wsum + 0.5f);
        else dst[x * dstStep] = acc / wsum;
    }
    for (int64 x = r; x < n - r; ++x) {
        float acc = 0.0f;
        const T* s = src + (x - r) * srcStep;
        for (uint32 k = 0; k < length; ++k) {
            if constexpr (std::is_same_v<T, uint16>) acc += ((float)s[(int64)k * srcStep] * taps[k]) / 65535.0f;
            else acc += taps[k] * (float)s[(int64)k * srcStep];
        }
        // No division by wsum here, so a kernel whose taps do not sum to 1 brightens or darkens
        // the interior but not the border.
        if constexpr (std::is_same_v<T, uint16>) dst[x * dstStep] = toShort(acc * 65535.0f + 0.5f);
        else dst[x * dstStep] = acc;
    }
    for (int64 x = std::max(r, n - r); x < n; ++x) {
        const float acc = border(x);
        if constexpr (std::is_same_v<T, uint16>) dst[x * dstStep] = toShort((acc / wsum) * 65535.0f + 0.5f);
        else dst[x * dstStep] = acc / wsum;
    }
}

template <typename T, uint32 Planes>
void applyKernel2DTmpl(const ZaffrelCtx& ctx, dng_image& destination, const dng_image& source, uint32 length,
                       const float* taps)
{
    const dng_rect area = source.Bounds();
    const uint32 height = area.H();
    const uint32 width = area.W();
    AutoPtr<dng_image> temporary;
    // The temporary matches the destination in bounds, planes and type. The horizontal pass only
    // reads the source and only writes the temporary, which is why the source may be the
    // destination itself.
    image::prepareImage(hostOf(ctx), temporary, destination, 0, 0, 1);

    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& tmp = temporary->Buffer();
    dng_pixel_buffer& dst = destination.Buffer();

    parallelize(ctx, "applyKernel2D:horizontal", height, [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i) {
            const int32 row = area.t + (int32)i;
            for (uint32 p = 0; p < Planes; ++p) {
                // Rows and columns are addressed with the source's area in all three buffers,
                // which the fit check in applyKernel2D makes valid.
                const T* s = static_cast<const T*>(src.ConstPixel(row, area.l, src.fPlane + p));
                T* o = static_cast<T*>(tmp.DirtyPixel(row, area.l, tmp.fPlane + p));
                filterLine<T>(s, src.fColStep, o, tmp.fColStep, width, length, taps);
            }
        }
    });
    // Each column reads the temporary from the area's top row, using the row step as the sample
    // step.
    parallelize(ctx, "applyKernel2D:vertical", width, [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i) {
            const int32 col = area.l + (int32)i;
            for (uint32 p = 0; p < Planes; ++p) {
                const T* s = static_cast<const T*>(tmp.ConstPixel(area.t, col, tmp.fPlane + p));
                T* o = static_cast<T*>(dst.DirtyPixel(area.t, col, dst.fPlane + p));
                filterLine<T>(s, tmp.fRowStep, o, dst.fRowStep, height, length, taps);
            }
        }
    });
}

void blurWith(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source, uint32 length,
              const float* taps)
{
    // The output is kept when it already has the source's bounds, planes and type, so repeated
    // blurs reuse it.
    image::prepareImage(hostOf(ctx), output, source, 0, 0, 1);
    applyKernel2D(ctx, *output, source, length, taps);
}

} // namespace

void applyKernel2D(const ZaffrelCtx& ctx, dng_image& destination, const dng_image& source, uint32 length,
                   const float* taps)
{
    const uint32 type = destination.PixelType();
    const uint32 planes = destination.Planes();
    if (type != ttShort && type != ttFloat) ThrowNotYetImplemented("Convolution unsupported pixel type");
    if (planes != 1 && planes != 3) ThrowNotYetImplemented("Convolution unsupported number of planes");
    // Both passes address the source's rows and columns in the destination and read the source
    // with the destination's sample type and plane count.
    if ((destination.Bounds() & source.Bounds()) != source.Bounds() || source.PixelType() != type ||
        source.Planes() < planes)
        ThrowProgramError("Convolution source does not fit the destination");
    if (type == ttShort) {
        if (planes == 1) applyKernel2DTmpl<uint16, 1>(ctx, destination, source, length, taps);
        else applyKernel2DTmpl<uint16, 3>(ctx, destination, source, length, taps);
    } else {
        if (planes == 1) applyKernel2DTmpl<float, 1>(ctx, destination, source, length, taps);
        else applyKernel2DTmpl<float, 3>(ctx, destination, source, length, taps);
    }
}

void blurGaussian5(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source)
{
    blurWith(ctx, output, source, 5, kGaussian5);
}

void blurBinomial3(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source)
{
    blurWith(ctx, output, source, 3, kBinomial3);
}
