#pragma once
// The one template behind every accumulation: checks, overlap, folded scale and black level,
// job label and the row kernel. Each combination of operation, plane counts and pixel types is
// its own instance, so the inner loops run at fixed strides without per-sample tests.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "analysis/alignment_offsets.h"
#include "app/parallelize.h"
#include "imageops/column_runs.h"
#include "sdk/core/errors.h"
#include "sdk/image/image.h"

namespace accumulation::detail {

// A 16-bit operand known by its geometry alone: its samples are never stored or read.
class dng_unstored_weight_image : public dng_image {
public:
    const dng_pixel_buffer& Buffer() const override { return fBuffer; }
    dng_pixel_buffer& Buffer() override { return fBuffer; }

protected:
    dng_unstored_weight_image(const dng_rect& bounds, uint32 planes)
    {
        fBuffer.fArea = bounds;
        fBuffer.fPlanes = planes;
        fBuffer.fPixelType = ttShort;
        fBuffer.fPixelSize = 2;
    }

private:
    dng_pixel_buffer fBuffer;
};

// Every sample is 65535 (a blend mask of full weight).
struct FullWeight {};

class dng_full_weight_image final : public dng_unstored_weight_image {
public:
    dng_full_weight_image(const dng_rect& bounds, uint32 planes) : dng_unstored_weight_image(bounds, planes) {}
    dng_image* Clone() const override { return new dng_full_weight_image(Bounds(), Planes()); }
};

template <class Pixel>
constexpr bool isFullWeight = std::is_same_v<Pixel, FullWeight>;

// 65535 in one run of columns per row and 0 in the rest of the row (a blend mask of full weight
// cut to a frame's valid area, also once resampled), known by its runs.
struct SpanWeight {};

class dng_span_weight_image final : public dng_unstored_weight_image {
public:
    dng_span_weight_image(const dng_rect& bounds, uint32 planes, const image::ColumnRuns& runs)
        : dng_unstored_weight_image(bounds, planes), fRuns(runs)
    {
    }
    dng_image* Clone() const override { return new dng_span_weight_image(Bounds(), Planes(), fRuns); }
    const image::ColumnRuns& Runs() const { return fRuns; }

private:
    const image::ColumnRuns& fRuns;
};

template <class Pixel>
constexpr bool isSpanWeight = std::is_same_v<Pixel, SpanWeight>;

// Operands whose samples are never stored or read.
template <class Pixel>
constexpr bool isImplicit = isFullWeight<Pixel> || isSpanWeight<Pixel>;

// The part [lo, hi) of the overlap's columns 0 to n - 1 (which start at image column col0) that
// the run of a span operand's image row covers.
inline void runWithin(const image::ColumnRuns& runs, int32 top, int32 row, int32 col0, int64 n, int64& lo, int64& hi)
{
    const image::ColumnRun& run = runs[(size_t)(row - top)];
    lo = std::clamp<int64>((int64)run.begin - col0, 0, n);
    hi = std::clamp<int64>((int64)run.end - col0, lo, n);
}

// Operations whose mask chooses which samples take part instead of weighting them: an extreme
// of weighted values would be the extreme of the weights. A mask sample above 0 lets the value
// in unweighted; 0 (or NaN) leaves the destination sample as it is.
template <class Op>
constexpr bool maskSelects = requires { Op::kMaskSelects; };

template <class Pixel>
constexpr uint32 pixelTypeOf()
{
    static_assert(std::is_same_v<Pixel, uint16> || std::is_same_v<Pixel, float> || isImplicit<Pixel>);
    return std::is_same_v<Pixel, float> ? ttFloat : ttShort;
}

template <class Pixel>
constexpr const char* pixelTypeText()
{
    return std::is_same_v<Pixel, float> ? "f32" : "u16";
}

// A sample as a float: full-weight operands give 65535 without being read (span operands are
// read by their runs instead).
template <class Pixel>
inline float sampleAt(const Pixel* p, int64 i)
{
    if constexpr (isImplicit<Pixel>) return 65535.0f;
    else return (float)p[i];
}

// Single-precision nearest value to 1/65535 (65537 * 2^-32).
constexpr float kInv65535 = 1.0f / 65535.0f;

template <class Op, int DstPlanes, int SrcPlanes, int MaskPlanes, class SrcPixel, class MaskPixel>
void accumulateTmpl(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_image& src, float scale,
                    const dng_image* mask, const dng_point& offset, uint16 black)
{
    static_assert(DstPlanes == 1 || DstPlanes == 3);
    static_assert(SrcPlanes == 1 || SrcPlanes == 3);
    static_assert(MaskPlanes == 0 || MaskPlanes == 1 || MaskPlanes == 3);
    if constexpr (MaskPlanes == 0) mask = nullptr;

    if (src.PixelType() != pixelTypeOf<SrcPixel>()) ThrowProgramError("Accumulating invalid src pixel type");
    if (mask && mask->PixelType() != pixelTypeOf<MaskPixel>())
        ThrowProgramError("Accumulating invalid mask pixel type");
    if (dst.PixelType() != ttFloat) ThrowProgramError("Accumulating invalid dest pixel type (must be float)");
    if (!(dst.Bounds() == src.Bounds())) ThrowProgramError("Accumulating different sized images");
    constexpr bool planesFit = DstPlanes == SrcPlanes || (DstPlanes == 3 && SrcPlanes == 1);
    if (!planesFit || dst.Planes() != (uint32)DstPlanes || src.Planes() != (uint32)SrcPlanes)
        ThrowProgramError("Accumulating images with different plane counts");

    dng_point dstStart, srcStart;
    alignment::splitOffset(dstStart, srcStart, offset);
    const dng_rect& bounds = src.Bounds();
    const int64 height = bounds.H();
    const int64 width = bounds.W();
    // An offset at or beyond the image's size leaves no overlap at all.
    const int64 rows = std::max<int64>(height - std::llabs((int64)offset.v), 0);
    const int64 cols = std::max<int64>(width - std::llabs((int64)offset.h), 0);

    if (mask && rows > 0 && cols > 0) {
        if (mask->Planes() != (uint32)MaskPlanes) ThrowProgramError("Accumulating invalid mask plane count");
        const dng_rect read(bounds.t + srcStart.v, bounds.l + srcStart.h, bounds.t + srcStart.v + (int32)rows,
                            bounds.l + srcStart.h + (int32)cols);
        if (!mask->Bounds().Contains(read)) ThrowProgramError("Accumulating mask does not cover the source");
    }

    float s = pixelTypeOf<SrcPixel>() == ttShort ? scale * kInv65535 : scale;
    float b = (float)black * s;
    if constexpr (MaskPlanes != 0 && pixelTypeOf<MaskPixel>() == ttShort && !maskSelects<Op>) {
        s = s / 65535.0f;
        b = b / 65535.0f;
    }

    char label[64];
    if constexpr (MaskPlanes != 0) {
        if (mask) {
            std::snprintf(label, sizeof label, "%s(%dd,%ds,%dm,%s,%s)", name, DstPlanes, SrcPlanes, MaskPlanes,
                          pixelTypeText<SrcPixel>(), pixelTypeText<MaskPixel>());
        } else {
            std::snprintf(label, sizeof label, "%s(%dd,%ds,%s)", name, DstPlanes, SrcPlanes,
                          pixelTypeText<SrcPixel>());
        }
    } else {
        std::snprintf(label, sizeof label, "%s(%dd,%ds,%s)", name, DstPlanes, SrcPlanes, pixelTypeText<SrcPixel>());
    }

    if constexpr (!planesFit) {
        return; // unreachable: refused by the plane check above
    } else {
        dng_pixel_buffer dstBuf = dst.Buffer();
        const dng_pixel_buffer srcBuf = src.Buffer();
        const dng_pixel_buffer maskBuf = mask ? mask->Buffer() : dng_pixel_buffer();
        const bool masked = mask != nullptr;
        const int32 dstRow0 = bounds.t + dstStart.v, dstCol0 = bounds.l + dstStart.h;
        const int32 srcRow0 = bounds.t + srcStart.v, srcCol0 = bounds.l + srcStart.h;
        const int64 n = cols;

        // A span operand's samples: 65535 inside its row's run, 0 outside.
        const image::ColumnRuns* srcRuns = nullptr;
        const image::ColumnRuns* maskRuns = nullptr;
        if constexpr (isSpanWeight<SrcPixel>) srcRuns = &static_cast<const dng_span_weight_image&>(src).Runs();
        if constexpr (isSpanWeight<MaskPixel>)
            if (mask) maskRuns = &static_cast<const dng_span_weight_image&>(*mask).Runs();
        const RowKernel kernel = [&](uint32 first, uint32 end) {
            if (n == 0) return;
            for (uint32 r = first; r < end; ++r) {
                float* d = (float*)dstBuf.DirtyPixel(dstRow0 + (int32)r, dstCol0, 0);
                const SrcPixel* x = nullptr;
                if constexpr (!isImplicit<SrcPixel>)
                    x = (const SrcPixel*)srcBuf.ConstPixel(srcRow0 + (int32)r, srcCol0, 0);
                auto sourceAt = [x](int64 c, int p) { return sampleAt(x, c * SrcPlanes + (SrcPlanes == 3 ? p : 0)); };
                if constexpr (MaskPlanes != 0) {
                    if (masked) {
                        const MaskPixel* m = nullptr;
                        if constexpr (!isImplicit<MaskPixel>)
                            m = (const MaskPixel*)maskBuf.ConstPixel(srcRow0 + (int32)r, srcCol0, 0);
                        auto columns = [&](int64 c0, int64 c1, auto maskAt) {
                            for (int64 c = c0; c < c1; ++c) {
                                for (int p = 0; p < DstPlanes; ++p) {
                                    const float xs = sourceAt(c, p);
                                    const float ms = maskAt(c, p);
                                    float v = xs * s - b;
                                    if constexpr (maskSelects<Op>) {
                                        if (ms > 0.0f) d[c * DstPlanes + p] = Op()(d[c * DstPlanes + p], v);
                                    } else {
                                        v = v * ms;
                                        d[c * DstPlanes + p] = Op()(d[c * DstPlanes + p], v);
                                    }
                                }
                            }
                        };
                        if constexpr (isSpanWeight<MaskPixel>) {
                            int64 lo, hi;
                            runWithin(*maskRuns, mask->Bounds().t, srcRow0 + (int32)r, srcCol0, n, lo, hi);
                            auto none = [](int64, int) { return 0.0f; };
                            columns(0, lo, none);
                            columns(lo, hi, [](int64, int) { return 65535.0f; });
                            columns(hi, n, none);
                        } else {
                            columns(0, n, [m](int64 c, int p) {
                                return sampleAt(m, c * MaskPlanes + (MaskPlanes == 3 && DstPlanes == 3 ? p : 0));
                            });
                        }
                        continue;
                    }
                }
                auto columns = [&](int64 c0, int64 c1, auto srcAt) {
                    for (int64 c = c0; c < c1; ++c) {
                        for (int p = 0; p < DstPlanes; ++p) {
                            const float xs = srcAt(c, p);
                            const float v = xs * s - b;
                            d[c * DstPlanes + p] = Op()(d[c * DstPlanes + p], v);
                        }
                    }
                };
                if constexpr (isSpanWeight<SrcPixel>) {
                    int64 lo, hi;
                    runWithin(*srcRuns, bounds.t, srcRow0 + (int32)r, srcCol0, n, lo, hi);
                    auto none = [](int64, int) { return 0.0f; };
                    columns(0, lo, none);
                    columns(lo, hi, [](int64, int) { return 65535.0f; });
                    columns(hi, n, none);
                } else {
                    columns(0, n, sourceAt);
                }
            }
        };
        parallelize(ctx, label, (uint32)rows, kernel);
    }
}

// Calls body.template operator()<Planes>() for a plane count of 1 or 3; refuses any other.
template <class Body>
void byPlaneCount(uint32 planes, Body&& body, const char* unsupported = "Accumulating unsupported number of planes")
{
    switch (planes) {
    case 1: body.template operator()<1>(); return;
    case 3: body.template operator()<3>(); return;
    default: ThrowNotYetImplemented(unsupported);
    }
}

// Calls body.template operator()<DstPlanes, SrcPlanes>() for the planes of the destination, then
// of the source.
template <class Body>
void byPlanes(uint32 dstPlanes, uint32 srcPlanes, Body&& body)
{
    byPlaneCount(dstPlanes, [&]<int DstPlanes>() {
        byPlaneCount(srcPlanes, [&]<int SrcPlanes>() { body.template operator()<DstPlanes, SrcPlanes>(); });
    });
}

// Second selection step: by the mask's plane count, the source's pixel type and the mask's
// pixel type (or the source's pixel type alone without a mask).
template <class Op, int DstPlanes, int SrcPlanes>
void accumulateMasked(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_image& src, float scale,
                      const dng_image* mask, const dng_point& offset, uint16 black)
{
    auto bySource = [&]<int MaskPlanes, class MaskPixel>() {
        switch (src.PixelType()) {
        case ttShort:
            accumulateTmpl<Op, DstPlanes, SrcPlanes, MaskPlanes, uint16, MaskPixel>(ctx, name, dst, src, scale, mask,
                                                                                     offset, black);
            return;
        case ttFloat:
            accumulateTmpl<Op, DstPlanes, SrcPlanes, MaskPlanes, float, MaskPixel>(ctx, name, dst, src, scale, mask,
                                                                                    offset, black);
            return;
        default:
            ThrowNotYetImplemented("Accumulating unsupported pixel type");
        }
    };
    auto byMaskType = [&]<int MaskPlanes>() {
        if (src.PixelType() != ttShort && src.PixelType() != ttFloat)
            ThrowNotYetImplemented("Accumulating unsupported pixel type");
        switch (mask->PixelType()) {
        case ttShort: bySource.template operator()<MaskPlanes, uint16>(); return;
        case ttFloat: bySource.template operator()<MaskPlanes, float>(); return;
        default: ThrowNotYetImplemented("Accumulating unsupported pixel type");
        }
    };
    if (!mask) {
        bySource.template operator()<0, uint16>();
        return;
    }
    byPlaneCount(mask->Planes(), byMaskType, "Accumulating unsupported mask type");
}

// Calls body.template operator()<DstPlanes, SrcPlanes, SrcPixel>() for the planes of both images
// and the source's pixel type.
template <class Body>
void byPlanesAndSourceType(const dng_image& dst, const dng_image& src, Body&& body)
{
    byPlanes(dst.Planes(), src.Planes(), [&]<int DstPlanes, int SrcPlanes>() {
        switch (src.PixelType()) {
        case ttShort: body.template operator()<DstPlanes, SrcPlanes, uint16>(); return;
        case ttFloat: body.template operator()<DstPlanes, SrcPlanes, float>(); return;
        default: ThrowNotYetImplemented("Accumulating unsupported pixel type");
        }
    });
}

// Selection without a mask.
template <class Op>
void accumulateUnmasked(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_image& src, float scale,
                        const dng_point& offset, uint16 black)
{
    byPlanesAndSourceType(dst, src, [&]<int DstPlanes, int SrcPlanes, class SrcPixel>() {
        accumulateTmpl<Op, DstPlanes, SrcPlanes, 0, SrcPixel, uint16>(ctx, name, dst, src, scale, nullptr, offset,
                                                                       black);
    });
}

// Full selection with an optional mask: destination planes, source planes, then accumulateMasked.
template <class Op>
void accumulateSelect(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_image& src, float scale,
                      const dng_image* mask, const dng_point& offset, uint16 black)
{
    byPlanes(dst.Planes(), src.Planes(), [&]<int DstPlanes, int SrcPlanes>() {
        accumulateMasked<Op, DstPlanes, SrcPlanes>(ctx, name, dst, src, scale, mask, offset, black);
    });
}

// With a full-weight mask of the source's geometry (the mask's planes are the source's).
template <class Op>
void accumulateFullMask(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_image& src, float scale,
                        const dng_point& offset, uint16 black)
{
    const dng_full_weight_image mask(src.Bounds(), src.Planes());
    byPlanesAndSourceType(dst, src, [&]<int DstPlanes, int SrcPlanes, class SrcPixel>() {
        accumulateTmpl<Op, DstPlanes, SrcPlanes, SrcPlanes, SrcPixel, FullWeight>(ctx, name, dst, src, scale, &mask,
                                                                                   offset, black);
    });
}

// With a span mask of the source's bounds, one plane for all the source's.
template <class Op>
void accumulateSpanMask(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_image& src, float scale,
                        const image::ColumnRuns& runs, const dng_point& offset, uint16 black)
{
    if (runs.size() != src.Bounds().H()) ThrowProgramError("Accumulating mask does not cover the source");
    const dng_span_weight_image mask(src.Bounds(), 1, runs);
    byPlanesAndSourceType(dst, src, [&]<int DstPlanes, int SrcPlanes, class SrcPixel>() {
        accumulateTmpl<Op, DstPlanes, SrcPlanes, 1, SrcPixel, SpanWeight>(ctx, name, dst, src, scale, &mask, offset,
                                                                           black);
    });
}

// A span source of the given geometry, without a mask.
template <class Op>
void accumulateSpanSource(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_rect& bounds,
                          uint32 planes, const image::ColumnRuns& runs, float scale, const dng_point& offset)
{
    if (runs.size() != bounds.H()) ThrowProgramError("Accumulating mask does not cover the source");
    const dng_span_weight_image src(bounds, planes, runs);
    byPlanes(dst.Planes(), planes, [&]<int DstPlanes, int SrcPlanes>() {
        accumulateTmpl<Op, DstPlanes, SrcPlanes, 0, SpanWeight, uint16>(ctx, name, dst, src, scale, nullptr, offset, 0);
    });
}

// A full-weight source of the given geometry, without a mask.
template <class Op>
void accumulateFullSource(const ZaffrelCtx& ctx, const char* name, dng_image& dst, const dng_rect& bounds,
                          uint32 planes, float scale, const dng_point& offset)
{
    const dng_full_weight_image src(bounds, planes);
    byPlanes(dst.Planes(), planes, [&]<int DstPlanes, int SrcPlanes>() {
        accumulateTmpl<Op, DstPlanes, SrcPlanes, 0, FullWeight, uint16>(ctx, name, dst, src, scale, nullptr, offset, 0);
    });
}

} // namespace accumulation::detail
