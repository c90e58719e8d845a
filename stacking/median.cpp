// Per-sample median over a stack of frames held in memory or spilled to scratch files.
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "sdk/io/stream.h"
#include "stacking/accumulation.h"

namespace accumulation {

namespace {

constexpr int64 kMaxBlockRows = 64;
// Block buffers of all slices running at once stay within this, however many frames there are.
constexpr uint64 kBlockBudgetBytes = 256ull << 20;

// Floats ordered totally: NaN after everything, -0 before +0, so the chosen element never
// depends on how the sort met equal-looking values.
struct TotalLess {
    bool operator()(float a, float b) const
    {
        if (std::isnan(b)) return !std::isnan(a);
        if (std::isnan(a)) return false;
        if (a == b) return std::signbit(a) && !std::signbit(b);
        return a < b;
    }
};

template <class Frame, class Out>
struct MedianValue;

// 16-bit frames: values are black-subtracted and scaled in a signed domain, then limited so
// that adding the reference's black level back (with 16-bit wrap-around) lands in 0..65535.
template <>
struct MedianValue<uint16, uint16> {
    using Value = int32;
    float lo, hi;
    explicit MedianValue(uint16 outputBlack) : lo(-(float)outputBlack), hi(65535.0f - (float)outputBlack) {}
    struct Entry {
        int32 black;
        float scale;
    };
    Entry entry(const CachedImage& c) const { return {(int32)c.black, c.scale}; }
    Value value(uint16 x, const Entry& e) const
    {
        float f = (float)((int32)x - e.black) * e.scale;
        if (std::isnan(f)) return 0;
        f = f < lo ? lo : (f > hi ? hi : f);
        return (int32)f;
    }
    static uint16 store(Value v) { return (uint16)v; }
    static Value select(Value* values, size_t k)
    {
        std::nth_element(values, values + k / 2, values + k);
        return values[k / 2];
    }
};

template <>
struct MedianValue<float, float> {
    using Value = float;
    explicit MedianValue(uint16) {}
    struct Entry {
        float blackShift;
        float scale;
    };
    Entry entry(const CachedImage& c) const { return {(float)c.black / -65535.0f, c.scale}; }
    Value value(float x, const Entry& e) const { return (x + e.blackShift) * e.scale; }
    static float store(Value v) { return v; }
    static Value select(Value* values, size_t k)
    {
        std::nth_element(values, values + k / 2, values + k, TotalLess());
        return values[k / 2];
    }
};

// 16-bit frames into a float output (floating-point files): the float scale of the
// accumulator, where samples below black stay negative and scaled ones may pass 1.0, so
// nothing is limited or truncated.
template <>
struct MedianValue<uint16, float> {
    using Value = float;
    explicit MedianValue(uint16) {}
    struct Entry {
        int32 black;
        float scale;
    };
    Entry entry(const CachedImage& c) const { return {(int32)c.black, c.scale}; }
    Value value(uint16 x, const Entry& e) const { return ((float)((int32)x - e.black) / 65535.0f) * e.scale; }
    static float store(Value v) { return v; }
    static Value select(Value* values, size_t k) { return MedianValue<float, float>::select(values, k); }
};

template <class T>
std::unique_ptr<T[]> allocate(size_t count)
{
    try {
        return std::unique_ptr<T[]>(new T[count]);
    } catch (const std::bad_alloc&) {
        ThrowMemoryFull();
    }
}

template <class Pixel, class Out>
void computeMedianTmpl(const ZaffrelCtx& ctx, dng_image& output, const AutoArray<CachedImage>& store)
{
    using Traits = MedianValue<Pixel, Out>;
    using Value = typename Traits::Value;

    const dng_rect bounds = output.Bounds();
    const int64 height = bounds.H();
    const int64 width = bounds.W();
    dng_pixel_buffer& out = output.Buffer();
    const int64 planes = out.fPlanes;
    const int64 rowStep = out.fRowStep;
    const int64 rowSamples = width * planes;
    const size_t n = store.Count();
    const Traits traits(blackLevelOf(ctx));

    struct EntryInfo {
        bool covers = false; // some sample of the output takes a value from it
        bool spilled = false;
        bool wholeRow = false;
        int64 v = 0;
        int64 shift = 0, lo = 0, hi = 0;
        const Pixel* memory = nullptr;
        size_t part = 0; // block-buffer part of a spilled entry
        float clippedFrom = 0.0f; // 0: no sample of it counts as clipped
        typename Traits::Entry value{};
    };
    std::vector<EntryInfo> info(n);
    size_t spilledCount = 0;
    bool anyClipped = false;
    for (size_t j = 0; j < n; ++j) {
        const CachedImage& c = store[j];
        EntryInfo& e = info[j];
        const int64 v = c.offset.v, h = c.offset.h;
        e.covers = std::llabs(v) < height && std::llabs(h) < width;
        e.v = v;
        e.shift = h * planes;
        e.lo = std::max<int64>(-h, 0) * planes;
        e.hi = (width - std::max<int64>(h, 0)) * planes;
        e.wholeRow = h == 0;
        e.value = traits.entry(c);
        if constexpr (std::is_same_v<Pixel, uint16>) e.clippedFrom = (float)c.clippedFrom;
        anyClipped = anyClipped || (e.covers && e.clippedFrom > 0.0f);
        e.spilled = !c.image;
        if (e.spilled) {
            if (e.covers) e.part = spilledCount++;
        } else {
            const dng_pixel_buffer& b = c.image->Buffer();
            e.memory = (const Pixel*)b.ConstPixel(b.fArea.t, b.fArea.l, b.fPlane);
        }
    }

    int64 blockRows = kMaxBlockRows;
    if (spilledCount) {
        const uint64 perSlice = kBlockBudgetBytes / (uint64)std::max(ctx.threads, 1);
        const uint64 bytesPerRow = (uint64)spilledCount * (uint64)rowStep * sizeof(Pixel);
        blockRows = std::clamp<int64>(bytesPerRow ? (int64)(perSlice / bytesPerRow) : kMaxBlockRows, 1, kMaxBlockRows);
    }
    const size_t partSamples = (size_t)(blockRows * rowStep);
    // With every channel required (the default range mode), a demosaiced pixel with one clipped
    // channel is left out whole: its other channels were interpolated from clipped neighbours.
    const bool wholePixels = anyClipped && planes == 3 && ctx.highlightAllChannels;
    auto isClipped = [&](const Pixel* row, int64 at, int64 l, float from) {
        if (!(from > 0.0f)) return false;
        if (!wholePixels) return (float)row[at] >= from;
        const int64 base = at - l % planes;
        return (float)row[base] >= from || (float)row[base + 1] >= from || (float)row[base + 2] >= from;
    };

    const RowKernel kernel = [&](uint32 first, uint32 end) {
        auto values = allocate<Value>(std::max<size_t>(n, 1));
        std::unique_ptr<Pixel[]> block;
        if (spilledCount) block = allocate<Pixel>(spilledCount * partSamples);
        std::vector<int64> blockFirst(n, 0);
        std::vector<const Pixel*> rows(n, nullptr);

        for (int64 b = first; b < (int64)end; b += blockRows) {
            const int64 bEnd = std::min<int64>(b + blockRows, end);
            // One short-lived stream per frame and block keeps the open files to one per slice.
            for (size_t j = 0; j < n; ++j) {
                const EntryInfo& e = info[j];
                if (!e.spilled || !e.covers) continue;
                const int64 r0 = std::clamp<int64>(b + e.v, 0, height);
                const int64 r1 = std::clamp<int64>(bEnd + e.v, 0, height);
                blockFirst[j] = r0;
                if (r0 >= r1) continue;
                dng_file_stream stream(store[j].scratchPath.Get(), false, 8192);
                stream.SetReadPosition((uint64)(r0 * rowStep) * sizeof(Pixel));
                stream.Get(block.get() + e.part * partSamples, (uint64)((r1 - r0) * rowStep) * sizeof(Pixel));
            }

            for (int64 y = b; y < bEnd; ++y) {
                bool whole = true;
                for (size_t j = 0; j < n; ++j) {
                    const EntryInfo& e = info[j];
                    const int64 yy = y + e.v;
                    if (!e.covers || yy < 0 || yy >= height) {
                        rows[j] = nullptr;
                        whole = false;
                        continue;
                    }
                    rows[j] = e.spilled ? block.get() + e.part * partSamples + (yy - blockFirst[j]) * rowStep
                                        : e.memory + yy * rowStep;
                    whole = whole && e.wholeRow;
                }
                Out* o = (Out*)out.DirtyPixel(bounds.t + (int32)y, bounds.l, out.fPlane);
                if (anyClipped) {
                    for (int64 l = 0; l < rowSamples; ++l) {
                        size_t k = 0;
                        bool anyLeftOut = false;
                        Value brightest{};
                        for (size_t j = 0; j < n; ++j) {
                            const EntryInfo& e = info[j];
                            if (!rows[j] || l < e.lo || l >= e.hi) continue;
                            const Value v = traits.value(rows[j][l + e.shift], e.value);
                            if (!isClipped(rows[j], l + e.shift, l, e.clippedFrom)) {
                                values[k++] = v;
                            } else if (!anyLeftOut || brightest < v) {
                                brightest = v;
                                anyLeftOut = true;
                            }
                        }
                        // Clipped in every frame: the scene lies at least as high as the frame
                        // that reaches highest before clipping (the darkest) says.
                        if (k) o[l] = Traits::store(Traits::select(values.get(), k));
                        else o[l] = anyLeftOut ? Traits::store(brightest) : Out(0);
                    }
                    continue;
                }
                if (whole) {
                    for (int64 l = 0; l < rowSamples; ++l) {
                        for (size_t j = 0; j < n; ++j) values[j] = traits.value(rows[j][l], info[j].value);
                        o[l] = Traits::store(Traits::select(values.get(), n));
                    }
                    continue;
                }
                for (int64 l = 0; l < rowSamples; ++l) {
                    size_t k = 0;
                    for (size_t j = 0; j < n; ++j) {
                        const EntryInfo& e = info[j];
                        if (!rows[j] || l < e.lo || l >= e.hi) continue;
                        values[k++] = traits.value(rows[j][l + e.shift], e.value);
                    }
                    // No frame covers this sample: it is written as 0.
                    o[l] = k ? Traits::store(Traits::select(values.get(), k)) : Out(0);
                }
            }
        }
    };
    parallelize(ctx, "computeMedian", (uint32)height, kernel);
}

} // namespace

void computeMedian(const ZaffrelCtx& ctx, dng_image& output, const AutoArray<CachedImage>& store)
{
    const dng_pixel_buffer& ob = output.Buffer();
    // The frames share one pixel type; the output has it, or is float for 16-bit frames.
    uint32 frameType = ob.fPixelType;
    if (store.Count()) frameType = store[0].image ? store[0].image->PixelType() : store[0].pixelType;
    for (size_t j = 0; j < store.Count(); ++j) {
        const CachedImage& c = store[j];
        if (c.image) continue;
        if (c.pixelType != frameType || c.rowStep != ob.fRowStep)
            ThrowProgramError("Median scratch file layout mismatch");
    }
    // Frames in memory are read with the output's geometry, so they must have it.
    for (size_t j = 0; j < store.Count(); ++j) {
        const CachedImage& c = store[j];
        if (!c.image) continue;
        const dng_pixel_buffer& b = c.image->Buffer();
        if (!(b.fArea == ob.fArea) || b.fPlanes != ob.fPlanes || b.fPixelType != frameType ||
            b.fRowStep != ob.fRowStep || b.fColStep != ob.fColStep)
            ThrowProgramError("Median frame layout mismatch");
    }
    const uint32 outType = output.PixelType();
    if (frameType == ttShort && outType == ttShort) return computeMedianTmpl<uint16, uint16>(ctx, output, store);
    if (frameType == ttFloat && outType == ttFloat) return computeMedianTmpl<float, float>(ctx, output, store);
    if (frameType == ttShort && outType == ttFloat) return computeMedianTmpl<uint16, float>(ctx, output, store);
    if (frameType != outType && (outType == ttShort || outType == ttFloat))
        ThrowProgramError("Median scratch file layout mismatch");
    ThrowNotYetImplemented("Median unsupported pixel type");
}

} // namespace accumulation
