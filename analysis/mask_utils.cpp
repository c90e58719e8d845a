#include "analysis/mask_utils.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "analysis/statistics.h"
#include "app/parallelize.h"
#include "sdk/core/errors.h"
#include "sdk/core/safe_math.h"

namespace masking {

void zeroOutsideRect(dng_image& image, const dng_rect& rect)
{
    const int32 height = (int32)image.Bounds().H();
    const int32 width = (int32)image.Bounds().W();
    // A rectangle reaching past the image is taken as its part inside the image.
    const int32 t = std::clamp(rect.t, 0, height);
    // Each far edge is clamped to no less than its near edge, so an inverted rect or one wholly
    // outside keeps nothing and the four strips cover the whole image. Example: rect (t -5, l 10,
    // b 50, r 2000) on a 100 x 1000 image keeps rows 0 .. 49, columns 10 .. 999.
    const int32 b = std::clamp(rect.b, t, height);
    const int32 l = std::clamp(rect.l, 0, width);
    const int32 r = std::clamp(rect.r, l, width);
    // Above, left of, right of and below the kept area; the side strips span only its rows, so no
    // sample is set twice.
    image.SetConstant(0, dng_rect(0, 0, t, width));
    image.SetConstant(0, dng_rect(t, 0, b, l));
    image.SetConstant(0, dng_rect(t, r, b, width));
    image.SetConstant(0, dng_rect(b, 0, height, width));
}

void runsInsideRect(image::ColumnRuns& runs, const dng_rect& bounds, const dng_rect& rect)
{
    // Clamped as in zeroOutsideRect, but against bounds in its own coordinates.
    const int32 t = std::clamp(rect.t, bounds.t, bounds.b);
    const int32 b = std::clamp(rect.b, t, bounds.b);
    const int32 l = std::clamp(rect.l, bounds.l, bounds.r);
    const int32 r = std::clamp(rect.r, l, bounds.r);
    // Every row first gets a value-initialised run, and only rows inside the clamped rect then get
    // [l, r); runs are indexed from bounds.t.
    runs.assign(bounds.H(), image::ColumnRun{});
    for (int32 y = t; y < b; ++y) runs[(size_t)(y - bounds.t)] = {l, r};
}

void zeroOutsideRuns(const ZaffrelCtx& ctx, dng_image& image, const image::ColumnRuns& runs)
{
    const dng_rect bounds = image.Bounds();
    // Runs are indexed by row offset from bounds.t, so any count other than the height is rejected
    // before any row is touched.
    if (runs.size() != bounds.H()) ThrowProgramError("Mask runs do not match the image");
    parallelize(ctx, "zeroOutsideRuns", bounds.H(), [&](uint32 first, uint32 end) {
        for (uint32 k = first; k < end; ++k) {
            const int32 y = bounds.t + (int32)k;
            // Clamping keeps a run inside the row with end not before begin: run {-10, 30} in
            // columns 0 .. 100 keeps 0 .. 29 and zeroes 30 .. 99, and an inverted run zeroes the
            // whole row.
            const int32 l = std::clamp(runs[k].begin, bounds.l, bounds.r);
            const int32 r = std::clamp(runs[k].end, l, bounds.r);
            image.SetConstant(0, dng_rect(y, bounds.l, y + 1, l));
            image.SetConstant(0, dng_rect(y, r, y + 1, bounds.r));
        }
    });
}

float standInWeightLimit(const ZaffrelCtx& ctx, const dng_image& weights)
{
    // Example: a largest weight of 3.0 gives a limit of 3.0 / 1024, about 0.0029.
    return exposure::findMaxValue(ctx, weights) / 1024.0f;
}

namespace {

// The fills work on a three-plane float merge beside its three-plane float weights.
bool isFloatColourWithWeights(const dng_image& image, const dng_image& weights)
{
    // Equal bounds let one (row, column, plane) address both images.
    return image.Planes() == 3 && weights.Planes() == 3 && image.PixelType() == ttFloat &&
           weights.PixelType() == ttFloat && image.Bounds() == weights.Bounds();
}

} // namespace

void fillBorderGapsFromInside(dng_image& image, dng_image& weights, uint32 band, float gapBelow)
{
    if (!isFloatColourWithWeights(image, weights)) return;
    const int32 height = (int32)image.Bounds().H();
    const int32 width = (int32)image.Bounds().W();
    const int32 b = (int32)band;
    dng_pixel_buffer& buf = image.Buffer();
    dng_pixel_buffer& wbuf = weights.Buffer();
    // Both lambdas take row and column offsets from the buffer's top-left corner.
    auto sample = [&buf](int32 r, int32 c, uint32 p) {
        return buf.DirtyPixel_real32(buf.fArea.t + r, buf.fArea.l + c, buf.fPlane + p);
    };
    auto weight = [&wbuf](int32 r, int32 c, uint32 p) {
        return wbuf.DirtyPixel_real32(wbuf.fArea.t + r, wbuf.fArea.l + c, wbuf.fPlane + p);
    };
    struct Fill {
        int32 r, c;
        uint32 p;
        real32 value, weight;
    };
    std::vector<Fill> fills;
    for (int32 r = 0; r < height; ++r) {
        const bool rowInBand = r < b || r >= height - b;
        // dr and dc point inwards: +1 in the top or left band, -1 in the bottom or right one, 0
        // elsewhere; where bands overlap on a side no longer than 2 * band, top and left win.
        const int32 dr = r < b ? 1 : (r >= height - b ? -1 : 0);
        for (int32 c = 0; c < width; ++c) {
            // Interior rows visit only the side bands: reaching column b jumps to width - b - 1,
            // and the loop's ++c then lands on width - b.
            if (!rowInBand && c >= b && c < width - b) {
                c = width - b - 1; // on to the right-hand band
                continue;
            }
            const int32 dc = c < b ? 1 : (c >= width - b ? -1 : 0);
            for (uint32 p = 0; p < 3; ++p) {
                // A sample is a gap when its weight is below gapBelow or zero; a NaN weight fails
                // both tests and is left alone.
                if (!(*weight(r, c, p) < gapBelow) && *weight(r, c, p) != 0.0f) continue;
                // Inwards: straight across the band first, then along each axis alone.
                const std::pair<int32, int32> steps[] = {{dr, dc}, {dr, 0}, {0, dc}};
                bool found = false;
                // The search reaches up to twice the band's width. At each distance the diagonal
                // is tried first, then the vertical, then the horizontal step. A gap with no real
                // sample in reach stays as it is.
                for (int32 k = 1; k <= 2 * b && !found; ++k) {
                    for (const auto& [sr, sc] : steps) {
                        // Along an edge away from a corner, one of dr and dc is 0, which makes one
                        // of the steps zero; that step is skipped.
                        if (sr == 0 && sc == 0) continue;
                        const int32 y = r + k * sr, x = c + k * sc;
                        if (y < 0 || y >= height || x < 0 || x >= width) continue;
                        const real32 w = *weight(y, x, p);
                        if (w == 0.0f || w < gapBelow) continue;
                        // Fills are collected and applied only after the scan, so a value written
                        // here is never copied into another gap in the same call, whatever the
                        // scan order.
                        fills.push_back({r, c, p, *sample(y, x, p), w});
                        found = true;
                        break;
                    }
                }
            }
        }
    }
    for (const Fill& f : fills) {
        *sample(f.r, f.c, f.p) = f.value;
        *weight(f.r, f.c, f.p) = f.weight;
    }
}

void fillUnsampledColours(const ZaffrelCtx& ctx, dng_image& image, const dng_image& weights, uint32 band,
                          float gapBelow)
{
    if (!isFloatColourWithWeights(image, weights)) return;
    const int32 height = (int32)image.Bounds().H();
    const int32 width = (int32)image.Bounds().W();
    const int32 b = (int32)band;
    // With no rows or columns left inside the band there is nothing to fill.
    if (height <= 2 * b || width <= 2 * b) return;
    dng_pixel_buffer& buf = image.Buffer();
    const dng_pixel_buffer& wbuf = weights.Buffer();
    parallelize(ctx, "fillUnsampledColours", (uint32)(height - 2 * b), [&](uint32 i0, uint32 i1) {
        for (int32 r = b + (int32)i0; r < b + (int32)i1; ++r) {
            for (uint32 p = 0; p < 3; ++p) {
                // w and v point at column 0 of row r in plane p; neighbours are reached by adding
                // column and row steps.
                const real32* w = wbuf.ConstPixel_real32(wbuf.fArea.t + r, wbuf.fArea.l, wbuf.fPlane + p);
                real32* v = buf.DirtyPixel_real32(buf.fArea.t + r, buf.fArea.l, buf.fPlane + p);
                const int32 wRow = wbuf.fRowStep, vRow = buf.fRowStep;
                const int32 wCol = wbuf.fColStep, vCol = buf.fColStep;
                for (int32 c = b; c < width - b; ++c) {
                    const real32 own = w[c * wCol];
                    if (!(own > 0.0f && own < gapBelow)) continue;
                    // Only samples of real weight are read and only stand-in samples written, so
                    // the rows can go in parallel and in place.
                    double sum = 0.0;
                    int count = 0;
                    for (int32 dy = -1; dy <= 1; ++dy)
                        for (int32 dx = -1; dx <= 1; ++dx) {
                            if (dy == 0 && dx == 0) continue;
                            if (!(w[(c + dx) * wCol + dy * wRow] >= gapBelow)) continue;
                            sum += v[(c + dx) * vCol + dy * vRow];
                            ++count;
                        }
                    if (count > 0) v[c * vCol] = (real32)(sum / count);
                }
            }
        }
    });
}

void setMaskedPixelsToWhite(const ZaffrelCtx& ctx, dng_image& image, const dng_image& weights)
{
    // The largest sample is found before any write, so every whitened sample gets the same value.
    const float white = exposure::findMaxValue(ctx, image);
    dng_pixel_buffer& buf = image.Buffer();
    const dng_pixel_buffer& wbuf = weights.Buffer();
    const uint32 height = image.Bounds().H();
    const uint32 width = image.Bounds().W();
    auto pixel = [&buf](int32 r, int32 c) { return buf.DirtyPixel_real32(buf.fArea.t + r, buf.fArea.l + c, buf.fPlane); };
    auto weight = [&wbuf](int32 r, int32 c) {
        return wbuf.ConstPixel_real32(wbuf.fArea.t + r, wbuf.fArea.l + c, wbuf.fPlane);
    };

    if (image.Planes() == 3) {
        // One weight plane may serve the three colours.
        const bool sharedWeight = weights.Planes() == 1;
        parallelize(ctx, "setMaskedPixelsToWhite:demosaic", height, [&](uint32 first, uint32 end) {
            for (uint32 r = first; r < end; ++r) {
                for (uint32 c = 0; c < width; ++c) {
                    const float* w = weight((int32)r, (int32)c);
                    // With three weight planes, a zero in any one of them whitens all three
                    // colours of the pixel; with a shared plane only plane 0 is read.
                    const bool unweighted =
                        w[0] == 0.0f ||
                        (!sharedWeight && (w[wbuf.fPlaneStep] == 0.0f || w[2 * wbuf.fPlaneStep] == 0.0f));
                    if (unweighted) {
                        float* p = pixel((int32)r, (int32)c);
                        p[0] = white;
                        p[buf.fPlaneStep] = white;
                        p[2 * buf.fPlaneStep] = white;
                    }
                }
            }
        });
        return;
    }

    // Rows are visited in pairs, so an odd last row is never visited, and neither is an odd last
    // column (2 * k + 1 < width); for example, width 5 visits columns 0 .. 3 only.
    parallelize(ctx, "setMaskedPixelsToWhite:mosaic", height / 2, [&](uint32 first, uint32 end) {
        for (uint32 pair = first; pair < end; ++pair) {
            const int32 r = (int32)(2 * pair);
            for (uint32 k = 0; 2 * k + 1 < width; ++k) {
                const int32 c = (int32)(2 * k);
                // A zero in any of the quad's four weights whitens the whole quad.
                if (*weight(r, c) == 0.0f || *weight(r, c + 1) == 0.0f || *weight(r + 1, c) == 0.0f ||
                    *weight(r + 1, c + 1) == 0.0f) {
                    *pixel(r, c) = white;
                    *pixel(r, c + 1) = white;
                    *pixel(r + 1, c) = white;
                    *pixel(r + 1, c + 1) = white;
                }
            }
        }
    });
}

void keepWhereReferenceExcluded(const ZaffrelCtx& ctx, dng_image& deghostMask, const dng_image& referenceMask,
                                const dng_point& offset)
{
    // The loop reads float and 16-bit samples through raw pointers, so any other layout is
    // rejected first.
    if (deghostMask.PixelType() != ttFloat || deghostMask.Planes() != 1 || referenceMask.PixelType() != ttShort)
        ThrowProgramError("Unexpected mask layout for deghosting");
    dng_pixel_buffer& out = deghostMask.Buffer();
    const dng_pixel_buffer& ref = referenceMask.Buffer();
    const dng_rect frame = deghostMask.Bounds();
    const dng_rect reference = referenceMask.Bounds();
    // The frame rows and columns that show a reference pixel.
    const dng_rect shown = frame & dng_rect(SafeInt32Add(reference.t, offset.v), SafeInt32Add(reference.l, offset.h),
                                            SafeInt32Add(reference.b, offset.v), SafeInt32Add(reference.r, offset.h));
    // The shifted reference rect is built with checked additions; an empty overlap leaves the mask
    // unchanged.
    if (shown.IsEmpty()) return;
    const uint32 planes = referenceMask.Planes();
    parallelize(ctx, "keepWhereReferenceExcluded", shown.H(), [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i) {
            const int32 y = shown.t + (int32)i;
            real32* m = out.DirtyPixel_real32(y, shown.l);
            // Frame (y, x) shows reference (y - v, x - h); both pointers then advance one column
            // at a time.
            const uint16* r = ref.ConstPixel_uint16(y - offset.v, shown.l - offset.h);
            for (uint32 c = 0; c < shown.W(); ++c, m += out.fColStep, r += ref.fColStep) {
                bool excluded = false;
                // A reference pixel counts as excluded when any plane is below 65535; elsewhere
                // the mask keeps its value, so it is only ever raised to 1.
                for (uint32 p = 0; p < planes; ++p) excluded |= r[p * ref.fPlaneStep] != 65535;
                if (excluded) *m = 1.0f;
            }
        }
    });
}

} // namespace masking
