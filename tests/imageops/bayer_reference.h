/*
 * Reference forms of the demosaic stages, computed one pixel at a time, that the row kernels must
 * match sample for sample. They cover the bilinear image, three MHC passes that fill the red,
 * green and blue planes from a single-plane R G / G B mosaic, a protection step that pulls MHC
 * pixels toward the bilinear image's neighbour chroma where the two disagree, and a VNG refinement
 * of the interpolated samples. The default method chains them: bilinearImage and mhcPasses, then
 * protectRows on the MHC result with the bilinear image, then vngImage from that result into a
 * separate image.
 */
#pragma once
// The demosaic stages in their first, pixel-by-pixel form: the judge that the row kernels give
// every sample exactly as before.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>

#include "imageops/bayer_bilinear.h"
#include "sdk/dng.h"
#include "sdk/image/plane_view.h"

namespace bayer_reference {

using bayer::bilinear::avg2;
using bayer::bilinear::avg4;
namespace bilinear = bayer::bilinear;
// Plane of the colour measured at (r, c) with red on even rows and columns: 0 is red, 1 is green,
// 2 is blue; for example (3, 5) gives 1 + 1 = 2, and (2, 5) gives 0 + 1 = 1.
inline int32 sitePlane(int32 r, int32 c) { return (r & 1) + (c & 1); }
struct Rgb16 {
    uint16 v[3];
};

inline uint16 store16(real32 x)
{
    const real32 y = x + 0.5f;
    if (!(y > 0.0f)) return 0;
    if (y >= 65535.0f) return 65535;
    return (uint16)(int32)y;
}

// anyClipped treats samples at or above this level as clipped, while neighbourChroma skips pixels
// with any channel strictly above it.
inline constexpr int32 kClipLevel = 65520;

// The signed filter sums can fall below zero or exceed 16 bits near sharp edges; this saturates
// them into range.
inline uint16 clamp16(int32 x) { return (uint16)std::clamp(x, 0, 65535); }

// Single precision value stored as value + 0.5 truncated toward zero, clamped.

// The 5 x 5 filters; p points at the centre sample, rs and cs are the mosaic's steps. The
// caller guarantees the whole footprint lies inside the mosaic.
struct Footprint {
    const uint16* p;
    int64 rs;
    int64 cs;
    // Reads the sample dv rows and dh columns from the centre, with no bounds check.
    int32 s(int32 dv, int32 dh) const { return p[dv * rs + dh * cs]; }
};

// True as soon as one value reaches kClipLevel; an empty list gives false.
inline bool anyClipped(std::initializer_list<int32> values)
{
    for (int32 v : values)
        if (v >= kClipLevel) return true;
    return false;
}

inline uint16 mhcGreen(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0), N = f.s(-1, 0), S = f.s(1, 0), W = f.s(0, -1), E = f.s(0, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (guard && anyClipped({C, N, S, W, E, NN, SS, WW, EE})) return 65535;
    // The weights add up to 8, so a flat field comes back unchanged: at 1000, 4000 + 8000 - 4000 +
    // 4 = 8004, and 8004 / 8 = 1000. The division truncates toward zero, so a negative sum ends as
    // 0 after clamp16.
    const int32 x = 4 * C + 2 * (N + S + W + E) - (NN + SS + WW + EE) + 4;
    return clamp16(x / 8);
}

// The wanted colour lies west and east of the centre.
inline uint16 mhcAlongRow(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0), W = f.s(0, -1), E = f.s(0, 1);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 WW = f.s(0, -2), EE = f.s(0, 2), NN = f.s(-2, 0), SS = f.s(2, 0);
    if (guard && anyClipped({C, W, E, NW, NE, SW, SE, WW, EE, NN, SS})) return 65535;
    // The weights add up to 10 + 16 - 12 + 2 = 16, so a flat value v gives (16v + 8) / 16 = v.
    const int32 x = 10 * C + 8 * (W + E) - 2 * (NW + NE + SW + SE + WW + EE) + NN + SS;
    return clamp16((x + 8) / 16);
}

// The wanted colour lies north and south of the centre.
inline uint16 mhcAlongColumn(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0), N = f.s(-1, 0), S = f.s(1, 0);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (guard && anyClipped({C, N, S, NW, NE, SW, SE, NN, SS, WW, EE})) return 65535;
    // Same weights as mhcAlongRow with the axes swapped, again summing to 16.
    const int32 x = 10 * C + 8 * (N + S) - 2 * (NW + NE + SW + SE + NN + SS) + WW + EE;
    return clamp16((x + 8) / 16);
}

// Red at a blue site, blue at a red site.
inline uint16 mhcDiagonal(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (guard && anyClipped({C, NW, NE, SW, SE, NN, SS, WW, EE})) return 65535;
    // The weights add up to 12 + 16 - 12 = 16, so a flat field is kept.
    const int32 x = 12 * C + 4 * (NW + NE + SW + SE) - 3 * (NN + SS + WW + EE);
    return clamp16((x + 8) / 16);
}

// Gives the filters the address of sample (r, c) and the view's steps; the result is only valid
// two samples inside every edge.
inline Footprint footprint(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    return Footprint{&m(r, c), m.RowStep(), m.ColStep()};
}

// Red or blue into its plane. The colour sits on rows and columns of parity P (red 0, blue 1);
// its own rows take it from west and east, the others from north and south or the diagonals.
template <int32 P>
inline void mhcPassChroma(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    // Red goes to plane 0 and blue to plane 2.
    constexpr int32 plane = P == 0 ? 0 : 2;
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(output);
    const int32 H = m.Height(), W = m.Width();
    for (int32 r = (int32)first; r < (int32)end; ++r) {
        // Only these rows have two rows above and two below, so the 5 x 5 footprint fits
        // vertically.
        const bool inner = r > 1 && r < H - 2;
        if ((r & 1) == P) {
            // At column 0 this branch runs only for blue, and column 1 then holds blue; at column
            // W - 1, column W - 2 has parity P. Everywhere between, the colour sits west and east.
            for (int32 c = 0; c < W; ++c) {
                uint16 v;
                if ((c & 1) == P) v = m(r, c);
                else if (c == 0) v = m.Clamped(r, 1);
                else if (inner && c >= 2 && c < W - 2) v = mhcAlongRow(footprint(m, r, c), guard);
                else if (c < W - 1) v = avg2(m.Clamped(r, c - 1), m.Clamped(r, c + 1));
                else v = m.Clamped(r, W - 2);
                o(r, c, plane) = v;
            }
        } else {
            // Where the 5 x 5 footprint would leave the mosaic, the colour's own nearest sites
            // give it, as in the bilinear demosaic: the clamped neighbours there are other colours.
            for (int32 c = 0; c < W; ++c) {
                uint16 v;
                // On these rows a column of parity P has the colour north and south; any other
                // column has it on the four diagonals.
                if (!inner || c < 2 || c > W - 3) v = P == 0 ? bilinear::red(m, r, c) : bilinear::blue(m, r, c);
                else if ((c & 1) == P) v = mhcAlongColumn(footprint(m, r, c), guard);
                else v = mhcDiagonal(footprint(m, r, c), guard);
                o(r, c, plane) = v;
            }
        }
    }
}

// Green is measured where r + c is odd and copied. At red and blue sites mhcGreen is used when the
// site is two from every edge; otherwise the site gets the rounded mean of its in-bounds
// orthogonal neighbours.
inline void mhcPassGreen(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(output);
    const int32 H = m.Height(), W = m.Width();
    for (int32 r = (int32)first; r < (int32)end; ++r) {
        const bool inner = r > 1 && r < H - 2;
        for (int32 c = 0; c < W; ++c) {
            if (((r + c) & 1) != 0) {
                o(r, c, 1) = m(r, c);
                continue;
            }
            if (inner && c >= 2 && c <= W - 3) {
                o(r, c, 1) = mhcGreen(footprint(m, r, c), guard);
                continue;
            }
            // The mean of the neighbours that are there (the row's own neighbours only on
            // inner rows, where above and below always exist).
            uint32 sum = 0, n = 0;
            // Reads a neighbour only when its flag says it exists, so coordinates off the mosaic
            // are never touched.
            auto take = [&](bool present, int32 rr, int32 cc) {
                if (present) {
                    sum += m(rr, cc);
                    ++n;
                }
            };
            take(c > 0, r, c - 1);
            take(c < W - 1, r, c + 1);
            take(r > 0, r - 1, c);
            take(r < H - 1, r + 1, c);
            // The mean rounds half up, so 1000, 1001 and 1003 give (3004 + 1) / 3 = 1001. Only a 1
            // x 1 mosaic has no neighbours, and it keeps its own sample.
            o(r, c, 1) = n ? (uint16)((sum + n / 2) / n) : m(r, c);
        }
    }
}

// Averages the Cb and Cr of the in-bounds pixels of the 3 x 3 block around (r, c), on a 0 to 1
// scale, skipping clipped ones. It then rebuilds RGB from the centre pixel's own luma and that
// mean chroma. A grey neighbourhood gives Cb = Cr = 0 and luma weights summing to 1, so 30000 grey
// comes back as about 30000 in each channel.
inline Rgb16 neighbourChroma(const PlaneView<const uint16>& L, int32 r, int32 c)
{
    const real32 inv = 1.0f / 65535.0f;
    real32 sumCb = 0.0f, sumCr = 0.0f;
    int32 n = 0;
    for (int32 i = -1; i <= 1; ++i) {
        const int32 rr = r + i;
        if (rr < 0 || rr >= L.Height()) continue;
        for (int32 j = -1; j <= 1; ++j) {
            const int32 cc = c + j;
            if (cc < 0 || cc >= L.Width()) continue;
            const uint16 R = L(rr, cc, 0), G = L(rr, cc, 1), B = L(rr, cc, 2);
            if (R > kClipLevel || G > kClipLevel || B > kClipLevel) continue;
            const real32 fr = R * inv, fg = G * inv, fb = B * inv;
            sumCb += -0.169f * fr - 0.331f * fg + 0.5f * fb;
            sumCr += 0.5f * fr - 0.419f * fg - 0.081f * fb;
            ++n;
        }
    }
    // Every neighbour was clipped, so full white is returned.
    if (n == 0) return Rgb16{{65535, 65535, 65535}};
    const real32 R = L(r, c, 0) * inv, G = L(r, c, 1) * inv, B = L(r, c, 2) * inv;
    const real32 Y = 0.299f * R + 0.587f * G + 0.114f * B;
    const real32 Cb = sumCb / (real32)n, Cr = sumCr / (real32)n;
    return Rgb16{{store16((Y + 1.402f * Cr) * 65535.0f), store16((Y - 0.344f * Cb - 0.714f * Cr) * 65535.0f),
                  store16((Y + 1.772f * Cb) * 65535.0f)}};
}

// Pulls the rows just written toward safer estimates where they disagree with the bilinear
// image; perChannel additionally blends each channel toward its bilinear value first.
inline void protectRows(dng_image& out, const dng_image& bilinear, uint32 first, uint32 end, bool perChannel)
{
    const PlaneView<uint16> M(out);
    const PlaneView<const uint16> L(bilinear);
    for (int32 r = (int32)first; r < (int32)end; ++r) {
        for (int32 c = 0; c < M.Width(); ++c) {
            uint16 V[3];
            // D is the largest per-channel gap between the MHC and bilinear samples, and P is the
            // largest of all six samples.
            int32 D = 0, P = 0;
            for (int32 k = 0; k < 3; ++k) {
                const int32 m = M(r, c, k), l = L(r, c, k);
                const int32 d = std::abs(l - m);
                D = std::max(D, d);
                P = std::max({P, m, l});
                if (perChannel) {
                    // t is 0 up to a gap of 3276.75 and reaches 1 at 3276.75 + 9830.25 = 13107; a
                    // gap of 8192 gives about 0.5, halfway to the bilinear value.
                    const real32 t = std::clamp(((real32)d - 3276.75f) / 9830.25f, 0.0f, 1.0f);
                    V[k] = store16((real32)m + t * (real32)(l - m));
                } else {
                    V[k] = (uint16)m;
                }
            }
            real32 e;
            if (P == 0) {
                e = 1.0f;
            } else {
                const real32 p = (real32)P;
                // e is 0 where D is 0.2 P and 1 from 0.4 P up; for example P = 20000 and D = 6000
                // give (6000 - 4000) / 4000 = 0.5. Values below zero leave the pixel alone. An
                // all-zero pixel pair takes the full pull.
                e = std::min(((real32)D - 0.2f * p) / (0.4f * p - 0.2f * p), 1.0f);
            }
            if (e > 0.0f) {
                const Rgb16 K = neighbourChroma(L, r, c);
                const int32 site = sitePlane(r, c);
                for (int32 k = 0; k < 3; ++k) {
                    // The channel measured at this site is never pulled toward the estimate.
                    if (k == site) continue;
                    V[k] = store16((real32)V[k] + e * ((real32)K.v[k] - (real32)V[k]));
                }
            }
            // M is read and written in the same image, so the pixel is stored only after all three
            // channels have been computed from the old values.
            for (int32 k = 0; k < 3; ++k) M(r, c, k) = V[k];
        }
    }
}

// Keeps the denominators above zero when a gradient is 0.
inline constexpr real32 kEps = 0.0065535f;

// Refines channel k at (r, c), which must be two samples inside every edge. It forms eight
// directional gradients from that channel alone. If the largest gradient is small, or the largest
// is under 2.5 times the smallest, the sample is kept. Otherwise it averages the directions whose
// gradient is at most 1.5 times the smallest plus 1, weighted by inverse gradient, and blends
// toward that average.
inline uint16 vngSample(const PlaneView<const uint16>& in, int32 r, int32 c, int32 k)
{
    auto s = [&](int32 dv, int32 dh) { return (real32)in(r + dv, c + dh, k); };
    const real32 v = s(0, 0);
    const real32 N = s(-1, 0), S = s(1, 0), W = s(0, -1), E = s(0, 1);
    const real32 NN = s(-2, 0), SS = s(2, 0), WW = s(0, -2), EE = s(0, 2);
    const real32 NE = s(-1, 1), NW = s(-1, -1), SE = s(1, 1), SW = s(1, -1);
    const real32 dNS = std::fabs(N - S), dEW = std::fabs(E - W);
    const real32 diag = (dNS + dEW) / 2.0f;
    // N, S, E, W, NE, NW, SE, SW
    const real32 g[8] = {std::fabs(v - NN) / 2.0f + dNS, std::fabs(v - SS) / 2.0f + dNS,
                         std::fabs(v - EE) / 2.0f + dEW, std::fabs(v - WW) / 2.0f + dEW,
                         diag + std::fabs(NE - SW), diag + std::fabs(NW - SE),
                         diag + std::fabs(NW - SE), diag + std::fabs(NE - SW)};
    real32 gmin = g[0], gmax = g[0];
    for (real32 x : g) {
        gmin = std::min(gmin, x);
        gmax = std::max(gmax, x);
    }
    // v is a whole 16-bit value stored as float, so the cast returns it exactly.
    if (gmax < 655.35f) return (uint16)v;
    const real32 q = gmax / (gmin + kEps);
    if (q < 2.5f) return (uint16)v;

    const real32 T = 1.5f * gmin + 1.0f;
    // Rows r - 1 and r + 1 share a parity, so one test tells whether both north and south measured
    // channel k. Measured neighbours are used as they are; otherwise they are averaged with the
    // centre and given twice the weight.
    const bool nativeNS = sitePlane(r + 1, c) == k;
    const bool nativeEW = sitePlane(r, c + 1) == k;
    const real32 orth[4] = {N, S, E, W};
    // In the same order as g[4] to g[7]: NE, NW, SE, SW.
    const real32 diagValue[4] = {(N + E) / 2.0f, (N + W) / 2.0f, (S + E) / 2.0f, (S + W) / 2.0f};
    real32 sum = 0.0f, weights = 0.0f;
    for (int32 d = 0; d < 4; ++d) {
        if (g[d] > T) continue;
        const real32 w = 1.0f / (g[d] + kEps);
        const bool native = d < 2 ? nativeNS : nativeEW;
        if (native) {
            sum += w * orth[d];
            weights += w;
        } else {
            sum += 2.0f * w * ((v + orth[d]) / 2.0f);
            weights += 2.0f * w;
        }
    }
    for (int32 d = 0; d < 4; ++d) {
        if (g[4 + d] > T) continue;
        const real32 w = 1.0f / (g[4 + d] + kEps);
        sum += w * diagValue[d];
        weights += w;
    }
    // The direction holding gmin always passes its threshold, so weights is never zero here.
    const real32 estimate = sum / weights;
    // f is 0 at a ratio of 2.5 and 1 at 5; for example 3.75 gives a half blend.
    const real32 f = std::clamp((q - 2.5f) / 2.5f, 0.0f, 1.0f);
    return store16(v + f * (estimate - v));
}

// The MHC planes of rows first to end, as the three passes wrote them.
inline void mhcPasses(dng_image& out, const dng_image& mosaic, bool guard)
{
    // Each pass reads only the mosaic and writes its own plane, covering every row of the mosaic.
    const uint32 h = mosaic.Bounds().H();
    mhcPassChroma<0>(out, mosaic, 0, h, guard);
    mhcPassGreen(out, mosaic, 0, h, guard);
    mhcPassChroma<1>(out, mosaic, 0, h, guard);
}

// Writes all three planes of every pixel with the bilinear kernels.
inline void bilinearImage(dng_image& out, const dng_image& mosaic)
{
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(out);
    for (int32 r = 0; r < m.Height(); ++r)
        for (int32 c = 0; c < m.Width(); ++c) {
            o(r, c, 0) = bilinear::red(m, r, c);
            o(r, c, 1) = bilinear::green(m, r, c);
            o(r, c, 2) = bilinear::blue(m, r, c);
        }
}

inline void vngImage(dng_image& output, const dng_image& input)
{
    const PlaneView<const uint16> in(input);
    const PlaneView<uint16> out(output);
    const int32 H = in.Height(), W = in.Width();
    for (int32 r = 0; r < H; ++r)
        for (int32 c = 0; c < W; ++c) {
            // The two outermost rows and columns are copied, because vngSample reads two samples
            // out in each direction.
            const bool border = r < 2 || r > H - 3 || c < 2 || c > W - 3;
            const int32 site = sitePlane(r, c);
            for (int32 k = 0; k < 3; ++k)
                out(r, c, k) = border || k == site ? in(r, c, k) : vngSample(in, r, c, k);
        }
}

} // namespace bayer_reference
