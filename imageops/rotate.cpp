/*
 * Rotates a 16-bit image about its centre by a small angle plus a shift into a new image with the
 * same bounds. rotateImage first has placeRotation fill a Geometry, which maps each output
 * position to its source position and says whether the turn matters; only then is out prepared and
 * rotateInto run. rotateInto splits the rows into one band per thread on the main pool. Each band
 * clears its rows and runs one kernel (the shared bilinear or 2×2-minimum row kernel, or the
 * Catmull-Rom bicubic one here), and the call waits for every band.
 */
#include "imageops/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ThreadPool.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "imageops/rotate_detail.h"
#include "io/debug_hook.h"

namespace {

using image::detail::Geometry;

// The bilinear and minimum kernels on rows [band.t, band.b) of out.
template <bool kMinimum, uint32 kPlanes>
void rotateBandIncremental(dng_image& out, const dng_rect& band, const dng_image& source, const dng_rect& area,
                           const Geometry& g, image::ColumnRuns* runs)
{
    // Each kernel instance is compiled for a fixed plane count and for interleaved 16-bit samples,
    // so the images are checked against that first.
    image::detail::checkPlanes(out, source, kPlanes);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    image::detail::rotateRows<kMinimum, kPlanes>(
        band.t, band.b, band.l, band.r, src.fColStep, dst.fColStep, area, g,
        [&src, &band](int32 k) { return src.ConstPixel_uint16(k, band.l); },
        [&dst, &band](int32 r) { return dst.DirtyPixel_uint16(r, band.l); }, runs);
}

inline float catmullRom(float p0, float p1, float p2, float p3, float t)
{
    // This is the Catmull-Rom cubic through p1 at t = 0 and p2 at t = 1; p0 and p3 only set the
    // slopes. Its result can fall outside the range of the four inputs.
    return (0.5f * p2 - 0.5f * p0) * t + (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3) * t * t * t +
           (2.0f * p2 - 2.5f * p1 + p0 - 0.5f * p3) * t * t + p1;
}

void rotateBandBicubic(dng_image& out, const dng_rect& band, const dng_image& source, const dng_rect& area,
                       const Geometry& g)
{
    image::detail::checkPlanes(out, source, 3);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    for (int32 r = band.t; r < band.b; ++r)
        for (int32 x = band.l; x < band.r; ++x) {
            double sr, sc;
            g.at(r, x, sr, sc);
            const double kd = std::floor(sr);
            const double jd = std::floor(sc);
            // All four rows k-1..k+2 and columns j-1..j+2 must lie inside area. Any other pixel is
            // skipped and keeps the 0 written by rotateInto.
            if (!(area.t < kd && kd + 2 < area.b && area.l < jd && jd + 2 < area.r)) continue;
            const int32 k = (int32)kd;
            const int32 j = (int32)jd;
            const float fy = (float)(sr - kd);
            const float fx = (float)(sc - jd);
            uint16* d = dst.DirtyPixel_uint16(r, x);
            for (uint32 p = 0; p < 3; ++p) {
                float col[4];
                for (int32 q = 0; q < 4; ++q) {
                    const uint16* row = src.ConstPixel_uint16(k - 1 + q, j - 1, p);
                    const int32 cs = src.fColStep;
                    // The first pass interpolates each of the four rows along the columns; the
                    // second pass interpolates those four values down the rows.
                    col[q] = catmullRom(row[0], row[cs], row[2 * cs], row[3 * cs], fx);
                }
                const float v = catmullRom(col[0], col[1], col[2], col[3], fy) + 0.5f;
                // Adding 0.5 and then truncating rounds to the nearest level. Cubic overshoot is
                // clamped, and a NaN fails the v > 0 test and becomes 0.
                d[p] = !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : (uint16)(int32)v);
            }
        }
}

} // namespace

namespace image {

namespace detail {

void checkPlanes(const dng_image& out, const dng_image& source, uint32 planes)
{
    const dng_pixel_buffer& o = out.Buffer();
    const dng_pixel_buffer& s = source.Buffer();
    if (o.fPlanes != planes || s.fPlanes != planes || (planes > 1 && (o.fPlaneStep != 1 || s.fPlaneStep != 1)))
        ThrowNotYetImplemented("Unexpected plane configuration in rotateImage");
    if (o.fPixelType != ttShort || s.fPixelType != ttShort)
        ThrowNotYetImplemented("Unexpected pixel type in rotateImage");
}

bool placeRotation(const dng_image& source, float angle, const dng_point_real64& shiftIn, Geometry& g)
{
    dng_point_real64 shift = shiftIn;
    // Non-finite values would reach integer conversions of source positions.
    if (!std::isfinite(angle) || !std::isfinite(shift.v) || !std::isfinite(shift.h)) {
        std::printf("Note: non-finite rotation angle or shift treated as 0\n");
        if (!std::isfinite(angle)) angle = 0.0f;
        if (!std::isfinite(shift.v)) shift.v = 0.0;
        if (!std::isfinite(shift.h)) shift.h = 0.0;
    }
    const uint32 H = source.Height();
    const uint32 W = source.Width();
    // This estimates the largest movement of a sample: half the longer side times the angle, plus
    // the length of the shift. For example, with a 6000-pixel side and no shift, 0.0001 rad gives
    // 0.3 (skipped) and 0.0002 rad gives 0.6 (done).
    const double d = (double)((float)std::max(H, W) * std::fabs(angle)) * 0.5 + std::hypot(shift.v, shift.h);
    if (0.5 > d) return false;

    g.s = (double)std::sin(angle);
    g.c = (double)std::cos(angle);
    g.halfH = H / 2.0;
    g.halfW = W / 2.0;
    g.shift = shift;
    g.top = source.Bounds().t;
    g.left = source.Bounds().l;
    return true;
}

void rotateInto(const ZaffrelCtx& ctx, RotateMethod method, dng_image& dst, const dng_image& source,
                const dng_rect& area, const Geometry& g, ColumnRuns* runs)
{
    const dng_rect& bounds = source.Bounds();
    const uint32 H = source.Height();
    // runs gets one entry per source row, indexed from the bounds' top. Bands write only their own
    // rows' entries, so the threads never share one.
    if (runs) runs->assign(H, ColumnRun{});
    // Samples are read only where the source has them.
    const dng_rect valid = area & bounds;
    const uint32 threads = (uint32)std::max<int32>(1, ctx.threads);
    // The last band takes the remainder of rows. With H = 10 and 4 threads, the bands are 2, 2, 2
    // and 4 rows; with H smaller than the thread count, every band but the last is empty.
    const uint32 b = H / threads;
    const bool onePlane = source.Planes() == 1;
    for (uint32 i = 0; i < threads; ++i) {
        const int32 top = SafeInt32Add(bounds.t, (int32)(i * b));
        const int32 bottom = i + 1 == threads ? bounds.b : SafeInt32Add(bounds.t, (int32)((i + 1) * b));
        const dng_rect band(top, bounds.l, bottom, bounds.r);
        // The tasks hold dst and source by reference, so the waitAll below must run before this
        // function returns.
        mainPoolOf(ctx).enqueue([&dst, &source, band, valid, g, method, onePlane, runs](int32) {
            // Each band clears its own rows (what no source sample reaches stays 0).
            dst.SetConstant(0, band);
            switch (method) {
            case Bilinear:
                if (onePlane) rotateBandIncremental<false, 1>(dst, band, source, valid, g, runs);
                else rotateBandIncremental<false, 3>(dst, band, source, valid, g, runs);
                break;
            case Bicubic:
                rotateBandBicubic(dst, band, source, valid, g);
                break;
            case Min2x2:
                if (onePlane) rotateBandIncremental<true, 1>(dst, band, source, valid, g, runs);
                else rotateBandIncremental<true, 3>(dst, band, source, valid, g, runs);
                break;
            }
        });
    }
    mainPoolOf(ctx).waitAll("rotateImage");
}

} // namespace detail

bool rotateImage(const ZaffrelCtx& ctx, RotateMethod method, AutoPtr<dng_image>& out, const dng_image& source,
                 const dng_rect& area, float angle, const dng_point_real64& shift, ColumnRuns* runs)
{
    detail::Geometry g;
    if (!detail::placeRotation(source, angle, shift, g)) return false;
    prepareImage(hostOf(ctx), out, source, 0, 0, 1);
    detail::rotateInto(ctx, method, *out, source, area, g, runs);
    return true;
}

void testRotation(const ZaffrelCtx& ctx, const char* path, dng_negative& negative)
{
    const dng_image* source = negative.Stage3Image();
    if (!source) ThrowProgramError("Rotation test needs a demosaiced image");
    AutoPtr<dng_image> out;
    const dng_point_real64 noShift(0.0, 0.0);
    for (int32 a = -20; a <= 20; a += 4) {
        // The angle is a × π / 3600 rad, so a = 20 is about one degree, and n = a / 2 names the
        // angle in tenths of a degree.
        const float angle = (float)(a * 3.1415 / 360 / 10);
        const int32 n = a / 2;
        char name[40];
        // At a = 0 there is no turn and no shift, so rotateImage returns false and nothing is
        // saved for that step.
        if (rotateImage(ctx, Bilinear, out, *source, source->Bounds(), angle, noShift)) {
            std::snprintf(name, sizeof name, "rotate-bilinear-%d", n);
            saveMask(ctx, path, name, *out);
        }
        if (rotateImage(ctx, Bicubic, out, *source, source->Bounds(), angle, noShift)) {
            std::snprintf(name, sizeof name, "rotate-bicubic-%d", n);
            saveMask(ctx, path, name, *out);
        }
    }
}

} // namespace image
