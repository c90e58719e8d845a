// The VNG refinement of the default demosaic, over rows: each row's planes are held as floats,
// split by column parity, so that a sample's neighbours of its own plane lie side by side and
// the compiler can refine many samples at once with the same single-precision steps, in the
// same order, as one sample at a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"

namespace bayer::detail {

namespace {

constexpr real32 kEps = 0.0065535f;

// One image row as floats: plane k's samples at columns of parity p at k * 2 + p, each of
// (width + 1) / 2 entries (the one at index j is column 2 j + p).
class SplitRow {
public:
    explicit SplitRow(int32 width) : fHalf((width + 1) / 2), fWidth(width), fData((size_t)fHalf * 6, 0.0f) {}

    const real32* part(int32 k, int32 parity) const { return fData.data() + (size_t)(k * 2 + parity) * fHalf; }

    void load(const uint16* row, RowLayout layout)
    {
        for (int32 k = 0; k < 3; ++k)
            for (int32 p = 0; p < 2; ++p) {
                real32* out = fData.data() + (size_t)(k * 2 + p) * fHalf;
                const uint16* in = row + k * layout.planeStep + p * layout.colStep;
                const int64 step = 2 * layout.colStep;
                const int32 n = (fWidth - p + 1) / 2;
                for (int32 j = 0; j < n; ++j) out[j] = (real32)in[j * step];
            }
    }

private:
    int32 fHalf;
    int32 fWidth;
    std::vector<real32> fData;
};

void copyRow(const uint16* in, RowLayout inLayout, uint16* out, RowLayout outLayout, int32 width)
{
    if (inLayout.colStep == 3 && inLayout.planeStep == 1 && outLayout.colStep == 3 && outLayout.planeStep == 1) {
        std::memcpy(out, in, (size_t)width * 3 * sizeof(uint16));
        return;
    }
    for (int32 c = 0; c < width; ++c)
        for (int32 k = 0; k < 3; ++k)
            out[c * outLayout.colStep + k * outLayout.planeStep] = in[c * inLayout.colStep + k * inLayout.planeStep];
}

// Refines the samples j0 <= j < j1 of one plane at one column parity. same[i] holds the plane at
// that parity in rows r - 2 + i; above, own and below hold it at the other parity in rows r - 1,
// r and r + 1, each moved so that index j is the column west of the sample and j + 1 the one east.
// NativeNS and NativeEW tell whether the neighbours north and south, or east and west, are native
// samples of the plane.
template <bool NativeNS, bool NativeEW>
void refineSpan(const real32* const same[5], const real32* above, const real32* own, const real32* below, int32 j0,
                int32 j1, uint16* result)
{
    const real32* sM2 = same[0];
    const real32* sM1 = same[1];
    const real32* s0 = same[2];
    const real32* sP1 = same[3];
    const real32* sP2 = same[4];
    for (int32 j = j0; j < j1; ++j) {
        const real32 v = s0[j];
        const real32 N = sM1[j], S = sP1[j], W = own[j], E = own[j + 1];
        const real32 NN = sM2[j], SS = sP2[j], WW = s0[j - 1], EE = s0[j + 1];
        const real32 NE = above[j + 1], NW = above[j], SE = below[j + 1], SW = below[j];
        const real32 dNS = std::fabs(N - S), dEW = std::fabs(E - W);
        const real32 diag = (dNS + dEW) / 2.0f;
        const real32 gN = std::fabs(v - NN) / 2.0f + dNS, gS = std::fabs(v - SS) / 2.0f + dNS;
        const real32 gE = std::fabs(v - EE) / 2.0f + dEW, gW = std::fabs(v - WW) / 2.0f + dEW;
        const real32 gNE = diag + std::fabs(NE - SW), gNW = diag + std::fabs(NW - SE);
        // The south-east gradient equals the north-west one and the south-west the north-east.
        const real32 gmin = std::min(std::min(std::min(gN, gS), std::min(gE, gW)), std::min(gNE, gNW));
        const real32 gmax = std::max(std::max(std::max(gN, gS), std::max(gE, gW)), std::max(gNE, gNW));
        const real32 q = gmax / (gmin + kEps);
        const real32 T = 1.5f * gmin + 1.0f;

        // Every direction is weighed; one whose gradient exceeds T adds zero, which leaves the
        // sums as they would be without it (they start at +0 and every term is positive).
        real32 sum = 0.0f, weights = 0.0f;
        auto orthogonal = [&](real32 g, real32 value, bool native) {
            const real32 w = 1.0f / (g + kEps);
            const real32 term = native ? w * value : 2.0f * w * ((v + value) / 2.0f);
            const real32 weight = native ? w : 2.0f * w;
            sum += g <= T ? term : 0.0f;
            weights += g <= T ? weight : 0.0f;
        };
        orthogonal(gN, N, NativeNS);
        orthogonal(gS, S, NativeNS);
        orthogonal(gE, E, NativeEW);
        orthogonal(gW, W, NativeEW);
        auto diagonal = [&](real32 g, real32 value) {
            const real32 w = 1.0f / (g + kEps);
            sum += g <= T ? w * value : 0.0f;
            weights += g <= T ? w : 0.0f;
        };
        diagonal(gNE, (N + E) / 2.0f);
        diagonal(gNW, (N + W) / 2.0f);
        diagonal(gNW, (S + E) / 2.0f);
        diagonal(gNE, (S + W) / 2.0f);
        const real32 estimate = sum / weights;
        const real32 f = std::min(std::max((q - 2.5f) / 2.5f, 0.0f), 1.0f);
        // Stored as the value plus 0.5 truncated, clamped to 0 .. 65535.
        const real32 stored = std::min(std::max(v + f * (estimate - v) + 0.5f, 0.0f), 65535.0f);
        const bool keep = (gmax < 655.35f) | (q < 2.5f);
        result[j] = (uint16)(int32)(keep ? v : stored);
    }
}

// Writes output row r (2 <= r < height - 2) from input row r and the split rows r - 2 .. r + 2:
// the interpolated samples of columns 2 to width - 3 refined, everything else copied.
void refineRow(const SplitRow* const rows[5], const uint16* in, RowLayout inLayout, uint16* out, RowLayout outLayout,
               int32 r, int32 width, std::vector<uint16>& scratch)
{
    copyRow(in, inLayout, out, outLayout, width);
    const int32 rp = r & 1;
    for (int32 k = 0; k < 3; ++k) {
        for (int32 cp = 0; cp < 2; ++cp) {
            if (rp + cp == k) continue; // native
            // Columns c = 2 j + cp with 2 <= c <= width - 3.
            const int32 j0 = 1, j1 = (width - 3 - cp) / 2 + 1;
            if (width - 3 - cp < 0 || j1 <= j0) continue;
            const real32* same[5];
            for (int32 i = 0; i < 5; ++i) same[i] = rows[i]->part(k, cp);
            // The other parity's index j + cp - 1 is the column west of sample j.
            const int32 shift = cp - 1;
            const real32* above = rows[1]->part(k, 1 - cp) + shift;
            const real32* own = rows[2]->part(k, 1 - cp) + shift;
            const real32* below = rows[3]->part(k, 1 - cp) + shift;
            const bool nativeNS = ((r + 1) & 1) + cp == k;
            const bool nativeEW = rp + (1 - cp) == k;
            uint16* result = scratch.data();
            if (nativeNS && nativeEW) refineSpan<true, true>(same, above, own, below, j0, j1, result);
            else if (nativeNS) refineSpan<true, false>(same, above, own, below, j0, j1, result);
            else if (nativeEW) refineSpan<false, true>(same, above, own, below, j0, j1, result);
            else refineSpan<false, false>(same, above, own, below, j0, j1, result);
            for (int32 j = j0; j < j1; ++j) out[(2 * j + cp) * outLayout.colStep + k * outLayout.planeStep] = result[j];
        }
    }
}

// Rows of one slice, kept by row number modulo the ring's size.
template <typename Row>
class RowRing {
public:
    static constexpr int32 kSize = 8;
    template <typename Make>
    explicit RowRing(Make make)
    {
        for (int32 i = 0; i < kSize; ++i) fRows.push_back(make());
    }
    Row& operator[](int32 r) { return fRows[(size_t)(r & (kSize - 1))]; }

private:
    std::vector<Row> fRows;
};

// Runs the VNG over output rows first to end of a slice. Before row r is written, rowsUpTo(n)
// must have made the input rows up to n (the last row r + 2 when inside) available, both as
// 16-bit input rows and loaded into their split rows.
template <typename InputRows>
void refineRows(int32 first, int32 end, int32 height, int32 width, InputRows& input, uint16* outBase, int64 outRowStep,
                RowLayout outLayout)
{
    std::vector<uint16> scratch((size_t)width / 2 + 2);
    for (int32 r = first; r < end; ++r) {
        input.rowsUpTo(std::min(r + 2, height - 1));
        uint16* out = outBase + r * outRowStep;
        if (r < 2 || r > height - 3) {
            copyRow(input.row(r), input.layout(), out, outLayout, width);
            continue;
        }
        const SplitRow* const rows[5] = {&input.split(r - 2), &input.split(r - 1), &input.split(r), &input.split(r + 1),
                                         &input.split(r + 2)};
        refineRow(rows, input.row(r), input.layout(), out, outLayout, r, width, scratch);
    }
}

// The rows of a whole three-plane image.
class ImageRows {
public:
    ImageRows(const PlaneView<const uint16>& in, int32 first)
        : fIn(in), fSplit([&] { return SplitRow(in.Width()); }), fNext(std::max(first - 2, 0))
    {
    }
    void rowsUpTo(int32 n)
    {
        for (; fNext <= n; ++fNext) fSplit[fNext].load(fIn.Row(fNext), layout());
    }
    const uint16* row(int32 r) const { return fIn.Row(r); }
    RowLayout layout() const { return RowLayout{fIn.ColStep(), fIn.PlaneStep()}; }
    const SplitRow& split(int32 r) { return fSplit[r]; }

private:
    const PlaneView<const uint16>& fIn;
    RowRing<SplitRow> fSplit;
    int32 fNext;
};

// The rows of the safe MHC image, made from the mosaic as they are needed: each from its MHC row
// and the bilinear rows above, at and below it.
class SafeMhcRows {
public:
    SafeMhcRows(const PlaneView<const uint16>& m, int32 first)
        : fMosaic(m), fWidth(m.Width()), fHeight(m.Height()),
          fBilinear([&] { return std::vector<uint16>((size_t)m.Width() * 3); }),
          fSafe([&] { return std::vector<uint16>((size_t)m.Width() * 3); }),
          fSplit([&] { return SplitRow(m.Width()); }), fMhc(m), fNextBilinear(std::max(first - 3, 0)),
          fNextSafe(std::max(first - 2, 0))
    {
    }
    void rowsUpTo(int32 n)
    {
        for (; fNextSafe <= n; ++fNextSafe) {
            const int32 s = fNextSafe;
            for (; fNextBilinear <= std::min(s + 1, fHeight - 1); ++fNextBilinear)
                bilinearRow(fMosaic, fNextBilinear, fBilinear[fNextBilinear].data(), kLayout);
            uint16* row = fSafe[s].data();
            fMhc.row(s, row, kLayout, true);
            protectRow(row, kLayout, s > 0 ? fBilinear[s - 1].data() : nullptr, fBilinear[s].data(),
                       s + 1 < fHeight ? fBilinear[s + 1].data() : nullptr, kLayout, s, fWidth, false);
            fSplit[s].load(row, kLayout);
        }
    }
    const uint16* row(int32 r) { return fSafe[r].data(); }
    RowLayout layout() const { return kLayout; }
    const SplitRow& split(int32 r) { return fSplit[r]; }

private:
    static constexpr RowLayout kLayout{3, 1};
    const PlaneView<const uint16>& fMosaic;
    int32 fWidth;
    int32 fHeight;
    RowRing<std::vector<uint16>> fBilinear;
    RowRing<std::vector<uint16>> fSafe;
    RowRing<SplitRow> fSplit;
    MhcRows fMhc;
    int32 fNextBilinear;
    int32 fNextSafe;
};

// One item per pair of rows; an odd last row forms a pair of its own so that it is written.
uint32 rowPairs(uint32 height) { return height / 2 + (height & 1); }

} // namespace

void demosaicVNG(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input)
{
    if (imageFile) saveMask(ctx, imageFile, "demosaic-vng-before", input);
    image::prepareImage(hostOf(ctx), output, input, 0, 3, 1);
    dng_image& outImage = *output;
    const uint32 height = rowCount(input);
    parallelize(ctx, "demosaicVNG", rowPairs(height), [&](uint32 first, uint32 end) {
        const PlaneView<const uint16> in(input);
        const PlaneView<uint16> out(outImage);
        const int32 rowEnd = (int32)std::min<int64>((int64)end * 2, in.Height());
        ImageRows rows(in, (int32)first * 2);
        refineRows((int32)first * 2, rowEnd, in.Height(), in.Width(), rows, out.Row(0), out.RowStep(),
                   RowLayout{out.ColStep(), out.PlaneStep()});
    });
}

void demosaicSafeMHCVNG(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& outImage = *output;
    const uint32 height = rowCount(mosaic);
    parallelize(ctx, "demosaicVNG", rowPairs(height), [&](uint32 first, uint32 end) {
        checkMosaic(mosaic);
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> out(outImage);
        const int32 rowEnd = (int32)std::min<int64>((int64)end * 2, m.Height());
        SafeMhcRows rows(m, (int32)first * 2);
        refineRows((int32)first * 2, rowEnd, m.Height(), m.Width(), rows, out.Row(0), out.RowStep(),
                   RowLayout{out.ColStep(), out.PlaneStep()});
    });
}

} // namespace bayer::detail
