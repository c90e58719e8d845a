/*
 * Each entry point is a thin front that hands its arguments to a template from accumulate_tmpl.h
 * and picks the per-sample combiner: Set overwrites the destination, and std::plus adds into it.
 */
#include <functional>

#include "stacking/accumulate_tmpl.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {
// Returns the incoming value and ignores the accumulator sample, which turns the shared kernel
// into a plain assignment.
struct Set {
    float operator()(float, float v) const { return v; }
};
} // namespace

void setScaled(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale, const dng_image* mask,
               const dng_point& offset, uint16 black)
{
    detail::accumulateSelect<Set>(ctx, "accumulate:setScaled", dst, src, scale, mask, offset, black);
}

void addScaled(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale, const dng_image* mask,
               const dng_point& offset, uint16 black)
{
    detail::accumulateSelect<std::plus<float>>(ctx, "accumulate:addScaled", dst, src, scale, mask, offset, black);
}

void addScaledFullMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black)
{
    detail::accumulateFullMask<std::plus<float>>(ctx, "accumulate:addScaled", dst, src, scale, offset, black);
}

// The source here is the full-weight mask itself, known only by its bounds and plane count, so no
// black level is taken.
void addFullMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_rect& maskBounds, uint32 maskPlanes, float scale,
                 const dng_point& offset)
{
    detail::accumulateFullSource<std::plus<float>>(ctx, "accumulate:addScaled", dst, maskBounds, maskPlanes, scale,
                                                   offset);
}

void addScaledSpanMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const image::ColumnRuns& runs, const dng_point& offset, uint16 black)
{
    detail::accumulateSpanMask<std::plus<float>>(ctx, "accumulate:addScaled", dst, src, scale, runs, offset, black);
}

void addSpanMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_rect& maskBounds, const image::ColumnRuns& runs,
                 float scale, const dng_point& offset)
{
    // The span mask has one plane, hence the literal 1 for its plane count.
    detail::accumulateSpanSource<std::plus<float>>(ctx, "accumulate:addScaled", dst, maskBounds, 1, runs, scale,
                                                   offset);
}

} // namespace accumulation
