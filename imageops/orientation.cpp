#include "imageops/orientation.h"

#include <cstring>

#include "app/parallelize.h"
#include "app/run_context.h"
#include "sdk/host/host.h"

namespace image {

namespace {

uint32 valid(uint32 o) { return o >= 1 && o <= 8 ? o : 1; }

bool swapsSides(uint32 o) { return o >= 5; }

// Where the stored pixel (r, c) of an h x w image stands when shown under orientation o: row 0
// on top (1-4) or at a side (5-8), mirrored or turned as TIFF defines each value.
void toDisplay(uint32 o, int64 r, int64 c, int64 h, int64 w, int64& y, int64& x)
{
    switch (o) {
    case 2: y = r, x = w - 1 - c; return;
    case 3: y = h - 1 - r, x = w - 1 - c; return;
    case 4: y = h - 1 - r, x = c; return;
    case 5: y = c, x = r; return;
    case 6: y = c, x = h - 1 - r; return;
    case 7: y = w - 1 - c, x = h - 1 - r; return;
    case 8: y = w - 1 - c, x = r; return;
    default: y = r, x = c; return;
    }
}

// The stored pixel of an h x w image (stored sides) that orientation o shows at (y, x).
void fromDisplay(uint32 o, int64 y, int64 x, int64 h, int64 w, int64& r, int64& c)
{
    switch (o) {
    case 2: r = y, c = w - 1 - x; return;
    case 3: r = h - 1 - y, c = w - 1 - x; return;
    case 4: r = h - 1 - y, c = x; return;
    case 5: r = x, c = y; return;
    case 6: r = h - 1 - x, c = y; return;
    case 7: r = h - 1 - x, c = w - 1 - y; return;
    case 8: r = x, c = w - 1 - y; return;
    default: r = y, c = x; return;
    }
}

} // namespace

void reorient(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 from, uint32 to)
{
    from = valid(from);
    to = valid(to);
    const dng_rect& b = source.Bounds();
    const int64 h = b.H(), w = b.W();
    const bool swap = swapsSides(from) != swapsSides(to);
    const int64 outH = swap ? w : h, outW = swap ? h : w;
    AutoPtr<dng_image> turned(
        hostOf(ctx).Make_dng_image(dng_rect((int32)outH, (int32)outW), source.Planes(), source.PixelType()));
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = turned->Buffer();
    const uint32 planes = source.Planes();
    const uint32 sampleBytes = src.fPixelSize;
    parallelize(ctx, "reorient", (uint32)outH, [&](uint32 first, uint32 end) {
        for (int64 r = first; r < (int64)end; ++r)
            for (int64 c = 0; c < outW; ++c) {
                int64 y = 0, x = 0, sr = 0, sc = 0;
                toDisplay(to, r, c, outH, outW, y, x);
                fromDisplay(from, y, x, h, w, sr, sc);
                for (uint32 p = 0; p < planes; ++p)
                    std::memcpy(dst.DirtyPixel((int32)r, (int32)c, p),
                                src.ConstPixel(b.t + (int32)sr, b.l + (int32)sc, src.fPlane + p), sampleBytes);
            }
    });
    out.Reset(turned.Release());
}

} // namespace image
