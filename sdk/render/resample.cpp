#include "sdk/render/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "sdk/host/host.h"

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
    : dng_area_task("dng_resample_task"), fSrc(src), fSrcArea(srcArea), fDst(dst), fDstArea(dst.Bounds()),
      fPlanes(dst.Planes())
{
    if (fDstArea.IsEmpty()) return;
    if (fSrcArea.IsEmpty()) ThrowProgramError("Resample source area is empty");
    if (!src.Bounds().Contains(fSrcArea)) ThrowProgramError("Resample source area lies outside the source");
    if (fPlanes > src.Planes()) ThrowProgramError("Resample destination has more planes than the source");
    fRowWeights.Initialize(fSrcArea.H(), fDstArea.H());
    fColWeights.Initialize(fSrcArea.W(), fDstArea.W());
    // Keep each thread's horizontal-pass rows to a few megabytes, whatever the scale.
    const real64 sv = (real64)fSrcArea.H() / fDstArea.H();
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

void dng_resample_task::Start(uint32 threadCount, const dng_rect&, const dng_point&, dng_memory_allocator*,
                              dng_abort_sniffer*)
{
    fScratch.assign(std::max<uint32>(1, threadCount), {});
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

template <typename S, typename D>
void dng_resample_task::processTile(std::vector<real32>& scratch, const dng_rect& tile)
{
    const dng_pixel_buffer& sb = fSrc.Buffer();
    dng_pixel_buffer& db = fDst.Buffer();
    const uint32 tileW = tile.W();
    const uint32 r0 = (uint32)(tile.t - fDstArea.t), r1 = (uint32)(tile.b - fDstArea.t);
    const uint32 c0 = (uint32)(tile.l - fDstArea.l);
    const uint32 rowTaps = fRowWeights.Taps(), colTaps = fColWeights.Taps();
    int32 lo = fRowWeights.Indices(r0)[0], hi = fRowWeights.Indices(r1 - 1)[rowTaps - 1];
    for (uint32 r = r0; r < r1; ++r) {
        lo = std::min(lo, fRowWeights.Indices(r)[0]);
        hi = std::max(hi, fRowWeights.Indices(r)[rowTaps - 1]);
    }
    const uint32 rows = (uint32)(hi - lo + 1);
    const size_t rowStride = (size_t)tileW * fPlanes;
    scratch.resize((size_t)rows * rowStride);
    const real32 toDst = rangeOf<D>() / rangeOf<S>();

    // Horizontal pass: each needed source row, filtered at the tile's destination columns.
    for (uint32 i = 0; i < rows; ++i) {
        const S* srow = (const S*)sb.ConstPixel(fSrcArea.t + lo + (int32)i, fSrcArea.l, 0);
        real32* out = &scratch[(size_t)i * rowStride];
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
    // Vertical pass into the destination.
    for (uint32 r = r0; r < r1; ++r) {
        const int32* idx = fRowWeights.Indices(r);
        const real32* wt = fRowWeights.Weights(r);
        D* drow = (D*)db.DirtyPixel(fDstArea.t + (int32)r, tile.l, 0);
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

void dng_resample_task::Process(uint32 threadIndex, const dng_rect& tile, dng_abort_sniffer*)
{
    const dng_rect area = tile & fDstArea;
    if (area.IsEmpty()) return;
    std::vector<real32>& scratch = fScratch.at(threadIndex);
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
