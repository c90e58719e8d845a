#include <functional>

#include "stacking/accumulate_tmpl.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {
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

} // namespace accumulation
