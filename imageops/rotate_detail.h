#pragma once
// What the copying and the in-place rotation share: the geometry of a turn and the bilinear and
// minimum row kernels, which read source rows and write output rows through accessors.
#include <algorithm>
#include <cmath>

#include "imageops/column_runs.h"
#include "imageops/rotate.h"
#include "sdk/dng.h"

class ZaffrelCtx;

namespace image::detail {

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

// The turn of source by angle and shift (non-finite values counted as 0, with a note). False when
// no sample would move by half a pixel.
bool placeRotation(const dng_image& source, float angle, const dng_point_real64& shift, Geometry& g);

// Three-plane images, and one-plane ones (masks that weigh the colours alike).
void checkPlanes(const dng_image& out, const dng_image& source, uint32 planes);

// rotateImage once the turn is placed: dst (the source's bounds, planes and type) is written whole.
void rotateInto(const ZaffrelCtx& ctx, RotateMethod method, dng_image& dst, const dng_image& source,
                const dng_rect& area, const Geometry& g, ColumnRuns* runs);

inline bool insideRows(const dng_rect& a, double sr) { return sr >= a.t && sr < a.b; }
inline bool insideCols(const dng_rect& a, double sc) { return sc >= a.l && sc < a.r; }

// Output rows [top, bottom) of columns [left, right), reading only inside area: sourceRow(k) and
// outputRow(r) give the sample at column left of source row k and of output row r, whose columns
// lie srcStep and outStep samples apart. Samples no source reaches are left as they are. runs,
// when given, takes the columns each output row sampled (one run a row, at entry r - g.top).
template <bool kMinimum, uint32 kPlanes, class SourceRow, class OutputRow>
void rotateRows(int32 top, int32 bottom, int32 left, int32 right, int32 srcStep, int32 outStep, const dng_rect& area,
                const Geometry& g, SourceRow&& sourceRow, OutputRow&& outputRow, image::ColumnRuns* runs)
{
    auto sample = [&](uint16* d, double sr, double sc) {
        const int32 k = (int32)std::floor(sr);
        const int32 j = (int32)std::floor(sc);
        const int32 k1 = k + 1 >= area.b ? k : k + 1;
        const int32 j1 = j + 1 >= area.r ? j : j + 1;
        const uint16* row0 = sourceRow(k);
        const uint16* row1 = sourceRow(k1);
        const uint16* p00 = row0 + (int64)(j - left) * srcStep;
        const uint16* p10 = row1 + (int64)(j - left) * srcStep;
        const uint16* p01 = row0 + (int64)(j1 - left) * srcStep;
        const uint16* p11 = row1 + (int64)(j1 - left) * srcStep;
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
    for (int32 r = top; r < bottom; ++r) {
        int32 x = left;
        double sr, sc;
        g.at(r, x, sr, sc);
        while (x < right && !(insideRows(area, sr) && insideCols(area, sc))) {
            ++x;
            sr += g.s;
            sc += g.c;
        }
        if (x >= right) continue;
        uint16* out = outputRow(r);
        const int32 first = x;
        for (;;) {
            sample(out + (int64)(x - left) * outStep, sr, sc);
            ++x;
            sr += g.s;
            sc += g.c;
            if (x >= right || !insideRows(area, sr) || sc >= (double)area.r - 1.0 || sc < area.l) break;
        }
        if (x < right && insideRows(area, sr) && insideCols(area, sc)) sample(out + (int64)(x++ - left) * outStep, sr, sc);
        if (runs) (*runs)[(size_t)(r - g.top)] = {first, x};
    }
}

} // namespace image::detail
