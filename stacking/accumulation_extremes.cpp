#include "stacking/accumulate_tmpl.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {
// A NaN on either side compares false, so it never replaces the accumulator sample.
struct Maximum {
    float operator()(float d, float v) const { return v > d ? v : d; }
};
struct Minimum {
    float operator()(float d, float v) const { return v < d ? v : d; }
};
// A NaN divisor is not equal to 0 and gives NaN.
struct Normalize {
    float operator()(float d, float v) const { return v != 0.0f ? d / v : 0.0f; }
};
} // namespace

void accumulateMaximum(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black)
{
    detail::accumulateUnmasked<Maximum>(ctx, "accumulate:maximum", dst, src, scale, offset, black);
}

void accumulateMinimum(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black)
{
    detail::accumulateUnmasked<Minimum>(ctx, "accumulate:minimum", dst, src, scale, offset, black);
}

void normalizeImage(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& divisor)
{
    detail::accumulateUnmasked<Normalize>(ctx, "accumulate:normalize", dst, divisor, 1.0f, dng_point(0, 0), 0);
}

} // namespace accumulation
