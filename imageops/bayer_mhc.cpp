/*
 * Gradient-corrected 5 x 5 demosaic of a one-plane 16-bit mosaic. A guarded variant gives full
 * scale wherever a filter reads a clipped sample, and a protection step pulls pixels toward a
 * bilinear image's chroma where the two disagree. MhcRows builds each row: scalar row routines
 * fill the edge columns (and whole rows near the top and bottom), then interior runs the same
 * filters over mosaic rows split by column parity and cached in an eight-slot ring. demosaicMHC
 * uses it alone. The hybrid and safe variants run it guarded per band, then apply protectRow to
 * each finished row using the bilinear rows above, at and below it.
 */
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer_bilinear.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"

namespace bayer::detail {

namespace {

// Samples at or above this level count as clipped in the guarded filters; neighbourChroma instead
// skips pixels with a channel strictly above it.
constexpr int32 kClipLevel = 65520;

uint16 clamp16(int32 x) { return (uint16)std::clamp(x, 0, 65535); }

// Single precision value stored as value + 0.5 truncated toward zero, clamped.
uint16 store16(real32 x)
{
    // Rounds half up for positive values, so 100.4 stores 100 and 100.5 stores 101; negatives and
    // NaN store 0.
    const real32 y = x + 0.5f;
    if (!(y > 0.0f)) return 0;
    if (y >= 65535.0f) return 65535;
    return (uint16)(int32)y;
}

// The 5 x 5 filters over the mosaic's samples at (dv, dh) from the centre p (rs and cs the
// mosaic's steps); the caller guarantees the whole footprint lies inside the mosaic. With the
// guard, a formula that reads a sample of kClipLevel or more gives full scale.
struct Footprint {
    const uint16* p;
    int64 rs;
    int64 cs;
    int32 s(int32 dv, int32 dh) const { return p[dv * rs + dh * cs]; }
};

template <bool Guard>
uint16 mhcGreen(const Footprint& f)
{
    const int32 C = f.s(0, 0), N = f.s(-1, 0), S = f.s(1, 0), W = f.s(0, -1), E = f.s(0, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (Guard && std::max({C, N, S, W, E, NN, SS, WW, EE}) >= kClipLevel) return 65535;
    // The weights sum to 8 (4 + 8 - 4), so a flat patch is kept: all 1000 gives (4000 + 8000 -
    // 4000 + 4) / 8 = 1000. The + 4 rounds, and a negative sum ends at 0 through clamp16.
    const int32 x = 4 * C + 2 * (N + S + W + E) - (NN + SS + WW + EE) + 4;
    return clamp16(x / 8);
}

// The wanted colour lies west and east of the centre.
template <bool Guard>
uint16 mhcAlongRow(const Footprint& f)
{
    const int32 C = f.s(0, 0), W = f.s(0, -1), E = f.s(0, 1);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 WW = f.s(0, -2), EE = f.s(0, 2), NN = f.s(-2, 0), SS = f.s(2, 0);
    if (Guard && std::max({C, W, E, NW, NE, SW, SE, WW, EE, NN, SS}) >= kClipLevel) return 65535;
    // The weights 10 + 16 - 12 + 2 sum to 16, so flat input comes back unchanged, as it does in
    // each filter here.
    const int32 x = 10 * C + 8 * (W + E) - 2 * (NW + NE + SW + SE + WW + EE) + NN + SS;
    return clamp16((x + 8) / 16);
}

// The wanted colour lies north and south of the centre.
template <bool Guard>
uint16 mhcAlongColumn(const Footprint& f)
{
    const int32 C = f.s(0, 0), N = f.s(-1, 0), S = f.s(1, 0);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (Guard && std::max({C, N, S, NW, NE, SW, SE, NN, SS, WW, EE}) >= kClipLevel) return 65535;
    const int32 x = 10 * C + 8 * (N + S) - 2 * (NW + NE + SW + SE + NN + SS) + WW + EE;
    return clamp16((x + 8) / 16);
}

// Red at a blue site, blue at a red site.
template <bool Guard>
uint16 mhcDiagonal(const Footprint& f)
{
    const int32 C = f.s(0, 0);
    const int32 NW = f.s(-1, -1), NE = f.s(-1, 1), SW = f.s(1, -1), SE = f.s(1, 1);
    const int32 NN = f.s(-2, 0), SS = f.s(2, 0), WW = f.s(0, -2), EE = f.s(0, 2);
    if (Guard && std::max({C, NW, NE, SW, SE, NN, SS, WW, EE}) >= kClipLevel) return 65535;
    // The weights 12 + 16 - 12 sum to 16. NW .. SE are the wanted colour, while NN .. EE are the
    // centre's own colour.
    const int32 x = 12 * C + 4 * (NW + NE + SW + SE) - 3 * (NN + SS + WW + EE);
    return clamp16((x + 8) / 16);
}

// Red or blue of row r into plane samples out[c * cs]. The colour sits on rows and columns of
// parity P (red 0, blue 1); its own rows take it from west and east, the others from north and
// south or the diagonals.
template <int32 P, bool Guard>
void mhcChromaRow(const PlaneView<const uint16>& m, int32 r, uint16* out, int64 cs, bool skipInterior = false)
{
    const int32 H = m.Height(), W = m.Width();
    // Inner rows have rows r - 2 and r + 2, so the footprint fits vertically; restricting to
    // columns 2 .. W - 3 makes it fit horizontally.
    const bool inner = r > 1 && r < H - 2;
    const int64 rs = m.RowStep(), ms = m.ColStep();
    if ((r & 1) == P) {
        auto edge = [&](int32 c) {
            uint16 v;
            // On its own rows the colour sits at columns of parity P. Other columns average west
            // and east, or copy the single neighbour at either end.
            if ((c & 1) == P) v = m(r, c);
            else if (c == 0) v = m.Clamped(r, 1);
            else if (c < W - 1) v = avg2(m.Clamped(r, c - 1), m.Clamped(r, c + 1));
            else v = m.Clamped(r, W - 2);
            out[c * cs] = v;
        };
        if (!inner) {
            for (int32 c = 0; c < W; ++c) edge(c);
            return;
        }
        const int32 last = W - 3;
        // Columns 0 and 1, the interior 2 .. W - 3 and the tail from max(2, W - 2) cover each
        // column exactly once. Below five columns the interior is empty and the tail starts at 2:
        // W = 4 gives 0, 1, then 2, 3.
        for (int32 c = 0; c < std::min(2, W); ++c) edge(c);
        // With skipInterior set, the interior columns are left for MhcRows::interior, which writes
        // them afterwards.
        for (int32 c = 2; c <= last && !skipInterior; ++c) {
            const uint16* p = &m(r, c);
            out[c * cs] = (c & 1) == P ? *p : mhcAlongRow<Guard>(Footprint{p, rs, ms});
        }
        for (int32 c = std::max(2, last + 1); c < W; ++c) edge(c);
    } else {
        // Where the 5 x 5 footprint would leave the mosaic, the colour's own nearest sites
        // give it, as in the bilinear demosaic: the clamped neighbours there are other colours.
        auto edge = [&](int32 c) { out[c * cs] = P == 0 ? bilinear::red(m, r, c) : bilinear::blue(m, r, c); };
        if (!inner) {
            for (int32 c = 0; c < W; ++c) edge(c);
            return;
        }
        const int32 last = W - 3;
        for (int32 c = 0; c < std::min(2, W); ++c) edge(c);
        for (int32 c = 2; c <= last && !skipInterior; ++c) {
            const Footprint f{&m(r, c), rs, ms};
            out[c * cs] = (c & 1) == P ? mhcAlongColumn<Guard>(f) : mhcDiagonal<Guard>(f);
        }
        for (int32 c = std::max(2, last + 1); c < W; ++c) edge(c);
    }
}

template <bool Guard>
void mhcGreenRow(const PlaneView<const uint16>& m, int32 r, uint16* out, int64 cs, bool skipInterior = false)
{
    const int32 H = m.Height(), W = m.Width();
    const bool inner = r > 1 && r < H - 2;
    const int64 rs = m.RowStep(), ms = m.ColStep();
    // The mean of the neighbours that are there (the row's own neighbours only on inner rows,
    // where above and below always exist).
    auto mean = [&](int32 c) {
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
        // Gives the rounded mean: 10, 10, 11 gives (31 + 1) / 3 = 10. A pixel has no neighbour
        // only in a 1 x 1 mosaic, which keeps its own sample.
        return n ? (uint16)((sum + n / 2) / n) : m(r, c);
    };
    auto edge = [&](int32 c) { out[c * cs] = ((r + c) & 1) != 0 ? m(r, c) : mean(c); };
    if (!inner) {
        for (int32 c = 0; c < W; ++c) edge(c);
        return;
    }
    const int32 last = W - 3;
    for (int32 c = 0; c < std::min(2, W); ++c) edge(c);
    for (int32 c = 2; c <= last && !skipInterior; ++c) {
        const uint16* p = &m(r, c);
        out[c * cs] = ((r + c) & 1) != 0 ? *p : mhcGreen<Guard>(Footprint{p, rs, ms});
    }
    for (int32 c = std::max(2, last + 1); c < W; ++c) edge(c);
}

} // namespace

// Writes only plane 0 of rows first .. end. Together with the green and blue passes, each plane
// can be filled on its own and in any order, since all three read only the mosaic.
void mhcPassRed(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    checkMosaic(mosaic);
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(output);
    for (int32 r = (int32)first; r < (int32)end; ++r)
        guard ? mhcChromaRow<0, true>(m, r, o.Row(r), o.ColStep()) : mhcChromaRow<0, false>(m, r, o.Row(r), o.ColStep());
}

void mhcPassGreen(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    checkMosaic(mosaic);
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(output);
    // Plane 1 of row 0, stepped by whole rows, addresses the green plane of row r.
    uint16* g = o.Row(0) + o.PlaneStep();
    for (int32 r = (int32)first; r < (int32)end; ++r)
        guard ? mhcGreenRow<true>(m, r, g + r * o.RowStep(), o.ColStep())
              : mhcGreenRow<false>(m, r, g + r * o.RowStep(), o.ColStep());
}

void mhcPassBlue(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool guard)
{
    checkMosaic(mosaic);
    const PlaneView<const uint16> m(mosaic);
    const PlaneView<uint16> o(output);
    uint16* b = o.Row(0) + 2 * o.PlaneStep();
    for (int32 r = (int32)first; r < (int32)end; ++r)
        guard ? mhcChromaRow<1, true>(m, r, b + r * o.RowStep(), o.ColStep())
              : mhcChromaRow<1, false>(m, r, b + r * o.RowStep(), o.ColStep());
}

namespace {

enum class Filter { Green,
                    AlongRow,
                    AlongColumn,
                    Diagonal };

// The largest of the samples, as pairs of maxima the vectoriser follows.
inline int32 largest(int32 a) { return a; }
template <typename... Rest>
int32 largest(int32 a, Rest... rest)
{
    return std::max(a, largest(rest...));
}

// One filter over the samples j0 <= j < j1 of a row's columns of one parity (column 2 j + p).
// same[i] holds the mosaic's samples at that parity in rows r - 2 + i, other[i] those at the
// other parity, moved so that index j is the column west of the sample and j + 1 the one east.
template <Filter F, bool Guard>
void filterSpan(const int32* const same[5], const int32* const other[5], int32 j0, int32 j1, uint16* result)
{
    // Index j - 1 and j + 1 on the same-parity rows are the samples two columns away (WW, EE).
    // oM1, o0 and oP1 give the neighbours one column away, so the loop needs no strided
    // arithmetic.
    const int32 *sM2 = same[0], *sM1 = same[1], *s0 = same[2], *sP1 = same[3], *sP2 = same[4];
    const int32 *oM1 = other[1], *o0 = other[2], *oP1 = other[3];
    for (int32 j = j0; j < j1; ++j) {
        const int32 C = s0[j], NN = sM2[j], SS = sP2[j], WW = s0[j - 1], EE = s0[j + 1];
        int32 x, top;
        if constexpr (F == Filter::Green) {
            const int32 N = sM1[j], S = sP1[j], W = o0[j], E = o0[j + 1];
            top = largest(C, N, S, W, E, NN, SS, WW, EE);
            x = (4 * C + 2 * (N + S + W + E) - (NN + SS + WW + EE) + 4) / 8;
        } else {
            const int32 NW = oM1[j], NE = oM1[j + 1], SW = oP1[j], SE = oP1[j + 1];
            if constexpr (F == Filter::AlongRow) {
                const int32 W = o0[j], E = o0[j + 1];
                top = largest(C, W, E, NW, NE, SW, SE, WW, EE, NN, SS);
                x = (10 * C + 8 * (W + E) - 2 * (NW + NE + SW + SE + WW + EE) + NN + SS + 8) / 16;
            } else if constexpr (F == Filter::AlongColumn) {
                const int32 N = sM1[j], S = sP1[j];
                top = largest(C, N, S, NW, NE, SW, SE, NN, SS, WW, EE);
                x = (10 * C + 8 * (N + S) - 2 * (NW + NE + SW + SE + NN + SS) + WW + EE + 8) / 16;
            } else {
                top = largest(C, NW, NE, SW, SE, NN, SS, WW, EE);
                x = (12 * C + 4 * (NW + NE + SW + SE) - 3 * (NN + SS + WW + EE) + 8) / 16;
            }
        }
        const int32 v = std::min(std::max(x, 0), 65535);
        // The guard is applied after x is computed, which gives the same results as the scalar
        // filters that return 65535 early; the rounding offsets match too.
        result[j] = (uint16)(Guard && top >= kClipLevel ? 65535 : v);
    }
}

} // namespace

// The mosaic's rows split by column parity, kept by row number modulo the ring's size.
struct MhcRows::Split {
    // A row of -1 marks a slot not yet filled.
    int32 row = -1;
    std::vector<int32> parity[2];
};

// Keeps a reference to the view, which must outlive this object. fResult holds one column parity's
// filter results, and its W / 2 + 2 entries cover the largest j used, (W - 3 - p) / 2.
MhcRows::MhcRows(const PlaneView<const uint16>& mosaic) : fMosaic(mosaic), fSplit(8), fResult((size_t)mosaic.Width() / 2 + 2)
{
}

MhcRows::~MhcRows() = default;

const MhcRows::Split& MhcRows::split(int32 r)
{
    // The five rows r - 2 .. r + 2 land in distinct slots of the eight, so pointers taken for one
    // row stay valid. Consecutive rows of a band reuse four slots and split only one new row.
    Split& s = fSplit[(size_t)(r & 7)];
    if (s.row != r) {
        const int32 W = fMosaic.Width();
        const uint16* in = fMosaic.Row(r);
        const int64 cs = fMosaic.ColStep();
        for (int32 p = 0; p < 2; ++p) {
            std::vector<int32>& out = s.parity[p];
            out.resize((size_t)(W + 1) / 2);
            // Counts the columns of parity p: W = 5 gives 3 for p = 0 (columns 0, 2, 4) and 2 for
            // p = 1 (columns 1, 3). Samples are kept as int32 for the filter sums.
            const int32 n = (W - p + 1) / 2;
            for (int32 j = 0; j < n; ++j) out[(size_t)j] = in[(2 * j + p) * cs];
        }
        s.row = r;
    }
    return s;
}

template <bool Guard>
void MhcRows::interior(int32 r, uint16* row, RowLayout layout)
{
    const int32 W = fMosaic.Width(), rp = r & 1;
    const Split* rows[5];
    for (int32 i = 0; i < 5; ++i) rows[i] = &split(r - 2 + i);
    for (int32 p = 0; p < 2; ++p) {
        // Columns c = 2 j + p with 2 <= c <= W - 3.
        const int32 j0 = 1, j1 = (W - 3 - p) / 2 + 1;
        if (j1 <= j0) continue;
        const int32* same[5];
        const int32* other[5];
        for (int32 i = 0; i < 5; ++i) {
            same[i] = rows[i]->parity[p].data();
            // The offset p - 1 aligns the other parity so that index j is column 2 j + p - 1 and j
            // + 1 is column 2 j + p + 1. For p = 0, parity1[j - 1] is column 2 j - 1.
            other[i] = rows[i]->parity[1 - p].data() + (p - 1);
        }
        uint16* result = fResult.data();
        auto put = [&](int32 plane) {
            for (int32 j = j0; j < j1; ++j) row[(2 * j + p) * layout.colStep + plane * layout.planeStep] = result[j];
        };
        auto native = [&](int32 plane) {
            for (int32 j = j0; j < j1; ++j)
                row[(2 * j + p) * layout.colStep + plane * layout.planeStep] = (uint16)same[2][j];
        };
        // Red (plane 0) sits at even rows and columns, blue (plane 2) at odd ones.
        const int32 site = rp + p;
        for (int32 plane : {0, 2}) {
            const int32 P = plane == 0 ? 0 : 1;
            if (site == plane) {
                native(plane);
                continue;
            }
            // Red on a red row comes from west and east, in a red column from north and south, and
            // elsewhere from the diagonals; blue follows the same rule with parity 1. Example: r
            // even and p = 1 (green on a red row) takes red along the row and blue along the
            // column.
            if (rp == P) filterSpan<Filter::AlongRow, Guard>(same, other, j0, j1, result);
            else if (p == P) filterSpan<Filter::AlongColumn, Guard>(same, other, j0, j1, result);
            else filterSpan<Filter::Diagonal, Guard>(same, other, j0, j1, result);
            // Copies the results at once, since fResult is reused for the next plane.
            put(plane);
        }
        if (site == 1) {
            native(1);
        } else {
            filterSpan<Filter::Green, Guard>(same, other, j0, j1, result);
            put(1);
        }
    }
}

void MhcRows::row(int32 r, uint16* row, RowLayout layout, bool guard)
{
    const PlaneView<const uint16>& m = fMosaic;
    const int64 cs = layout.colStep, ps = layout.planeStep;
    // Inner rows of a mosaic at least five wide have their 5 x 5 filters from column 2 to width - 3.
    const bool filtered = r > 1 && r < m.Height() - 2 && m.Width() >= 5;
    // The scalar routines run first, filling the edge columns and any row that is not filtered;
    // interior then writes columns 2 .. W - 3 of filtered rows. Example: a 6 x 6 mosaic filters
    // rows 2 and 3 at columns 2 and 3.
    if (guard) {
        mhcChromaRow<0, true>(m, r, row, cs, filtered);
        mhcGreenRow<true>(m, r, row + ps, cs, filtered);
        mhcChromaRow<1, true>(m, r, row + 2 * ps, cs, filtered);
        if (filtered) interior<true>(r, row, layout);
    } else {
        mhcChromaRow<0, false>(m, r, row, cs, filtered);
        mhcGreenRow<false>(m, r, row + ps, cs, filtered);
        mhcChromaRow<1, false>(m, r, row + 2 * ps, cs, filtered);
        if (filtered) interior<false>(r, row, layout);
    }
}

// Takes luma from the centre bilinear pixel and chroma from the mean Cb and Cr of up to nine
// pixels in the 3 x 3 neighbourhood, including the centre. It skips null rows, columns outside 0
// .. width - 1 and pixels with any channel above kClipLevel. rows[1] must not be null.
Rgb16 neighbourChroma(const uint16* const rows[3], RowLayout layout, int32 width, int32 c)
{
    const real32 inv = 1.0f / 65535.0f;
    const int64 cs = layout.colStep, ps = layout.planeStep;
    real32 sumCb = 0.0f, sumCr = 0.0f;
    int32 n = 0;
    for (int32 i = 0; i < 3; ++i) {
        if (!rows[i]) continue;
        for (int32 j = -1; j <= 1; ++j) {
            const int32 cc = c + j;
            if (cc < 0 || cc >= width) continue;
            const uint16* p = rows[i] + cc * cs;
            const uint16 R = p[0], G = p[ps], B = p[2 * ps];
            if (R > kClipLevel || G > kClipLevel || B > kClipLevel) continue;
            const real32 fr = R * inv, fg = G * inv, fb = B * inv;
            sumCb += -0.169f * fr - 0.331f * fg + 0.5f * fb;
            sumCr += 0.5f * fr - 0.419f * fg - 0.081f * fb;
            ++n;
        }
    }
    // When every neighbour is clipped or absent, all three channels report full scale.
    if (n == 0) return Rgb16{{65535, 65535, 65535}};
    const uint16* own = rows[1] + c * cs;
    const real32 R = own[0] * inv, G = own[ps] * inv, B = own[2 * ps] * inv;
    const real32 Y = 0.299f * R + 0.587f * G + 0.114f * B;
    const real32 Cb = sumCb / (real32)n, Cr = sumCr / (real32)n;
    return Rgb16{{store16((Y + 1.402f * Cr) * 65535.0f), store16((Y - 0.344f * Cb - 0.714f * Cr) * 65535.0f),
                  store16((Y + 1.772f * Cb) * 65535.0f)}};
}

Rgb16 neighbourChroma(const PlaneView<const uint16>& L, int32 r, int32 c)
{
    // Null rows above the first row and below the last row drop out of the 3 x 3 window.
    const uint16* const rows[3] = {r > 0 ? L.Row(r - 1) : nullptr, L.Row(r), r + 1 < L.Height() ? L.Row(r + 1) : nullptr};
    return neighbourChroma(rows, RowLayout{L.ColStep(), L.PlaneStep()}, L.Width(), c);
}

namespace {

// The pull factor e of the safe variant for pixels c0 .. c0 + n - 1 of an interleaved row and its
// bilinear row (a pixel with e <= 0 keeps its MHC samples).
void pullFactors(const uint16* row, const uint16* own, int32 c0, int32 n, real32* e)
{
    // Assumes interleaved rows with three adjacent samples per pixel. e = (D - 0.2 P) / (0.2 P),
    // capped at 1, where D is the largest channel difference and P the largest sample: P = 10000
    // and D = 3000 give 0.5, while any D up to 2000 gives e <= 0.
    for (int32 i = 0; i < n; ++i) {
        const uint16* M = row + (c0 + i) * 3;
        const uint16* L = own + (c0 + i) * 3;
        const int32 m0 = M[0], m1 = M[1], m2 = M[2], l0 = L[0], l1 = L[1], l2 = L[2];
        const int32 D = std::max(std::max(std::abs(l0 - m0), std::abs(l1 - m1)), std::abs(l2 - m2));
        const int32 P = std::max(std::max(std::max(m0, l0), std::max(m1, l1)), std::max(m2, l2));
        const real32 p = (real32)P;
        const real32 pulled = std::min(((real32)D - 0.2f * p) / (0.4f * p - 0.2f * p), 1.0f);
        e[i] = P == 0 ? 1.0f : pulled;
    }
}

} // namespace

// Works in place on the MHC row. The chroma target reads only the bilinear rows, so pixels already
// changed never feed later ones.
void protectRow(uint16* row, RowLayout layout, const uint16* above, const uint16* own, const uint16* below,
                RowLayout bl, int32 r, int32 width, bool perChannel)
{
    const uint16* const rows[3] = {above, own, below};
    // This chunked path is taken only without per-channel blending and with both rows interleaved;
    // it gives the same values as the general loop below.
    if (!perChannel && layout.colStep == 3 && layout.planeStep == 1 && bl.colStep == 3 && bl.planeStep == 1) {
        // Most pixels agree with the bilinear image: their factors are found many at a time, and
        // only the others are pulled toward the neighbours' chroma.
        constexpr int32 kChunk = 256;
        real32 e[kChunk];
        for (int32 c0 = 0; c0 < width; c0 += kChunk) {
            const int32 n = std::min(kChunk, width - c0);
            pullFactors(row, own, c0, n, e);
            for (int32 i = 0; i < n; ++i) {
                if (!(e[i] > 0.0f)) continue;
                const int32 c = c0 + i;
                uint16* M = row + c * 3;
                const Rgb16 K = neighbourChroma(rows, bl, width, c);
                const int32 site = sitePlane(r, c);
                for (int32 k = 0; k < 3; ++k) {
                    // The sample at the pixel's own colour site is never pulled.
                    if (k == site) continue;
                    M[k] = store16((real32)M[k] + e[i] * ((real32)K.v[k] - (real32)M[k]));
                }
            }
        }
        return;
    }
    for (int32 c = 0; c < width; ++c) {
        uint16* M = row + c * layout.colStep;
        const uint16* L = own + c * bl.colStep;
        uint16 V[3];
        int32 D = 0, P = 0;
        for (int32 k = 0; k < 3; ++k) {
            const int32 m = M[k * layout.planeStep], l = L[k * bl.planeStep];
            const int32 d = std::abs(l - m);
            D = std::max(D, d);
            P = std::max({P, m, l});
            if (perChannel) {
                // Hybrid blend: a channel difference d up to 3276.75 keeps the MHC value, 13107 or
                // more takes the bilinear one, and 8192 gives t = 0.5.
                const real32 t = std::clamp(((real32)d - 3276.75f) / 9830.25f, 0.0f, 1.0f);
                V[k] = store16((real32)m + t * (real32)(l - m));
            } else {
                V[k] = (uint16)m;
            }
        }
        real32 e;
        // An all-zero pixel gets e = 1, so it takes the neighbours' chroma in full.
        if (P == 0) {
            e = 1.0f;
        } else {
            const real32 p = (real32)P;
            // e is computed from the unblended MHC and bilinear samples, while the pull below
            // moves the blended V.
            e = std::min(((real32)D - 0.2f * p) / (0.4f * p - 0.2f * p), 1.0f);
        }
        if (e > 0.0f) {
            const Rgb16 K = neighbourChroma(rows, bl, width, c);
            const int32 site = sitePlane(r, c);
            for (int32 k = 0; k < 3; ++k) {
                if (k == site) continue;
                V[k] = store16((real32)V[k] + e * ((real32)K.v[k] - (real32)V[k]));
            }
        }
        for (int32 k = 0; k < 3; ++k) M[k * layout.planeStep] = V[k];
    }
}

namespace {

void demosaicMHCProtected(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                          const dng_image& bilinear, const char* label, bool perChannel)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, label, rowCount(mosaic), [&](uint32 first, uint32 end) {
        checkMosaic(mosaic);
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        const PlaneView<const uint16> L(bilinear);
        const RowLayout layout{o.ColStep(), o.PlaneStep()}, bl{L.ColStep(), L.PlaneStep()};
        // Each band builds its own MhcRows, so the row cache belongs to one thread. The bilinear
        // image must have the mosaic's bounds, since its rows are indexed by the same r.
        MhcRows mhc(m);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            // Uses the guarded filters, so clipped footprints are already at full scale before
            // protection.
            mhc.row(r, o.Row(r), layout, true);
            protectRow(o.Row(r), layout, r > 0 ? L.Row(r - 1) : nullptr, L.Row(r),
                       r + 1 < L.Height() ? L.Row(r + 1) : nullptr, bl, r, o.Width(), perChannel);
        }
    });
}

} // namespace

void demosaicMHC(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicMHC", rowCount(mosaic), [&](uint32 first, uint32 end) {
        checkMosaic(mosaic);
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        MhcRows mhc(m);
        // Neither guarded nor protected: clipped samples feed the filters as they are.
        for (int32 r = (int32)first; r < (int32)end; ++r) mhc.row(r, o.Row(r), RowLayout{o.ColStep(), o.PlaneStep()}, false);
    });
}

void demosaicMHCHybrid(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                       const dng_image& bilinear)
{
    // Blends each channel toward bilinear, then applies the chroma pull.
    demosaicMHCProtected(ctx, output, mosaic, bilinear, "demosaicMHCHybrid", true);
}

void demosaicMHCSafe(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                     const dng_image& bilinear)
{
    // Applies the chroma pull alone, with no per-channel blend.
    demosaicMHCProtected(ctx, output, mosaic, bilinear, "demosaicMHCSafe", false);
}

} // namespace bayer::detail
