#include "imageops/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/ThreadPool.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"

namespace {

struct Geometry {
    double s, c;
    double halfH, halfW;
    dng_point_real64 shift;
    int32 top, left;
    // Source position (row, column) of output (r, x).
    void at(int32 r, int32 x, double& sr, double& sc) const
    {
        const double dr = (double)(r - top) - halfH;
        const double dx = (double)(x - left) - halfW;
        sr = s * dx + c * dr + halfH + shift.v + top;
        sc = c * dx - s * dr + halfW + shift.h + left;
    }
};

// Three-plane images, and one-plane ones (masks that weigh the colours alike).
void checkPlanes(const dng_image& out, const dng_image& source, uint32 planes)
{
    const dng_pixel_buffer& o = out.Buffer();
    const dng_pixel_buffer& s = source.Buffer();
    if (o.fPlanes != planes || s.fPlanes != planes || (planes > 1 && (o.fPlaneStep != 1 || s.fPlaneStep != 1)))
        ThrowNotYetImplemented("Unexpected plane configuration in rotateImage");
    if (o.fPixelType != ttShort || s.fPixelType != ttShort)
        ThrowNotYetImplemented("Unexpected pixel type in rotateImage");
}

inline bool insideRows(const dng_rect& a, double sr) { return sr >= a.t && sr < a.b; }
inline bool insideCols(const dng_rect& a, double sc) { return sc >= a.l && sc < a.r; }

// runs, when given, takes the columns each output row of the band sampled (one run a row).
template <bool kMinimum, uint32 kPlanes>
void rotateBandIncremental(dng_image& out, const dng_rect& band, const dng_image& source, const dng_rect& area,
                           const Geometry& g, image::ColumnRuns* runs)
{
    checkPlanes(out, source, kPlanes);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    auto sample = [&](int32 r, int32 x, double sr, double sc) {
        const int32 k = (int32)std::floor(sr);
        const int32 j = (int32)std::floor(sc);
        const int32 k1 = k + 1 >= area.b ? k : k + 1;
        const int32 j1 = j + 1 >= area.r ? j : j + 1;
        const uint16* p00 = src.ConstPixel_uint16(k, j);
        const uint16* p10 = src.ConstPixel_uint16(k1, j);
        const uint16* p01 = src.ConstPixel_uint16(k, j1);
        const uint16* p11 = src.ConstPixel_uint16(k1, j1);
        uint16* d = dst.DirtyPixel_uint16(r, x);
        if constexpr (kMinimum) {
            for (uint32 p = 0; p < kPlanes; ++p) d[p] = std::min({p00[p], p10[p], p01[p], p11[p]});
        } else {
            const int64 fy = (int64)((sr - k) * 32768.0);
            const int64 fx = (int64)((sc - j) * 32768.0);
            for (uint32 p = 0; p < kPlanes; ++p)
                d[p] = (uint16)(((p00[p] * (32768 - fy) + p10[p] * fy) * (32768 - fx) +
                                 (p01[p] * (32768 - fy) + p11[p] * fy) * fx) >> 30);
        }
    };
    for (int32 r = band.t; r < band.b; ++r) {
        int32 x = band.l;
        double sr, sc;
        g.at(r, x, sr, sc);
        while (x < band.r && !(insideRows(area, sr) && insideCols(area, sc))) {
            ++x;
            sr += g.s;
            sc += g.c;
        }
        if (x >= band.r) continue;
        const int32 first = x;
        for (;;) {
            sample(r, x, sr, sc);
            ++x;
            sr += g.s;
            sc += g.c;
            if (x >= band.r || !insideRows(area, sr) || sc >= (double)area.r - 1.0 || sc < area.l) break;
        }
        if (x < band.r && insideRows(area, sr) && insideCols(area, sc)) sample(r, x++, sr, sc);
        if (runs) (*runs)[(size_t)(r - g.top)] = {first, x};
    }
}

inline float catmullRom(float p0, float p1, float p2, float p3, float t)
{
    return (0.5f * p2 - 0.5f * p0) * t + (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3) * t * t * t +
           (2.0f * p2 - 2.5f * p1 + p0 - 0.5f * p3) * t * t + p1;
}

void rotateBandBicubic(dng_image& out, const dng_rect& band, const dng_image& source, const dng_rect& area,
                       const Geometry& g)
{
    checkPlanes(out, source, 3);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    for (int32 r = band.t; r < band.b; ++r)
        for (int32 x = band.l; x < band.r; ++x) {
            double sr, sc;
            g.at(r, x, sr, sc);
            const double kd = std::floor(sr);
            const double jd = std::floor(sc);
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
                    col[q] = catmullRom(row[0], row[cs], row[2 * cs], row[3 * cs], fx);
                }
                const float v = catmullRom(col[0], col[1], col[2], col[3], fy) + 0.5f;
                d[p] = !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : (uint16)(int32)v);
            }
        }
}

} // namespace

namespace image {

bool rotateImage(const ZaffrelCtx& ctx, RotateMethod method, AutoPtr<dng_image>& out, const dng_image& source,
                 const dng_rect& area, float angle, const dng_point_real64& shiftIn, ColumnRuns* runs)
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
    const double d = (double)((float)std::max(H, W) * std::fabs(angle)) * 0.5 + std::hypot(shift.v, shift.h);
    if (0.5 > d) return false;

    prepareImage(hostOf(ctx), out, source, 0, 0, 1);
    if (runs) runs->assign(H, ColumnRun{});

    Geometry g;
    g.s = (double)std::sin(angle);
    g.c = (double)std::cos(angle);
    g.halfH = H / 2.0;
    g.halfW = W / 2.0;
    g.shift = shift;
    g.top = source.Bounds().t;
    g.left = source.Bounds().l;
    // Samples are read only where the source has them.
    const dng_rect valid = area & source.Bounds();

    const dng_rect& bounds = source.Bounds();
    const uint32 threads = (uint32)std::max<int32>(1, ctx.threads);
    const uint32 b = H / threads;
    dng_image& dst = *out;
    const bool onePlane = source.Planes() == 1;
    for (uint32 i = 0; i < threads; ++i) {
        const int32 top = SafeInt32Add(bounds.t, (int32)(i * b));
        const int32 bottom = i + 1 == threads ? bounds.b : SafeInt32Add(bounds.t, (int32)((i + 1) * b));
        const dng_rect band(top, bounds.l, bottom, bounds.r);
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
    return true;
}

void testRotation(const ZaffrelCtx& ctx, const char* path, dng_negative& negative)
{
    const dng_image* source = negative.Stage3Image();
    if (!source) ThrowProgramError("Rotation test needs a demosaiced image");
    AutoPtr<dng_image> out;
    const dng_point_real64 noShift(0.0, 0.0);
    for (int32 a = -20; a <= 20; a += 4) {
        const float angle = (float)(a * 3.1415 / 360 / 10);
        const int32 n = a / 2;
        char name[40];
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
