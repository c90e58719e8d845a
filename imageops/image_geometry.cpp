/*
 * Copies whole images. cloneImage copies rows byte for byte when the pixel types match and
 * otherwise lets the pixel buffer convert slices. cropImage and shiftImage always make a new image
 * and memcpy row runs into it. moveImage shifts first, then fills the vacated border in place from
 * the nearest moved pixels. Each parallel pass splits the image by rows, and chunks write disjoint
 * rows.
 */
#include "imageops/image_geometry.h"

#include <algorithm>
#include <cstring>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "sdk/host/host.h"

namespace image {

void cloneImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType)
{
    if (pixelType == 0) pixelType = source.PixelType();
    prepareImage(hostOf(ctx), out, source, pixelType, source.Planes(), 1);

    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out->Buffer();
    const dng_rect bounds = source.Bounds();
    const uint32 height = bounds.H();
    const uint32 width = bounds.W();

    // With equal types one memcpy per row carries all interleaved planes of that row, since its
    // length counts the column step.
    if (src.fPixelType == dst.fPixelType) {
        const size_t rowBytes = (size_t)width * (size_t)src.fColStep * src.fPixelSize;
        parallelize(ctx, "cloneImage", height, [&](uint32 first, uint32 end) {
            // A zero-width image has nothing to copy in any row.
            if (rowBytes == 0) return;
            for (uint32 r = first; r < end; ++r) {
                const int32 row = bounds.t + (int32)r;
                std::memcpy(dst.DirtyPixel(row, bounds.l, dst.fPlane), src.ConstPixel(row, bounds.l, src.fPlane),
                            rowBytes);
            }
        });
        return;
    }

    const uint32 planes = source.Planes();
    // Different types go through CopyArea one horizontal band per chunk, which converts each
    // sample.
    parallelize(ctx, "cloneImage", height, [&](uint32 first, uint32 end) {
        const dng_rect slice(bounds.t + (int32)first, bounds.l, bounds.t + (int32)end, bounds.r);
        dst.CopyArea(src, slice, src.fPlane, dst.fPlane, planes);
    });
}

void cropImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, const dng_rect& area)
{
    const uint32 height = area.H();
    const uint32 width = area.W();
    // A non-empty area must lie inside the source, or the row copies would read outside it.
    if (height && width && !source.Bounds().Contains(area)) ThrowProgramError("Crop area outside the image");

    // The crop is made at the origin, so its rows are addressed from 0 while source rows start at
    // area.t.
    AutoPtr<dng_image> made(hostOf(ctx).Make_dng_image(dng_rect(height, width), source.Planes(), source.PixelType()));
    out.Reset(made.Release());

    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out->Buffer();
    const size_t rowBytes = (size_t)width * (size_t)dst.fColStep * dst.fPixelSize;
    parallelize(ctx, "cropImage", height, [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i)
            std::memcpy(dst.DirtyPixel((int32)i, 0, dst.fPlane), src.ConstPixel(area.t + (int32)i, area.l, src.fPlane),
                        rowBytes);
    });
}

void shiftImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, const dng_point& offset)
{
    const dng_rect bounds = source.Bounds();
    const int64 height = bounds.H();
    const int64 width = bounds.W();

    // A new image is always made, so the border the shift leaves is whatever the host's new image
    // holds.
    AutoPtr<dng_image> made(hostOf(ctx).Make_dng_image(bounds, source.Planes(), source.PixelType()));
    out.Reset(made.Release());

    const int64 v = offset.v;
    const int64 h = offset.h;
    const int64 absV = v < 0 ? -v : v;
    const int64 absH = h < 0 ? -h : h;
    // An offset as large as the image leaves nothing to copy.
    if (absV >= height || absH >= width) return;

    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out->Buffer();
    // For v = 2 over rows 0..9, eight rows are copied: source rows 2..9 into rows 0..7. For v =
    // -2, source rows 0..7 go into rows 2..9.
    const int32 dstRow0 = bounds.t + (int32)(v < 0 ? -v : 0);
    const int32 dstCol0 = bounds.l + (int32)(h < 0 ? -h : 0);
    const int32 srcRow0 = bounds.t + (int32)(v > 0 ? v : 0);
    const int32 srcCol0 = bounds.l + (int32)(h > 0 ? h : 0);
    // Each row copies width minus the horizontal shift; for h = 3 on a 10-wide image that is 7
    // pixels.
    const size_t rowBytes = (size_t)(width - absH) * (size_t)dst.fColStep * dst.fPixelSize;
    parallelize(ctx, "shiftImage", (uint32)(height - absV), [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i)
            std::memcpy(dst.DirtyPixel(dstRow0 + (int32)i, dstCol0, dst.fPlane),
                        src.ConstPixel(srcRow0 + (int32)i, srcCol0, src.fPlane), rowBytes);
    });
}

void moveImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, const dng_point& offset)
{
    shiftImage(ctx, out, source, offset);
    const dng_rect b = out->Bounds();
    // [top, bottom) x [left, right) is the part shiftImage wrote: v = 2 on rows 0..9 gives rows
    // 0..7, and rows 8 and 9 are then copied from row 7.
    const int32 top = b.t + std::max(-offset.v, 0), bottom = b.b - std::max(offset.v, 0);
    const int32 left = b.l + std::max(-offset.h, 0), right = b.r - std::max(offset.h, 0);
    // An offset at least as large as the image leaves no written pixel to copy from, so the whole
    // image is cleared.
    if (top >= bottom || left >= right) {
        out->SetConstant(0);
        return;
    }
    dng_pixel_buffer& buf = out->Buffer();
    const size_t pixelBytes = (size_t)buf.fColStep * buf.fPixelSize;
    // Columns are filled before rows, so the full-width row copies below also carry the filled
    // columns and the corners get the nearest written corner pixel.
    for (int32 r = top; r < bottom; ++r) {
        uint8* row = (uint8*)buf.DirtyPixel(r, b.l, buf.fPlane);
        for (int32 c = b.l; c < left; ++c)
            std::memcpy(row + (size_t)(c - b.l) * pixelBytes, row + (size_t)(left - b.l) * pixelBytes, pixelBytes);
        for (int32 c = right; c < b.r; ++c)
            std::memcpy(row + (size_t)(c - b.l) * pixelBytes, row + (size_t)(right - 1 - b.l) * pixelBytes, pixelBytes);
    }
    const size_t rowBytes = (size_t)b.W() * pixelBytes;
    for (int32 r = b.t; r < top; ++r) std::memcpy(buf.DirtyPixel(r, b.l, buf.fPlane), buf.ConstPixel(top, b.l, buf.fPlane), rowBytes);
    for (int32 r = bottom; r < b.b; ++r)
        std::memcpy(buf.DirtyPixel(r, b.l, buf.fPlane), buf.ConstPixel(bottom - 1, b.l, buf.fPlane), rowBytes);
}

} // namespace image
