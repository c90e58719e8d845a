#include "sdk/render/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "sdk/host/host.h"

namespace {
// The previews' scratch buffers take about a megabyte a thread.
constexpr std::size_t kKeptScratchBytes = std::size_t(8) << 20;
} // namespace

real64 dng_resample_bicubic::Evaluate(real64 x)
{
    const real64 a = -0.5;
    x = std::fabs(x);
    if (x < 1.0) return ((a + 2.0) * x - (a + 3.0)) * x * x + 1.0;
    if (x < 2.0) return (((x - 5.0) * x + 8.0) * x - 4.0) * a;
    return 0.0;
}

void dng_resample_weights::Initialize(uint32 srcSize, uint32 dstSize)
{
    const real64 scale = (real64)srcSize / (real64)dstSize;
    const real64 stretch = std::max(1.0, scale);
    const real64 radius = dng_resample_bicubic::Extent() * stretch;
    fTaps = (uint32)std::ceil(2.0 * radius) + 1;
    if (fTaps > 0x7FFFFFFFu / std::max<uint32>(1, dstSize)) ThrowMemoryFull("Resample weights too large");
    const size_t n = (size_t)fTaps * dstSize;
    fIndices.assign(n, 0);
    fWeights.assign(n, 0.0f);
    std::vector<real64> w(fTaps);
    for (uint32 d = 0; d < dstSize; ++d) {
        const real64 center = ((real64)d + 0.5) * scale - 0.5;
        const int64 first = (int64)std::floor(center - radius) + 1;
        real64 sum = 0.0;
        for (uint32 k = 0; k < fTaps; ++k) {
            w[k] = dng_resample_bicubic::Evaluate(((real64)(first + k) - center) / stretch);
            sum += w[k];
        }
        int32* idx = &fIndices[(size_t)d * fTaps];
        real32* wt = &fWeights[(size_t)d * fTaps];
        for (uint32 k = 0; k < fTaps; ++k) {
            idx[k] = (int32)std::clamp<int64>(first + k, 0, (int64)srcSize - 1);
            wt[k] = (real32)(w[k] / sum);
        }
    }
}

dng_resample_task::dng_resample_task(const dng_image& src, const dng_rect& srcArea, dng_image& dst)
    : dng_resample_task(src, srcArea, dst, dst.Bounds())
{
}

dng_resample_task::dng_resample_task(const dng_image& src, const dng_rect& srcArea, dng_image& dst,
                                     const dng_rect& whole)
    : dng_area_task("dng_resample_task"), fSrc(src), fSrcArea(srcArea), fDst(dst), fWhole(whole),
      fDstArea(dst.Bounds()), fPlanes(dst.Planes())
{
    if (fDstArea.IsEmpty()) return;
    if (fSrcArea.IsEmpty()) ThrowProgramError("Resample source area is empty");
    if (!src.Bounds().Contains(fSrcArea)) ThrowProgramError("Resample source area lies outside the source");
    if (!fWhole.Contains(fDstArea)) ThrowProgramError("Resample destination lies outside the whole");
    if (fPlanes > src.Planes()) ThrowProgramError("Resample destination has more planes than the source");
    fRowWeights.Initialize(fSrcArea.H(), fWhole.H());
    fColWeights.Initialize(fSrcArea.W(), fWhole.W());
    // Keep each thread's horizontal-pass rows to a few megabytes, whatever the scale.
    const real64 sv = (real64)fSrcArea.H() / fWhole.H();
    int32 side = 256;
    while (side > 16) {
        const real64 rows = std::min<real64>(fSrcArea.H(), side * sv + fRowWeights.Taps());
        if (rows * side * fPlanes <= 2.0 * 1024 * 1024) break;
        side /= 2;
    }
    // A small destination (a thumbnail) would be one tile on one thread: split it into bands of
    // rows. Every sample comes out the same whatever the tiles, since each is filtered alone.
    const int32 bands = 8;
    const int32 bandRows = std::max<int32>(8, ((int32)fDstArea.H() + bands - 1) / bands);
    fMaxTileSize = dng_point(std::min(side, bandRows), side);
}

namespace {

template <typename T>
inline real32 loadSample(const T* p) { return (real32)*p; }

template <typename D>
inline void storeSample(D* p, real32 v, real32 maxValue)
{
    if constexpr (std::is_same_v<D, real32>) {
        *p = v;
    } else {
        (void)maxValue;
        if (!(v > 0.0f)) *p = 0;
        else if (v >= maxValue) *p = (D)maxValue;
        else *p = (D)(v + 0.5f);
    }
}

template <typename T>
constexpr real32 rangeOf()
{
    if constexpr (std::is_same_v<T, real32>) return 1.0f;
    else return (real32)std::numeric_limits<T>::max();
}

} // namespace

namespace {

// Filters C neighbouring destination columns of P planes at once, each from taps contiguous
// source samples of one plane line (planes span samples apart). Every output keeps its own sum
// in tap order, so the results are those of one output at a time; the C x P sums only run side
// by side instead of one after another.
template <uint32 P, uint32 C>
inline void filterColumns(const real32* line, size_t span, const int32* base, const real32* const* weights,
                          uint32 taps, real32* out)
{
    // Unrolled whole, so that the sums stay in registers.
    real32 acc[C][P] = {};
    const real32* lines[C][P];
#pragma GCC unroll 4
    for (uint32 c = 0; c < C; ++c)
#pragma GCC unroll 4
        for (uint32 p = 0; p < P; ++p) lines[c][p] = line + p * span + (size_t)base[c];
    for (uint32 k = 0; k < taps; ++k) {
#pragma GCC unroll 4
        for (uint32 c = 0; c < C; ++c) {
            const real32 w = weights[c][k];
#pragma GCC unroll 4
            for (uint32 p = 0; p < P; ++p) acc[c][p] += w * lines[c][p][k];
        }
    }
#pragma GCC unroll 4
    for (uint32 c = 0; c < C; ++c)
#pragma GCC unroll 4
        for (uint32 p = 0; p < P; ++p) out[c * P + p] = acc[c][p];
}

// One source row, converted to float plane by plane, filtered at destination columns c0 ..
// c0 + count - 1 into out (interleaved planes).
template <uint32 P>
void filterRow(const real32* line, size_t span, int32 spanLo, const dng_resample_weights& cols, uint32 c0,
               uint32 count, real32* out)
{
    const uint32 taps = cols.Taps();
    // Taps run over contiguous samples unless clamped at an edge of the source.
    auto contiguous = [&](uint32 d) {
        const int32* idx = cols.Indices(d);
        return idx[taps - 1] - idx[0] == (int32)taps - 1;
    };
    uint32 c = 0;
    while (c < count) {
        const uint32 d = c0 + c;
        if (c + 1 < count && contiguous(d) && contiguous(d + 1)) {
            const int32 base[2] = {cols.Indices(d)[0] - spanLo, cols.Indices(d + 1)[0] - spanLo};
            const real32* w[2] = {cols.Weights(d), cols.Weights(d + 1)};
            filterColumns<P, 2>(line, span, base, w, taps, out + (size_t)c * P);
            c += 2;
            continue;
        }
        const int32* idx = cols.Indices(d);
        const real32* wt = cols.Weights(d);
        for (uint32 p = 0; p < P; ++p) {
            const real32* lp = line + p * span;
            real32 acc = 0.0f;
            for (uint32 k = 0; k < taps; ++k) acc += wt[k] * lp[idx[k] - spanLo];
            out[(size_t)c * P + p] = acc;
        }
        ++c;
    }
}

// Three or four planes: the line holds four floats a source column (planes, then zeros), and
// each destination column's sums are one vector of four lanes, every lane the scalar sum of its
// plane in tap order.
typedef real32 Lanes4 __attribute__((vector_size(16), aligned(4)));

void filterRow4(const real32* line, int32 spanLo, const dng_resample_weights& cols, uint32 planes, uint32 c0,
                uint32 count, real32* out)
{
    const uint32 taps = cols.Taps();
    auto contiguous = [&](uint32 d) {
        const int32* idx = cols.Indices(d);
        return idx[taps - 1] - idx[0] == (int32)taps - 1;
    };
    auto put = [&](uint32 c, Lanes4 v) {
        for (uint32 p = 0; p < planes; ++p) out[(size_t)c * planes + p] = v[p];
    };
    uint32 c = 0;
    while (c < count) {
        const uint32 d = c0 + c;
        if (c + 1 < count && contiguous(d) && contiguous(d + 1)) {
            const Lanes4* a = (const Lanes4*)(line + (size_t)(cols.Indices(d)[0] - spanLo) * 4);
            const Lanes4* b = (const Lanes4*)(line + (size_t)(cols.Indices(d + 1)[0] - spanLo) * 4);
            const real32* wa = cols.Weights(d);
            const real32* wb = cols.Weights(d + 1);
            Lanes4 sa = {0.0f, 0.0f, 0.0f, 0.0f}, sb = {0.0f, 0.0f, 0.0f, 0.0f};
            for (uint32 k = 0; k < taps; ++k) {
                sa += wa[k] * a[k];
                sb += wb[k] * b[k];
            }
            put(c, sa);
            put(c + 1, sb);
            c += 2;
            continue;
        }
        const int32* idx = cols.Indices(d);
        const real32* wt = cols.Weights(d);
        Lanes4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (uint32 k = 0; k < taps; ++k) sum += wt[k] * *(const Lanes4*)(line + (size_t)(idx[k] - spanLo) * 4);
        put(c, sum);
        ++c;
    }
}

template <uint32 P, typename S>
void convertLine4(const S* row, int64 colStep, int64 planeStep, size_t span, real32* line)
{
    for (size_t j = 0; j < span; ++j, row += colStep, line += 4) {
#pragma GCC unroll 4
        for (uint32 p = 0; p < 4; ++p) line[p] = p < P ? loadSample(row + (int64)p * planeStep) : 0.0f;
    }
}

} // namespace

template <typename S, typename D>
void dng_resample_task::processTile(std::vector<real32>& scratch, const dng_rect& tile)
{
    const dng_pixel_buffer& sb = fSrc.Buffer();
    dng_pixel_buffer& db = fDst.Buffer();
    const uint32 tileW = tile.W();
    const uint32 r0 = (uint32)(tile.t - fWhole.t), r1 = (uint32)(tile.b - fWhole.t);
    const uint32 c0 = (uint32)(tile.l - fWhole.l);
    const uint32 rowTaps = fRowWeights.Taps(), colTaps = fColWeights.Taps();
    int32 lo = fRowWeights.Indices(r0)[0], hi = fRowWeights.Indices(r1 - 1)[rowTaps - 1];
    for (uint32 r = r0; r < r1; ++r) {
        lo = std::min(lo, fRowWeights.Indices(r)[0]);
        hi = std::max(hi, fRowWeights.Indices(r)[rowTaps - 1]);
    }
    int32 spanLo = fColWeights.Indices(c0)[0], spanHi = spanLo;
    for (uint32 c = c0; c < c0 + tileW; ++c) {
        spanLo = std::min(spanLo, fColWeights.Indices(c)[0]);
        spanHi = std::max(spanHi, fColWeights.Indices(c)[colTaps - 1]);
    }
    const uint32 rows = (uint32)(hi - lo + 1);
    const size_t span = (size_t)(spanHi - spanLo + 1);
    const size_t rowStride = (size_t)tileW * fPlanes;
    // The line of converted samples: planes one after another, or four floats a column.
    const bool lanes4 = fPlanes == 3 || fPlanes == 4;
    const bool planeLines = fPlanes == 1 || fPlanes == 2;
    scratch.resize((size_t)rows * rowStride + (lanes4 ? 4 * span : planeLines ? fPlanes * span : 0));
    real32* line = scratch.data() + (size_t)rows * rowStride;
    const real32 toDst = rangeOf<D>() / rangeOf<S>();

    // Horizontal pass: each needed source row, filtered at the tile's destination columns.
    for (uint32 i = 0; i < rows; ++i) {
        real32* out = &scratch[(size_t)i * rowStride];
        if (lanes4 || planeLines) {
            const S* srow = (const S*)sb.ConstPixel(fSrcArea.t + lo + (int32)i, fSrcArea.l + spanLo, 0);
            if (lanes4) {
                if (fPlanes == 3) convertLine4<3>(srow, sb.fColStep, sb.fPlaneStep, span, line);
                else convertLine4<4>(srow, sb.fColStep, sb.fPlaneStep, span, line);
                filterRow4(line, spanLo, fColWeights, fPlanes, c0, tileW, out);
            } else {
                for (uint32 p = 0; p < fPlanes; ++p) {
                    const S* sp = srow + (int64)p * sb.fPlaneStep;
                    real32* lp = line + p * span;
                    for (size_t j = 0; j < span; ++j) lp[j] = loadSample(sp + (int64)j * sb.fColStep);
                }
                if (fPlanes == 1) filterRow<1>(line, span, spanLo, fColWeights, c0, tileW, out);
                else filterRow<2>(line, span, spanLo, fColWeights, c0, tileW, out);
            }
            continue;
        }
        const S* srow = (const S*)sb.ConstPixel(fSrcArea.t + lo + (int32)i, fSrcArea.l, 0);
        for (uint32 c = 0; c < tileW; ++c) {
            const int32* idx = fColWeights.Indices(c0 + c);
            const real32* wt = fColWeights.Weights(c0 + c);
            for (uint32 p = 0; p < fPlanes; ++p) {
                const S* sp = srow + (int64)p * sb.fPlaneStep;
                real32 acc = 0.0f;
                for (uint32 k = 0; k < colTaps; ++k) acc += wt[k] * loadSample(sp + (int64)idx[k] * sb.fColStep);
                out[(size_t)c * fPlanes + p] = acc;
            }
        }
    }
    // Vertical pass into the destination. Where the destination's samples of a row lie as the
    // scratch rows' do, sixteen of them are summed side by side.
    const bool sameLayout = db.fColStep == (int32)fPlanes && db.fPlaneStep == 1;
    std::vector<const real32*> tapRows(sameLayout ? rowTaps : 0);
    std::vector<real32> sums(sameLayout ? rowStride : 0);
    for (uint32 r = r0; r < r1 && sameLayout; ++r) {
        const int32* idx = fRowWeights.Indices(r);
        const real32* wt = fRowWeights.Weights(r);
        for (uint32 k = 0; k < rowTaps; ++k) tapRows[k] = &scratch[(size_t)(idx[k] - lo) * rowStride];
        size_t off = 0;
        for (; off + 16 <= rowStride; off += 16) {
            Lanes4 s0 = {0.0f, 0.0f, 0.0f, 0.0f}, s1 = s0, s2 = s0, s3 = s0;
            for (uint32 k = 0; k < rowTaps; ++k) {
                const Lanes4* q = (const Lanes4*)(tapRows[k] + off);
                const real32 w = wt[k];
                s0 += w * q[0];
                s1 += w * q[1];
                s2 += w * q[2];
                s3 += w * q[3];
            }
            Lanes4* o = (Lanes4*)&sums[off];
            o[0] = s0;
            o[1] = s1;
            o[2] = s2;
            o[3] = s3;
        }
        for (; off < rowStride; ++off) {
            real32 acc = 0.0f;
            for (uint32 k = 0; k < rowTaps; ++k) acc += wt[k] * tapRows[k][off];
            sums[off] = acc;
        }
        D* drow = (D*)db.DirtyPixel(fWhole.t + (int32)r, tile.l, 0);
        for (size_t j = 0; j < rowStride; ++j) storeSample(drow + j, sums[j] * toDst, rangeOf<D>());
    }
    for (uint32 r = r0; r < r1 && !sameLayout; ++r) {
        const int32* idx = fRowWeights.Indices(r);
        const real32* wt = fRowWeights.Weights(r);
        D* drow = (D*)db.DirtyPixel(fWhole.t + (int32)r, tile.l, 0);
        for (uint32 c = 0; c < tileW; ++c) {
            for (uint32 p = 0; p < fPlanes; ++p) {
                real32 acc = 0.0f;
                const size_t off = (size_t)c * fPlanes + p;
                for (uint32 k = 0; k < rowTaps; ++k) acc += wt[k] * scratch[(size_t)(idx[k] - lo) * rowStride + off];
                storeSample(drow + (int64)c * db.fColStep + (int64)p * db.fPlaneStep, acc * toDst, rangeOf<D>());
            }
        }
    }
}

void dng_resample_task::Process(uint32, const dng_rect& tile, dng_abort_sniffer*)
{
    const dng_rect area = tile & fDstArea;
    if (area.IsEmpty()) return;
    // Kept on each thread from task to task: the thumbnail's and the preview's resamplings run on
    // the same threads one after the other, and a new buffer would fault in fresh small pages
    // each time. A large one (an upscale's) is not kept.
    thread_local std::vector<real32> scratch;
    struct Trim {
        std::vector<real32>& s;
        ~Trim()
        {
            if (s.capacity() * sizeof(real32) > kKeptScratchBytes) std::vector<real32>().swap(s);
        }
    } trim{scratch};
    const uint32 st = fSrc.PixelType(), dt = fDst.PixelType();
    auto run = [&](auto srcTag) {
        using S = decltype(srcTag);
        switch (dt) {
        case ttByte: processTile<S, uint8>(scratch, area); break;
        case ttShort: processTile<S, uint16>(scratch, area); break;
        case ttFloat: processTile<S, real32>(scratch, area); break;
        default: ThrowNotYetImplemented("Unsupported pixel type for resampling");
        }
    };
    switch (st) {
    case ttByte: run(uint8()); break;
    case ttShort: run(uint16()); break;
    case ttLong: run(uint32()); break;
    case ttFloat: run(real32()); break;
    default: ThrowNotYetImplemented("Unsupported pixel type for resampling");
    }
}

void ResampleImageArea(dng_host& host, const dng_image& src, const dng_rect& srcArea, dng_image& dst)
{
    if (dst.Bounds().IsEmpty()) return;
    dng_resample_task task(src, srcArea, dst);
    host.PerformAreaTask(task, dst.Bounds());
}

void ResampleImage(dng_host& host, const dng_image& src, dng_image& dst)
{
    ResampleImageArea(host, src, src.Bounds(), dst);
}

void ResampleImagePart(dng_host& host, const dng_image& src, const dng_rect& whole, dng_image& part)
{
    if (part.Bounds().IsEmpty()) return;
    dng_resample_task task(src, src.Bounds(), part, whole);
    host.PerformAreaTask(task, part.Bounds());
}
