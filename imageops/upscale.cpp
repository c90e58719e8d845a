/*
 * Doubles 16-bit images by nearest neighbour, bilinear or four-tap interpolation, and quadruples
 * them by two doublings. fastDoubleImage checks that the doubled bounds fit in int32, calls
 * prepareImage for out and dispatches on the method. Each fastDoubleImage variant first checks
 * that out is exactly twice the source and both are 16-bit, then fills each 2 x 2 output block (2i
 * .. 2i + 1, 2j .. 2j + 1) from source pixel (i, j) and its neighbours, over row chunks handed out
 * by parallelize. Coordinates are relative to each buffer's area.
 */
#include "imageops/upscale.h"

#include <algorithm>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "sdk/render/resample.h"

namespace {

const char* const kPlanesMessage = "Unexpected number of image planes in fastDoubleImage";

void requireExactDouble(const dng_image& out, const dng_image& source)
{
    // The products are taken in 64 bits so that a doubled side cannot wrap.
    if (out.Height() != 2 * (uint64)source.Height() || out.Width() != 2 * (uint64)source.Width())
        ThrowProgramError("Unexpected target size for scale up");
}

// Methods 1 to 3 work on 16-bit samples only.
void requireShort(const dng_image& out, const dng_image& source)
{
    if (out.PixelType() != ttShort || source.PixelType() != ttShort)
        ThrowNotYetImplemented("Unsupported pixel type in fastDoubleImage");
}

bool pairedPlanes(const dng_image& out, const dng_image& source)
{
    // Bilinear and four-tap doubling accept only one or three planes on both sides; nearest
    // neighbour needs equal plane counts only.
    return (out.Planes() == 1 && source.Planes() == 1) || (out.Planes() == 3 && source.Planes() == 3);
}

inline int32 clamp16(int32 x) { return x < 0 ? 0 : (x > 65535 ? 65535 : x); }

// Rounded (-a + 9b + 9c - d) / 16, the value halfway between b and c; the ramp 0, 100, 200, 300
// gives (2700 - 300 + 8) >> 4 = 150. Overshoot at edges is clamped to 16 bits.
inline int32 fourTap(int32 a, int32 b, int32 c, int32 d) { return clamp16((9 * (b + c) - a - d + 8) >> 4); }

struct Plane {
    const dng_pixel_buffer& buf;
    int32 H, W;
    uint32 p;
    // Reads repeat the edge sample for positions outside the image.
    int32 s(int32 i, int32 j) const
    {
        i = std::clamp(i, 0, H - 1);
        j = std::clamp(j, 0, W - 1);
        return *buf.ConstPixel_uint16(buf.fArea.t + i, buf.fArea.l + j, p);
    }
    int32 hx(int32 i, int32 j) const
    {
        i = std::clamp(i, 0, H - 1);
        // Halfway between columns j and j + 1; the last column has no right neighbour and repeats
        // its own sample.
        if (j >= W - 1) return s(i, W - 1);
        return fourTap(s(i, j - 1), s(i, j), s(i, j + 1), s(i, j + 2));
    }
    int32 vy(int32 i, int32 j) const
    {
        // Halfway between rows i and i + 1, the last row repeating itself.
        if (i >= H - 1) return s(H - 1, j);
        return fourTap(s(i - 1, j), s(i, j), s(i + 1, j), s(i + 2, j));
    }
    // The centre of the block, four-tap vertically over horizontal half-samples, falling back to
    // vy on the last column and hx on the last row.
    int32 dd(int32 i, int32 j) const
    {
        if (j >= W - 1) return vy(i, W - 1);
        if (i >= H - 1) return hx(H - 1, j);
        return fourTap(hx(i - 1, j), hx(i, j), hx(i + 1, j), hx(i + 2, j));
    }
};

inline void put(dng_pixel_buffer& o, int32 r, int32 c, uint32 p, int32 v)
{
    *o.DirtyPixel_uint16(o.fArea.t + r, o.fArea.l + c, p) = (uint16)v;
}

} // namespace

void fastDoubleImageNN(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source)
{
    if (out.Planes() != source.Planes()) ThrowNotYetImplemented(kPlanesMessage);
    requireExactDouble(out, source);
    requireShort(out, source);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    const int32 W = (int32)source.Width();
    const uint32 planes = source.Planes();
    parallelize(ctx, "fastDoubleImageNN", source.Height(), [&](uint32 first, uint32 end) {
        for (int32 i = (int32)first; i < (int32)end; ++i)
            for (int32 j = 0; j < W; ++j)
                for (uint32 p = 0; p < planes; ++p) {
                    // Each source sample fills its whole 2 x 2 block.
                    const uint16 v = *src.ConstPixel_uint16(src.fArea.t + i, src.fArea.l + j, p);
                    put(dst, 2 * i, 2 * j, p, v);
                    put(dst, 2 * i, 2 * j + 1, p, v);
                    put(dst, 2 * i + 1, 2 * j, p, v);
                    put(dst, 2 * i + 1, 2 * j + 1, p, v);
                }
    });
}

void fastDoubleImageBL(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source)
{
    requireExactDouble(out, source);
    requireShort(out, source);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    const int32 H = (int32)source.Height();
    const int32 W = (int32)source.Width();
    const bool paired = pairedPlanes(out, source);
    const uint32 planes = source.Planes();
    parallelize(ctx, "fastDoubleImageBL", source.Height(), [&](uint32 first, uint32 end) {
        if (!paired) ThrowNotYetImplemented(kPlanesMessage);
        auto s = [&](int32 i, int32 j, uint32 p) -> int32 {
            return *src.ConstPixel_uint16(src.fArea.t + i, src.fArea.l + j, p);
        };
        for (int32 i = (int32)first; i < (int32)end; ++i) {
            // The last row pairs with itself, so its lower output row equals the upper one ((a + a
            // + 1) >> 1 = a).
            const int32 i2 = std::min(i + 1, H - 1);
            for (uint32 p = 0; p < planes; ++p) {
                for (int32 j = 0; j + 1 < W; ++j) {
                    const int32 a = s(i, j, p), b = s(i, j + 1, p), c = s(i2, j, p), d = s(i2, j + 1, p);
                    put(dst, 2 * i, 2 * j, p, a);
                    // Averages round half up: a = 10, b = 21 gives 16.
                    put(dst, 2 * i, 2 * j + 1, p, (a + b + 1) >> 1);
                    put(dst, 2 * i + 1, 2 * j, p, (a + c + 1) >> 1);
                    put(dst, 2 * i + 1, 2 * j + 1, p, (a + b + c + d + 2) >> 2);
                }
                // The last column has no right neighbour, so both its output columns take a and
                // the vertical average.
                const int32 a = s(i, W - 1, p), c = s(i2, W - 1, p);
                put(dst, 2 * i, 2 * W - 2, p, a);
                put(dst, 2 * i, 2 * W - 1, p, a);
                put(dst, 2 * i + 1, 2 * W - 2, p, (c + a + 1) >> 1);
                put(dst, 2 * i + 1, 2 * W - 1, p, (c + a + 1) >> 1);
            }
        }
    });
}

void fastDoubleImageBC(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source)
{
    requireExactDouble(out, source);
    if (!pairedPlanes(out, source)) ThrowNotYetImplemented(kPlanesMessage);
    requireShort(out, source);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    const int32 H = (int32)source.Height();
    const int32 W = (int32)source.Width();
    const uint32 planes = source.Planes();
    parallelize(ctx, "fastDoubleImageBC", source.Height(), [&](uint32 first, uint32 end) {
        for (uint32 p = 0; p < planes; ++p) {
            const Plane pl{src, H, W, p};
            for (int32 i = (int32)first; i < (int32)end; ++i)
                for (int32 j = 0; j < W; ++j) {
                    put(dst, 2 * i, 2 * j, p, pl.s(i, j));
                    put(dst, 2 * i, 2 * j + 1, p, pl.hx(i, j));
                    put(dst, 2 * i + 1, 2 * j, p, pl.vy(i, j));
                    put(dst, 2 * i + 1, 2 * j + 1, p, pl.dd(i, j));
                }
        }
    });
}

namespace image {

void fastDoubleImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& input, int32 method)
{
    const dng_rect& b = input.Bounds();
    // The doubled bounds must stay representable before the output is made.
    const char* overflow = "Overflow in dng_rect constructor";
    // Each call throws with this message when doubling the coordinate overflows.
    SafeInt32Mult(b.t, 2, overflow);
    SafeInt32Mult(b.l, 2, overflow);
    SafeInt32Mult(b.b, 2, overflow);
    SafeInt32Mult(b.r, 2, overflow);
    prepareImage(hostOf(ctx), out, input, 0, 0, 2);
    // Method 0 takes the context's resizeMethod; any value that is not one of the four throws.
    switch (method == 0 ? ctx.resizeMethod : method) {
    case kResizeNearest:
        fastDoubleImageNN(ctx, *out, input);
        break;
    case kResizeBilinear:
        fastDoubleImageBL(ctx, *out, input);
        break;
    case kResizeBicubic:
        fastDoubleImageBC(ctx, *out, input);
        break;
    case kResizeResampler:
        ResampleImage(hostOf(ctx), input, *out);
        break;
    default:
        ThrowNotYetImplemented("Unknown resizing algorithm");
    }
}

void quadrupleImage(const ZaffrelCtx& ctx, dng_image& out, const dng_image& source)
{
    // Only an exact four times between 16-bit images is done as two doublings, the first by the
    // context's method into a temporary image and the second bilinear into out.
    if (out.PixelType() == ttShort && source.PixelType() == ttShort &&
        out.Height() == 4 * (uint64)source.Height() && out.Width() == 4 * (uint64)source.Width()) {
        AutoPtr<dng_image> twice;
        fastDoubleImage(ctx, twice, source, 0);
        fastDoubleImageBL(ctx, out, *twice);
        return;
    }
    ResampleImage(hostOf(ctx), source, out);
}

} // namespace image
