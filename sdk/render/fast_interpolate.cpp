/*
 * Builds a reduced three-plane 16-bit image from a one-plane colour-filter mosaic. Each output
 * pixel averages, per colour, the mosaic samples inside its downScale block. InterpolateFast
 * checks the pattern, the factors, the pixel type and that the output bounds are the mosaic bounds
 * floor-divided by the factors, then hands a task over those bounds to the host. The task maps
 * each pattern cell to plane 0–2 or to -1 when it is built. It walks whole rows when halving a 2 x
 * 2 pattern and goes pixel by pixel elsewhere. A colour missing from a block takes the nearest
 * sample of that colour, and float samples are scaled and offset into 0–65535.
 */
#include "sdk/render/fast_interpolate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Rounds toward negative infinity, which negative bounds need: -3 / 2 gives -2, not C++'s -1.
int32 FloorDiv(int32 a, int32 b)
{
    const int32 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The result always lies in [0, b): -3 mod 2 gives 1.
int32 PositiveMod(int64 a, int32 b)
{
    const int64 m = a % b;
    return (int32)(m < 0 ? m + b : m);
}

class dng_fast_interpolate_task final : public dng_area_task {
public:
    dng_fast_interpolate_task(const dng_mosaic_info& info, const dng_image& mosaic, dng_image& output,
                              const dng_point& downScale, real32 floatScale, real32 floatOffset)
        : dng_area_task("dng_fast_interpolate_task"), fMosaic(mosaic), fOutput(output), fScale(downScale),
          fFloatScale(floatScale), fFloatOffset(floatOffset)
    {
        fPatternRows = info.fCFAPatternSize.v;
        fPatternCols = info.fCFAPatternSize.h;
        // A cell stays -1 when its colour matches no plane, or first matches the fourth plane.
        // Such samples are left out of every average.
        fPlaneOf.assign((size_t)fPatternRows * fPatternCols, -1);
        for (int32 r = 0; r < fPatternRows; ++r) {
            for (int32 c = 0; c < fPatternCols; ++c) {
                const uint8 colour = info.fCFAPattern[r][c];
                // The first plane whose colour matches wins; at most four planes are checked.
                for (uint32 p = 0; p < info.fColorPlanes && p < 4; ++p) {
                    if (info.fCFAPlaneColor[p] == colour) {
                        if (p < 3) fPlaneOf[(size_t)r * fPatternCols + c] = (int8)p;
                        break;
                    }
                }
            }
        }
    }

    void Process(uint32, const dng_rect& tile, dng_abort_sniffer*) override
    {
        for (int32 row = tile.t; row < tile.b; ++row) {
            // lo = hi = tile.r means no halved span, so the first loop covers the whole row and
            // the second covers nothing.
            int32 lo = tile.r, hi = tile.r;
            if (Halving2x2(row, tile, lo, hi)) ProcessHalvedRow(row, lo, hi);
            for (int32 col = tile.l; col < lo; ++col) ProcessPixel(row, col);
            for (int32 col = hi; col < tile.r; ++col) ProcessPixel(row, col);
        }
    }

private:
    // The common case of a preview, halving a 16-bit or float 2 x 2 pattern, walks whole rows:
    // the columns [lo, hi) of the row whose blocks lie inside the mosaic and see every colour.
    bool Halving2x2(int32 row, const dng_rect& tile, int32& lo, int32& hi) const
    {
        if (fScale.v != 2 || fScale.h != 2 || fPatternRows != 2 || fPatternCols != 2) return false;
        if (fMosaic.Buffer().fPixelType != ttShort && fMosaic.Buffer().fPixelType != ttFloat) return false;
        const dng_rect& b = fMosaic.Bounds();
        const int64 r0 = (int64)row * 2;
        // Both mosaic rows 2·row and 2·row + 1 must lie inside the bounds.
        if (r0 < b.t || r0 + 2 > b.b) return false;
        // The span starts at ceil(b.l / 2) and ends at floor(b.r / 2), so each block's two columns
        // lie inside the mosaic. With b.l = 1, b.r = 10 and a tile of columns 0–6, the span is [1,
        // 5): column 0's block would start at mosaic column 0, which is outside.
        const int64 first = std::max<int64>(tile.l, ((int64)b.l + 1) >> 1);
        const int64 end = std::min<int64>(tile.r, (int64)FloorDiv(b.r, 2));
        if (first >= end) return false;
        lo = (int32)first;
        hi = (int32)end;
        return true;
    }

    // Rounds half up, using shifts for counts of 1, 2 and 4: a sum of 5 over 2 samples gives 3.
    static uint32 RoundedMean(uint32 sum, uint32 count)
    {
        switch (count) {
        case 1: return sum;
        case 2: return (sum + 1) >> 1;
        case 4: return (sum + 2) >> 2;
        default: return (sum + count / 2) / count;
        }
    }

    void ProcessHalvedRow(int32 row, int32 lo, int32 hi)
    {
        const dng_rect& b = fMosaic.Bounds();
        const int32 r0 = row * 2, c0 = lo * 2;
        // Because every block in the span starts on an even row and column, all of them share this
        // pattern phase. Sites and counts are therefore worked out once per row.
        const int32 pr = PositiveMod((int64)r0 - b.t, 2), pc = PositiveMod((int64)c0 - b.l, 2);
        // Planes of the block's four sites in row order; 3 collects the sites of no plane.
        int32 site[4];
        uint32 count[4] = {0, 0, 0, 0};
        for (int32 k = 0; k < 4; ++k) {
            // Bit 1 of k picks the block's row and bit 0 its column. The order matches HalveRow's
            // s0[0], s0[step], s1[0] and s1[step].
            const int8 p = fPlaneOf[(size_t)((pr + (k >> 1)) & 1) * 2 + (size_t)((pc + (k & 1)) & 1)];
            site[k] = p < 0 ? 3 : p;
            ++count[site[k]];
        }
        // A block without every one of the three colours goes to the per-pixel path, where Nearest
        // supplies the missing colour.
        if (!count[0] || !count[1] || !count[2]) {
            for (int32 col = lo; col < hi; ++col) ProcessPixel(row, col);
            return;
        }
        const dng_pixel_buffer& buf = fMosaic.Buffer();
        if (buf.fPixelType == ttFloat)
            HalveRow(buf.ConstPixel_real32(r0, c0), buf.ConstPixel_real32(r0 + 1, c0), row, lo, hi, site, count,
                     [this](real32 v) { return FromFloat(v); });
        else
            HalveRow(buf.ConstPixel_uint16(r0, c0), buf.ConstPixel_uint16(r0 + 1, c0), row, lo, hi, site, count,
                     [](uint16 v) { return v; });
    }

    template <typename T, typename ToSixteen>
    void HalveRow(const T* s0, const T* s1, int32 row, int32 lo, int32 hi, const int32 (&site)[4],
                  const uint32 (&count)[4], ToSixteen sixteen)
    {
        const int64 step = fMosaic.Buffer().fColStep;
        dng_pixel_buffer& out = fOutput.Buffer();
        uint16* o = out.DirtyPixel_uint16(row, lo, 0);
        const int64 outCol = out.fColStep, outPlane = out.fPlaneStep;
        // Each output column consumes two mosaic columns in both source rows.
        for (int32 col = lo; col < hi; ++col, s0 += 2 * step, s1 += 2 * step, o += outCol) {
            uint32 sum[4] = {0, 0, 0, 0};
            // Samples of no plane add into sum[3], which is never written out. Four 16-bit samples
            // cannot overflow a uint32.
            sum[site[0]] += sixteen(s0[0]);
            sum[site[1]] += sixteen(s0[step]);
            sum[site[2]] += sixteen(s1[0]);
            sum[site[3]] += sixteen(s1[step]);
            for (int32 p = 0; p < 3; ++p) o[p * outPlane] = (uint16)RoundedMean(sum[p], count[p]);
        }
    }

    int32 PlaneAt(int32 r, int32 c) const
    {
        const dng_rect& b = fMosaic.Bounds();
        // The pattern is anchored at the mosaic's top-left corner, not at coordinate 0.
        return fPlaneOf[(size_t)PositiveMod((int64)r - b.t, fPatternRows) * fPatternCols +
                        PositiveMod((int64)c - b.l, fPatternCols)];
    }

    uint16 FromFloat(real32 sample) const
    {
        // NaN and values at or below 0 give 0. With a scale of 65535 and an offset of 0, a sample
        // of 0.5 becomes 32767.5 and rounds to 32768.
        const real32 v = sample * fFloatScale + fFloatOffset;
        if (!(v > 0.0f)) return 0;
        if (v >= 65535.0f) return 65535;
        return (uint16)(v + 0.5f);
    }

    uint16 Sample(int32 r, int32 c) const
    {
        const dng_pixel_buffer& buf = fMosaic.Buffer();
        if (buf.fPixelType == ttShort) return *buf.ConstPixel_uint16(r, c);
        return FromFloat(*buf.ConstPixel_real32(r, c));
    }

    void ProcessPixel(int32 row, int32 col)
    {
        const dng_rect& b = fMosaic.Bounds();
        // The block is clipped to the mosaic, so an edge pixel averages only the samples inside
        // it. The 64-bit products cannot overflow.
        const int32 r0 = (int32)std::max<int64>((int64)row * fScale.v, b.t);
        const int32 r1 = (int32)std::min<int64>((int64)(row + 1) * fScale.v, b.b);
        const int32 c0 = (int32)std::max<int64>((int64)col * fScale.h, b.l);
        const int32 c1 = (int32)std::min<int64>((int64)(col + 1) * fScale.h, b.r);
        uint64 sum[3] = {0, 0, 0};
        uint32 count[3] = {0, 0, 0};
        // The pattern position steps along with the column and the samples along a row pointer:
        // no division or pixel lookup per sample.
        const dng_pixel_buffer& buf = fMosaic.Buffer();
        // The pattern column of c0. An empty block skips the loop, and every plane then comes from
        // Nearest.
        const int32 firstCol = c0 < c1 ? PositiveMod((int64)c0 - b.l, fPatternCols) : 0;
        for (int32 r = r0; r < r1 && c0 < c1; ++r) {
            const int8* planeOf = &fPlaneOf[(size_t)PositiveMod((int64)r - b.t, fPatternRows) * fPatternCols];
            int32 pc = firstCol;
            if (buf.fPixelType == ttShort) {
                const uint16* s = buf.ConstPixel_uint16(r, c0);
                const int64 step = buf.fColStep;
                for (int32 c = c0; c < c1; ++c, s += step) {
                    const int32 p = planeOf[pc];
                    if (++pc == fPatternCols) pc = 0;
                    if (p < 0) continue;
                    sum[p] += *s;
                    ++count[p];
                }
            } else {
                for (int32 c = c0; c < c1; ++c) {
                    const int32 p = planeOf[pc];
                    if (++pc == fPatternCols) pc = 0;
                    if (p < 0) continue;
                    sum[p] += Sample(r, c);
                    ++count[p];
                }
            }
        }
        dng_pixel_buffer& out = fOutput.Buffer();
        for (uint32 p = 0; p < 3; ++p) {
            uint16 value;
            // Rounded half up. The sum is 64-bit, so large blocks cannot overflow it.
            if (count[p]) value = (uint16)((sum[p] + count[p] / 2) / count[p]);
            else value = Nearest(r0, r1, c0, c1, (int32)p);
            *out.DirtyPixel_uint16(row, col, p) = value;
        }
    }

    // The same-colour sample nearest the block's centre, searched one pattern repeat around the
    // block; the first in row order wins a tie.
    uint16 Nearest(int32 r0, int32 r1, int32 c0, int32 c1, int32 plane) const
    {
        const dng_rect& b = fMosaic.Bounds();
        // Doubled centre coordinates keep an even-sized block's centre whole: rows 4–5 give cy2 =
        // 9, and 2r - 9 measures distance from row 4.5.
        const int64 cy2 = (int64)r0 + r1 - 1;
        const int64 cx2 = (int64)c0 + c1 - 1;
        // The search window reaches one pattern repeat beyond each side of the block and is
        // clipped to the mosaic.
        const int32 sr0 = (int32)std::max<int64>((int64)r0 - fPatternRows, b.t);
        const int32 sr1 = (int32)std::min<int64>((int64)r1 + fPatternRows, b.b);
        const int32 sc0 = (int32)std::max<int64>((int64)c0 - fPatternCols, b.l);
        const int32 sc1 = (int32)std::min<int64>((int64)c1 + fPatternCols, b.r);
        int64 best = std::numeric_limits<int64>::max();
        uint16 value = 0;
        for (int32 r = sr0; r < sr1; ++r) {
            for (int32 c = sc0; c < sc1; ++c) {
                if (PlaneAt(r, c) != plane) continue;
                const int64 dy = 2 * (int64)r - cy2, dx = 2 * (int64)c - cx2;
                const int64 d = dy * dy + dx * dx;
                // A strict comparison keeps the first sample in row order on a tie. If no sample
                // of that colour is found, the result is 0.
                if (d < best) {
                    best = d;
                    value = Sample(r, c);
                }
            }
        }
        return value;
    }

    const dng_image& fMosaic;
    dng_image& fOutput;
    dng_point fScale;
    real32 fFloatScale;
    real32 fFloatOffset;
    int32 fPatternRows = 0;
    int32 fPatternCols = 0;
    std::vector<int8> fPlaneOf;
};

} // namespace

dng_rect FastInterpolatedBounds(const dng_rect& m, uint32 factor)
{
    // Zero, or a factor too large for int32, is rejected before the cast.
    if (factor == 0 || factor > (uint32)std::numeric_limits<int32>::max())
        ThrowProgramError("Bad downscale factor for fast interpolation");
    const int32 f = (int32)factor;
    // Uses the same rule InterpolateFast checks, with one factor for both directions, so callers
    // can size the output: a top of -3 with a factor of 2 gives -2.
    return dng_rect(FloorDiv(m.t, f), FloorDiv(m.l, f), FloorDiv(m.b, f), FloorDiv(m.r, f));
}

void InterpolateFast(dng_host& host, const dng_mosaic_info& info, const dng_image& mosaic, dng_image& output,
                     const dng_point& downScale, real32 floatScale, real32 floatOffset)
{
    // The pattern size must fit within kMaxCFAPattern, the limit the task's pattern table is built
    // against.
    if (!info.IsColorFilterArray() || info.fCFAPatternSize.v < 0 || info.fCFAPatternSize.h < 0 ||
        info.fCFAPatternSize.v > (int32)dng_mosaic_info::kMaxCFAPattern ||
        info.fCFAPatternSize.h > (int32)dng_mosaic_info::kMaxCFAPattern)
        ThrowProgramError("Fast interpolation needs a colour filter pattern");
    if (downScale.v < 1 || downScale.h < 1) ThrowProgramError("Bad downscale factor for fast interpolation");
    if (mosaic.Planes() != 1 || (mosaic.PixelType() != ttShort && mosaic.PixelType() != ttFloat))
        ThrowNotYetImplemented("Fast interpolation of this kind of mosaic");
    const dng_rect& m = mosaic.Bounds();
    const dng_rect expected(FloorDiv(m.t, downScale.v), FloorDiv(m.l, downScale.h), FloorDiv(m.b, downScale.v),
                            FloorDiv(m.r, downScale.h));
    // The output must match the expected bounds exactly and have 3 planes of 16-bit samples.
    if (!(output.Bounds() == expected) || output.Planes() != 3 || output.PixelType() != ttShort)
        ThrowProgramError("Fast interpolation output does not fit the mosaic");
    // An empty result needs no task.
    if (expected.IsEmpty()) return;
    dng_fast_interpolate_task task(info, mosaic, output, downScale, floatScale, floatOffset);
    host.PerformAreaTask(task, expected);
}
