#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "app/ThreadPool.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/rotate.h"
#include "imageops/rotate_detail.h"

namespace {

using image::detail::Geometry;

// The source rows [first, last) that output row r reads, within area's rows: the rows of both
// ends of its line through the source, and one more each way for the rounding of the column steps.
void rowsRead(const Geometry& g, int32 r, int32 left, uint32 width, const dng_rect& area, int32& first, int32& last)
{
    double sr0, sc0;
    g.at(r, left, sr0, sc0);
    const double sr1 = sr0 + g.s * (double)(width - 1);
    const double lo = std::clamp(std::floor(std::min(sr0, sr1)) - 1.0, (double)area.t, (double)area.b);
    const double hi = std::clamp(std::floor(std::max(sr0, sr1)) + 3.0, lo, (double)area.b);
    first = (int32)lo;
    last = (int32)hi;
}

// A thread's output rows [top, bottom) and what it holds aside of the source rows it reads: those
// of other threads' rows (overwritten by them at any time), taken before any row is written, and
// a ring of its own last rows (overwritten by itself before a later row reads them).
struct Band {
    int32 top = 0, bottom = 0;
    int32 first = 0, last = 0; // the source rows its rows read, its own included
    int32 ringRows = 1;
    uint16* held = nullptr;

    int32 above() const { return std::max(0, top - first); }
    int32 below() const { return std::max(0, last - bottom); }
    size_t rows() const { return (size_t)above() + (size_t)below() + (size_t)ringRows; }
};

Band planBand(const Geometry& g, int32 top, int32 bottom, int32 left, uint32 width, const dng_rect& area)
{
    Band band;
    band.top = top;
    band.bottom = bottom;
    band.first = top;
    band.last = bottom;
    for (int32 r = top; r < bottom; ++r) {
        int32 first, last;
        rowsRead(g, r, left, width, area, first, last);
        if (first >= last) continue;
        band.first = std::min(band.first, first);
        band.last = std::max(band.last, last);
        // Row r is read from the ring once it has been written: the ring holds rows
        // [r - ringRows + 1, r] as row r is made.
        band.ringRows = std::max(band.ringRows, r + 1 - std::max(first, top));
    }
    band.ringRows = std::min(band.ringRows, std::max(1, bottom - top));
    return band;
}

template <uint32 kPlanes>
void rotateBandInPlace(dng_image& image, const Band& band, const dng_rect& area, const Geometry& g,
                       image::ColumnRuns* runs)
{
    dng_pixel_buffer& buf = image.Buffer();
    const dng_rect& bounds = image.Bounds();
    const size_t rowSamples = (size_t)bounds.W() * (size_t)buf.fColStep;
    const int32 from = std::min(band.first, band.top);
    const int32 to = std::max(band.last, band.bottom);
    std::vector<const uint16*> rowAt((size_t)(to - from));
    uint16* const above = band.held;
    uint16* const below = above + (size_t)band.above() * rowSamples;
    uint16* const ring = below + (size_t)band.below() * rowSamples;
    for (int32 k = from; k < to; ++k) {
        const uint16* row = k < band.top      ? above + (size_t)(k - band.first) * rowSamples
                            : k < band.bottom ? buf.ConstPixel_uint16(k, bounds.l)
                                              : below + (size_t)(k - band.bottom) * rowSamples;
        rowAt[(size_t)(k - from)] = row;
    }
    for (int32 r = band.top; r < band.bottom; ++r) {
        uint16* row = buf.DirtyPixel_uint16(r, bounds.l);
        uint16* slot = ring + (size_t)((r - band.top) % band.ringRows) * rowSamples;
        std::memcpy(slot, row, rowSamples * sizeof(uint16));
        rowAt[(size_t)(r - from)] = slot;
        // What no source sample reaches stays 0.
        std::memset(row, 0, rowSamples * sizeof(uint16));
        image::detail::rotateRows<false, kPlanes>(
            r, r + 1, bounds.l, bounds.r, buf.fColStep, buf.fColStep, area, g,
            [&rowAt, from](int32 k) { return rowAt[(size_t)(k - from)]; }, [row](int32) { return row; }, runs);
    }
}

} // namespace

namespace image {

bool rotateImageInPlace(const ZaffrelCtx& ctx, dng_image& image, const dng_rect& area, float angle,
                        const dng_point_real64& shift, ColumnRuns* runs)
{
    detail::Geometry g;
    if (!detail::placeRotation(image, angle, shift, g)) return false;
    const uint32 planes = image.Planes();
    detail::checkPlanes(image, image, planes == 1 ? 1 : 3);
    const dng_rect& bounds = image.Bounds();
    const uint32 H = image.Height();
    const uint32 W = image.Width();
    const dng_rect valid = area & bounds;
    const dng_pixel_buffer& buf = image.Buffer();
    const size_t rowSamples = (size_t)W * (size_t)buf.fColStep;

    const uint32 threads = (uint32)std::max<int32>(1, ctx.threads);
    const uint32 b = H / threads;
    std::vector<Band> bands;
    size_t heldRows = 0;
    for (uint32 i = 0; i < threads; ++i) {
        const int32 top = SafeInt32Add(bounds.t, (int32)(i * b));
        const int32 bottom = i + 1 == threads ? bounds.b : SafeInt32Add(bounds.t, (int32)((i + 1) * b));
        if (top >= bottom) continue;
        bands.push_back(planBand(g, top, bottom, bounds.l, W, valid));
        heldRows += bands.back().rows();
    }
    // A turn so large that the rows held aside would come near a second image: made in one.
    if (heldRows * 2 > (size_t)H) {
        AutoPtr<dng_image> turned(hostOf(ctx).Make_dng_image(bounds, planes, ttShort));
        detail::rotateInto(ctx, Bilinear, *turned, image, area, g, runs);
        image.CopyArea(*turned, bounds, 0, planes);
        return true;
    }

    if (runs) runs->assign(H, ColumnRun{});
    std::unique_ptr<uint16[]> held(new uint16[heldRows * rowSamples]);
    uint16* next = held.get();
    for (Band& band : bands) {
        band.held = next;
        next += band.rows() * rowSamples;
    }
    // Every thread takes the rows it needs of the others before any of them writes a row.
    ThreadPool& pool = mainPoolOf(ctx);
    for (const Band& band : bands) {
        pool.enqueue([&buf, &bounds, &band, rowSamples](int32) {
            uint16* to = band.held;
            for (int32 k = band.first; k < band.top; ++k, to += rowSamples)
                std::memcpy(to, buf.ConstPixel_uint16(k, bounds.l), rowSamples * sizeof(uint16));
            for (int32 k = band.bottom; k < band.last; ++k, to += rowSamples)
                std::memcpy(to, buf.ConstPixel_uint16(k, bounds.l), rowSamples * sizeof(uint16));
        });
    }
    pool.waitAll("rotateImageInPlace:hold");
    for (const Band& band : bands) {
        pool.enqueue([&image, &band, valid, g, planes, runs](int32) {
            if (planes == 1) rotateBandInPlace<1>(image, band, valid, g, runs);
            else rotateBandInPlace<3>(image, band, valid, g, runs);
        });
    }
    pool.waitAll("rotateImageInPlace");
    return true;
}

} // namespace image
