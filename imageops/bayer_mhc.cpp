#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer_bilinear.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"

namespace bayer::detail {

namespace {

constexpr int32 kClipLevel = 65520;

uint16 clamp16(int32 x) { return (uint16)std::clamp(x, 0, 65535); }

// Single precision value stored as value + 0.5 truncated toward zero, clamped.
uint16 store16(real32 x)
{
    const real32 y = x + 0.5f;
    if (!(y > 0.0f)) return 0;
    if (y >= 65535.0f) return 65535;
    return (uint16)(int32)y;
}

// The 5 x 5 filters; p points at the centre sample, rs and cs are the mosaic's steps. The
// caller guarantees the whole footprint lies inside the mosaic.
struct Footprint {
    const uint16* p;
    int64 rs;
    int64 cs;
    int32 s(int32 dv, int32 dh) const { return p[dv * rs + dh * cs]; }
};

bool anyClipped(std::initializer_list<int32> values)
{
    for (int32 v : values)
        if (v >= kClipLevel) return true;
    return false;
}

uint16 mhcGreen(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0), N = f.s(-1, 0), S = f.s(1, 0), W = f.s(0, -1), E = f.s(0, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (guard && anyClipped({C, N, S, W, E, NN, SS, WW, EE})) return 65535;
    const int32 x = 4 * C + 2 * (N + S + W + E) - (NN + SS + WW + EE) + 4;
    return clamp16(x / 8);
}

// The wanted colour lies west and east of the centre.
uint16 mhcAlongRow(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0), W = f.s(0, -1), E = f.s(0, 1);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 WW = f.s(0, -2), EE = f.s(0, 2), NN = f.s(-2, 0), SS = f.s(2, 0);
    if (guard && anyClipped({C, W, E, NW, NE, SW, SE, WW, EE, NN, SS})) return 65535;
    const int32 x = 10 * C + 8 * (W + E) - 2 * (NW + NE + SW + SE + WW + EE) + NN + SS;
    return clamp16((x + 8) / 16);
}

// The wanted colour lies north and south of the centre.
uint16 mhcAlongColumn(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0), N = f.s(-1, 0), S = f.s(1, 0);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (guard && anyClipped({C, N, S, NW, NE, SW, SE, NN, SS, WW, EE})) return 65535;
    const int32 x = 10 * C + 8 * (N + S) - 2 * (NW + NE + SW + SE + NN + SS) + WW + EE;
    return clamp16((x + 8) / 16);
}

// Red at a blue site, blue at a red site.
uint16 mhcDiagonal(const Footprint& f, bool guard)
{
    const int32 C = f.s(0, 0);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (guard && anyClipped({C, NW, NE, SW, SE, NN, SS, WW, EE})) return 65535;
    const int32 x = 12 * C + 4 * (NW + NE + SW + SE) - 3 * (NN + SS + WW + EE);
    return clamp16((x + 8) / 16);
}

Footprint footprint(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    return Footprint{&m(r, c), m.RowStep(), m.ColStep()};
}

// Red or blue into its plane. The colour sits on rows and columns of parity P (red 0, blue 1);
// its own rows take it from west and east, the others from north and south or the diagonals.
template <int32 P>
void mhcPassChroma(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    constexpr int32 plane = P == 0 ? 0 : 2;
    checkMosaic(mosaic);
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(output);
    const int32 H = m.Height(), W = m.Width();
    for (int32 r = (int32)first; r < (int32)end; ++r) {
        const bool inner = r > 1 && r < H - 2;
        if ((r & 1) == P) {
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
                if (!inner || c < 2 || c > W - 3) v = P == 0 ? bilinear::red(m, r, c) : bilinear::blue(m, r, c);
                else if ((c & 1) == P) v = mhcAlongColumn(footprint(m, r, c), guard);
                else v = mhcDiagonal(footprint(m, r, c), guard);
                o(r, c, plane) = v;
            }
        }
    }
}

} // namespace

void mhcPassRed(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    mhcPassChroma<0>(output, mosaic, first, end, guard);
}

void mhcPassGreen(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    checkMosaic(mosaic);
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
            o(r, c, 1) = n ? (uint16)((sum + n / 2) / n) : m(r, c);
        }
    }
}

void mhcPassBlue(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    mhcPassChroma<1>(output, mosaic, first, end, guard);
}

Rgb16 neighbourChroma(const PlaneView<const uint16>& L, int32 r, int32 c)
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
    if (n == 0) return Rgb16{{65535, 65535, 65535}};
    const real32 R = L(r, c, 0) * inv, G = L(r, c, 1) * inv, B = L(r, c, 2) * inv;
    const real32 Y = 0.299f * R + 0.587f * G + 0.114f * B;
    const real32 Cb = sumCb / (real32)n, Cr = sumCr / (real32)n;
    return Rgb16{{store16((Y + 1.402f * Cr) * 65535.0f), store16((Y - 0.344f * Cb - 0.714f * Cr) * 65535.0f),
                  store16((Y + 1.772f * Cb) * 65535.0f)}};
}

namespace {

void mhcPasses(dng_image& out, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    mhcPassRed(out, mosaic, first, end, guard);
    mhcPassGreen(out, mosaic, first, end, guard);
    mhcPassBlue(out, mosaic, first, end, guard);
}

// Pulls the rows just written toward safer estimates where they disagree with the bilinear
// image; perChannel additionally blends each channel toward its bilinear value first.
void protectRows(dng_image& out, const dng_image& bilinear, uint32 first, uint32 end, bool perChannel)
{
    const PlaneView<uint16> M(out);
    const PlaneView<const uint16> L(bilinear);
    for (int32 r = (int32)first; r < (int32)end; ++r) {
        for (int32 c = 0; c < M.Width(); ++c) {
            uint16 V[3];
            int32 D = 0, P = 0;
            for (int32 k = 0; k < 3; ++k) {
                const int32 m = M(r, c, k), l = L(r, c, k);
                const int32 d = std::abs(l - m);
                D = std::max(D, d);
                P = std::max({P, m, l});
                if (perChannel) {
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
                e = std::min(((real32)D - 0.2f * p) / (0.4f * p - 0.2f * p), 1.0f);
            }
            if (e > 0.0f) {
                const Rgb16 K = neighbourChroma(L, r, c);
                const int32 site = sitePlane(r, c);
                for (int32 k = 0; k < 3; ++k) {
                    if (k == site) continue;
                    V[k] = store16((real32)V[k] + e * ((real32)K.v[k] - (real32)V[k]));
                }
            }
            for (int32 k = 0; k < 3; ++k) M(r, c, k) = V[k];
        }
    }
}

void demosaicMHCProtected(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                          const dng_image& bilinear, const char* label, bool perChannel)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, label, rowCount(mosaic), [&](uint32 first, uint32 end) {
        mhcPasses(out, mosaic, first, end, true);
        protectRows(out, bilinear, first, end, perChannel);
    });
}

} // namespace

void demosaicMHC(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicMHC", rowCount(mosaic),
                [&](uint32 first, uint32 end) { mhcPasses(out, mosaic, first, end, false); });
}

void demosaicMHCHybrid(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                       const dng_image& bilinear)
{
    demosaicMHCProtected(ctx, output, mosaic, bilinear, "demosaicMHCHybrid", true);
}

void demosaicMHCSafe(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                     const dng_image& bilinear)
{
    demosaicMHCProtected(ctx, output, mosaic, bilinear, "demosaicMHCSafe", false);
}

} // namespace bayer::detail
