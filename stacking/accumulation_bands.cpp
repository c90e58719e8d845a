#include <algorithm>
#include <cstdlib>

#include "analysis/alignment_offsets.h"
#include "app/run_context.h"
#include "sdk/host/host.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {

// Rows [top, bottom) of an image seen as rows [shownTop, shownTop + bottom - top), the samples
// being the image's own.
class dng_rows_view final : public dng_image {
public:
    dng_rows_view(const dng_image& image, int32 top, int32 bottom, int32 shownTop) : fBuffer(image.Buffer())
    {
        const dng_rect& b = image.Bounds();
        fBuffer.fData = const_cast<void*>(image.Buffer().ConstPixel(top, b.l, 0));
        fBuffer.fArea = dng_rect(shownTop, b.l, shownTop + (bottom - top), b.r);
    }
    const dng_pixel_buffer& Buffer() const override { return fBuffer; }
    dng_pixel_buffer& Buffer() override { return fBuffer; }
    dng_image* Clone() const override { ThrowProgramError("A view of rows is not copied"); }

private:
    dng_pixel_buffer fBuffer;
};

// Enough rows for every thread to take a share of each band, few enough for the band's mask to
// stay a few megabytes.
constexpr int32 kBandRows = 256;

} // namespace

void addWithMaskInBands(const ZaffrelCtx& ctx, dng_image& dst, dng_image& weights, const dng_image& src, float scale,
                        float weightScale, const std::function<void(dng_image&)>& makeMask, const dng_point& offset,
                        uint16 black)
{
    const dng_rect& bounds = src.Bounds();
    if (!(dst.Bounds() == bounds) || !(weights.Bounds() == bounds))
        ThrowProgramError("Accumulating different sized images");
    if (weights.Planes() != 1) ThrowProgramError("Accumulating invalid mask plane count");
    dng_point dstStart, srcStart;
    alignment::splitOffset(dstStart, srcStart, offset);
    const int64 rows = std::max<int64>((int64)bounds.H() - std::llabs((int64)offset.v), 0);
    if (rows == 0 || (int64)bounds.W() <= std::llabs((int64)offset.h)) return;
    // The source's rows that meet the destination; source row r meets destination row r - v.
    const int32 first = bounds.t + srcStart.v;
    const int32 end = first + (int32)rows;
    const dng_point across(0, offset.h);
    AutoPtr<dng_image> maskRows(hostOf(ctx).Make_dng_image(
        dng_rect(bounds.t, bounds.l, bounds.t + std::min<int32>(kBandRows, (int32)rows), bounds.r), 1, ttFloat));
    for (int32 top = first; top < end; top += kBandRows) {
        const int32 bottom = std::min(end, top + kBandRows);
        dng_rows_view mask(*maskRows, bounds.t, bounds.t + (bottom - top), top);
        makeMask(mask);
        const dng_rows_view from(src, top, bottom, top);
        dng_rows_view into(dst, top - offset.v, bottom - offset.v, top);
        dng_rows_view weightRows(weights, top - offset.v, bottom - offset.v, top);
        addScaled(ctx, weightRows, mask, weightScale, nullptr, across, 0);
        addScaled(ctx, into, from, scale, &mask, across, black);
    }
}

} // namespace accumulation
