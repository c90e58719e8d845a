#include "stacking/accumulate_tmpl.h"
#include "stacking/accumulation.h"
#include "app/run_context.h"
#include "sdk/host/host.h"
#include "sdk/image/sample_convert.h"

namespace accumulation {

namespace {
// A NaN on either side compares false, so it never replaces the accumulator sample.
struct Maximum {
    float operator()(float d, float v) const { return v > d ? v : d; }
};
struct Minimum {
    float operator()(float d, float v) const { return v < d ? v : d; }
};
struct MaskedMaximum : Maximum {
    static constexpr bool kMaskSelects = true;
};
struct MaskedMinimum : Minimum {
    static constexpr bool kMaskSelects = true;
};
// A NaN divisor is not equal to 0 and gives NaN.
struct Normalize {
    float operator()(float d, float v) const { return v != 0.0f ? d / v : 0.0f; }
};
} // namespace

namespace detail {

// Normalize by a divisor that is the same for every sample, then FloatToUint16Sample, eight
// samples at a time: without a branch per sample the compiler's vectoriser takes the block,
// and a fixed count needs no run-time checks. Each sample sees the same operations in the
// same order as the plain loop, so the results are the same to the bit.
template <bool AddBlack>
void divideRowTo16(const float* s, uint16* d, int64 n, float divisor, float add)
{
    // Normalize's answer for a divisor of 0 (nothing else divides by it).
    const bool zero = divisor == 0.0f;
    auto one = [&](float x) -> uint16 {
        x = zero ? 0.0f : x / divisor;
        if constexpr (AddBlack) x += add;
        // FloatToUint16Sample as selections: NaN and values below 0 fail x > 0 and give 0,
        // which converts to 0 like the early return.
        x = x > 0.0f ? x : 0.0f;
        x = x > 1.0f ? 1.0f : x;
        return (uint16)(int32)(x * 65535.0f + 0.5f);
    };
    constexpr int64 kBlock = 8;
    int64 i = 0;
    if (!zero) {
        for (; i + kBlock <= n; i += kBlock) {
            float x[kBlock];
            for (int64 k = 0; k < kBlock; ++k) x[k] = s[i + k] / divisor;
            if constexpr (AddBlack)
                for (int64 k = 0; k < kBlock; ++k) x[k] += add;
            for (int64 k = 0; k < kBlock; ++k) x[k] = x[k] > 0.0f ? x[k] : 0.0f;
            for (int64 k = 0; k < kBlock; ++k) x[k] = x[k] > 1.0f ? 1.0f : x[k];
            for (int64 k = 0; k < kBlock; ++k) d[i + k] = (uint16)(int32)(x[k] * 65535.0f + 0.5f);
        }
    }
    for (; i < n; ++i) d[i] = one(s[i]);
}
} // namespace detail

void accumulateMaximum(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black, const dng_image* mask)
{
    if (mask) detail::accumulateSelect<MaskedMaximum>(ctx, "accumulate:maximum", dst, src, scale, mask, offset, black);
    else detail::accumulateUnmasked<Maximum>(ctx, "accumulate:maximum", dst, src, scale, offset, black);
}

void accumulateMinimum(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black, const dng_image* mask)
{
    if (mask) detail::accumulateSelect<MaskedMinimum>(ctx, "accumulate:minimum", dst, src, scale, mask, offset, black);
    else detail::accumulateUnmasked<Minimum>(ctx, "accumulate:minimum", dst, src, scale, offset, black);
}

void normalizeImage(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& divisor)
{
    detail::accumulateUnmasked<Normalize>(ctx, "accumulate:normalize", dst, divisor, 1.0f, dng_point(0, 0), 0);
}

void normalizeByConstant(const ZaffrelCtx& ctx, dng_image& dst, float divisor)
{
    if (dst.PixelType() != ttFloat) ThrowProgramError("Accumulating invalid dest pixel type (must be float)");
    dng_pixel_buffer buf = dst.Buffer();
    const dng_rect& bounds = dst.Bounds();
    const uint32 planes = dst.Planes();
    // The divisor as the image kernel sees it: sample * 1 - 0.
    const float v = divisor * 1.0f - 0.0f;
    const Normalize op;
    const bool interleaved = buf.fPlaneStep == 1 && buf.fColStep == (int32)planes;
    parallelize(ctx, "accumulate:normalize(const)", (uint32)bounds.H(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            if (interleaved) {
                float* d = buf.DirtyPixel_real32(bounds.t + (int32)r, bounds.l, 0);
                const int64 n = (int64)bounds.W() * planes;
                for (int64 i = 0; i < n; ++i) d[i] = op(d[i], v);
                continue;
            }
            for (uint32 p = 0; p < planes; ++p) {
                float* d = buf.DirtyPixel_real32(bounds.t + (int32)r, bounds.l, p);
                for (int64 c = 0; c < (int64)bounds.W(); ++c) d[c * buf.fColStep] = op(d[c * buf.fColStep], v);
            }
        }
    });
}

void normalizeByConstantTo16(const ZaffrelCtx& ctx, AutoPtr<dng_image>& image, float divisor, uint16 black)
{
    const dng_image& src = *image;
    if (src.PixelType() != ttFloat) ThrowProgramError("Accumulating invalid dest pixel type (must be float)");
    const dng_pixel_buffer& sb = src.Buffer();
    const dng_rect& bounds = src.Bounds();
    const uint32 planes = src.Planes();
    AutoPtr<dng_image> out(hostOf(ctx).Make_dng_image(bounds, planes, ttShort));
    dng_pixel_buffer& db = out->Buffer();
    if (sb.fPlaneStep != 1 || sb.fColStep != (int32)planes || db.fPlaneStep != 1 || db.fColStep != (int32)planes)
        ThrowProgramError("Normalising to 16 bits needs interleaved images");
    // The same operations in the same order as the three passes they replace.
    const float v = divisor * 1.0f - 0.0f;
    const float add = (float)black / 65535.0f;
    const int64 n = (int64)bounds.W() * planes;
    parallelize(ctx, "accumulate:normalize(const) to 16 bits", (uint32)bounds.H(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            const float* s = sb.ConstPixel_real32(bounds.t + (int32)r, bounds.l, 0);
            uint16* d = db.DirtyPixel_uint16(bounds.t + (int32)r, bounds.l, 0);
            if (black != 0) detail::divideRowTo16<true>(s, d, n, v, add);
            else detail::divideRowTo16<false>(s, d, n, v, 0.0f);
        }
    });
    image.Reset(out.Release());
}

} // namespace accumulation
