// Per-sample median over a stack of frames held in memory or spilled to scratch files.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "sdk/io/stream.h"
#include "stacking/accumulation.h"
#include "stacking/median_network.h"

namespace accumulation {

namespace {

constexpr int64 kMaxBlockRows = 64;
// Block buffers of all slices running at once stay within this, however many frames there are.
constexpr uint64 kBlockBudgetBytes = 256ull << 20;
// A slice's block buffer stays within about this, so that the rows read from the scratch files
// are still in the core's cache when the median takes them.
constexpr uint64 kBlockCacheBytes = 1ull << 20;
// Samples of a row whose medians one pass of the network takes.
constexpr size_t kLanes = 128;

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

// Keys of the network: integers in the order of the values, one key per value and back.
// Float values other than NaN map to the integers of their bits, the negative ones mirrored, so
// that -0 comes before +0 as in TotalLess; a NaN has no key and its samples take the sort.
struct FloatKeys {
    using Key = int32;
    static constexpr Key kTop = std::numeric_limits<int32>::max();
    static Key key(float v)
    {
        const int32 bits = std::bit_cast<int32>(v);
        return bits ^ ((bits >> 31) & 0x7FFFFFFF);
    }
    static float fromKey(Key k) { return std::bit_cast<float>(k ^ ((k >> 31) & 0x7FFFFFFF)); }
    static bool unkeyable(float v) { return v != v; }
};

template <class Frame, class Out>
struct MedianValue;

// 16-bit frames: values are black-subtracted and scaled in a signed domain, then limited so
// that adding the reference's black level back (with 16-bit wrap-around) lands in 0..65535.
template <>
struct MedianValue<uint16, uint16> {
    using Value = int32;
    float lo, hi;
    int32 outputBlack;
    explicit MedianValue(uint16 outputBlack)
        : lo(-(float)outputBlack), hi(65535.0f - (float)outputBlack), outputBlack(outputBlack) {}
    struct Entry {
        int32 black;
        float scale;
    };
    Entry entry(const CachedImage& c) const { return {(int32)c.black, c.scale}; }
    Value value(uint16 x, const Entry& e) const
    {
        float f = (float)((int32)x - e.black) * e.scale;
        // NaN becomes 0, which lies within the limits.
        f = f != f ? 0.0f : f;
        f = f < lo ? lo : (f > hi ? hi : f);
        return (int32)f;
    }
    static uint16 store(Value v) { return (uint16)v; }
    static Value select(Value* values, size_t k)
    {
        std::nth_element(values, values + k / 2, values + k);
        return values[k / 2];
    }
    // The limited values, moved up by the black level, are the 16-bit numbers; their top bit
    // flipped, signed ones in the same order (for the signed minimum and maximum every vector unit has).
    using Key = int16;
    static constexpr Key kTop = std::numeric_limits<int16>::max();
    Key key(Value v) const { return (int16)(uint16)((uint32)(v + outputBlack) ^ 0x8000u); }
    uint16 storeKey(Key k) const { return (uint16)(((uint32)(uint16)k ^ 0x8000u) - (uint32)outputBlack); }
    static bool unkeyable(Value) { return false; }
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
    using Key = FloatKeys::Key;
    static constexpr Key kTop = FloatKeys::kTop;
    static Key key(Value v) { return FloatKeys::key(v); }
    static float storeKey(Key k) { return FloatKeys::fromKey(k); }
    static bool unkeyable(Value v) { return FloatKeys::unkeyable(v); }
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
    using Key = FloatKeys::Key;
    static constexpr Key kTop = FloatKeys::kTop;
    static Key key(Value v) { return FloatKeys::key(v); }
    static float storeKey(Key k) { return FloatKeys::fromKey(k); }
    static bool unkeyable(Value v) { return FloatKeys::unkeyable(v); }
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

// The keys of kLanes samples of one frame's row; answers whether a value had none. Functions of
// their own, for the vectoriser (see runNetwork); the traits and the entry are copies, which no
// store of the loop may change.
template <class Traits, class Pixel>
bool keysOf(const Traits traits, const typename Traits::Entry entry, const Pixel* __restrict src,
            typename Traits::Key* __restrict keys)
{
    int32 unkeyable = 0;
    for (size_t t = 0; t < kLanes; ++t) {
        const typename Traits::Value v = traits.value(src[t], entry);
        unkeyable |= Traits::unkeyable(v) ? 1 : 0;
        keys[t] = traits.key(v);
    }
    return unkeyable != 0;
}

// The same where clipped[t] leaves samples out: those take the top key, at or above every value
// (a value level with it is equal), so that the first counts[t] ranks hold the values that count;
// the brightest left-out value is kept as the sort of single samples keeps it. values[] is room
// for the lanes' values.
template <class Traits, class Pixel>
bool keysLeavingOut(const Traits traits, const typename Traits::Entry entry, const Pixel* __restrict src,
                    const uint8* __restrict clipped, typename Traits::Key* __restrict keys, uint32* __restrict counts,
                    typename Traits::Value* __restrict values, typename Traits::Value* __restrict brightest,
                    uint8* __restrict anyLeftOut)
{
    int32 unkeyable = 0;
    for (size_t t = 0; t < kLanes; ++t) {
        const typename Traits::Value v = traits.value(src[t], entry);
        unkeyable |= Traits::unkeyable(v) ? 1 : 0;
        keys[t] = clipped[t] ? Traits::kTop : traits.key(v);
        counts[t] += 1u - clipped[t];
        values[t] = v;
    }
    for (size_t t = 0; t < kLanes; ++t) {
        // Bitwise, not short-circuit: no branch in the loop.
        const bool brighter = (clipped[t] != 0) & ((anyLeftOut[t] == 0) | (brightest[t] < values[t]));
        brightest[t] = brighter ? values[t] : brightest[t];
        anyLeftOut[t] |= clipped[t];
    }
    return unkeyable != 0;
}

template <class Pixel, class Out>
void computeMedianTmpl(const ZaffrelCtx& ctx, dng_image& output, const AutoArray<CachedImage>& store)
{
    using Traits = MedianValue<Pixel, Out>;
    using Value = typename Traits::Value;
    using Key = typename Traits::Key;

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
        const uint64 perSlice = std::min(kBlockBudgetBytes / (uint64)std::max(ctx.threads, 1), kBlockCacheBytes);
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
        auto keys = allocate<Key>(std::max<size_t>(n, 1) * kLanes);
        std::unique_ptr<Pixel[]> block;
        if (spilledCount) block = allocate<Pixel>(spilledCount * partSamples);
        std::vector<int64> blockFirst(n, 0);
        std::vector<const Pixel*> rows(n, nullptr);
        std::vector<size_t> covering;
        covering.reserve(n);
        // By the count of frames covering a row, built when a row first needs it. With clipped
        // samples each sample has its own count of values, and so its own middle rank.
        std::vector<std::vector<Comparator>> networks(n + 1);
        std::vector<bool> built(n + 1, false);
        auto networkFor = [&](size_t m) -> const std::vector<Comparator>& {
            if (!built[m]) {
                networks[m] = selectionNetwork((uint32)m, anyClipped ? 0 : (uint32)(m / 2), (uint32)(m / 2));
                built[m] = true;
            }
            return networks[m];
        };
        uint32 counts[kLanes];
        Value laneValues[kLanes], brightest[kLanes];
        uint8 anyLeftOut[kLanes];
        uint8 clipped[kLanes];

        // One sample from the frames whose covered range holds it.
        auto sampleMedian = [&](Out* o, int64 l) {
            size_t k = 0;
            bool leftOut = false;
            Value bright{};
            for (const size_t j : covering) {
                const EntryInfo& e = info[j];
                if (l < e.lo || l >= e.hi) continue;
                const Value v = traits.value(rows[j][l + e.shift], e.value);
                if (!anyClipped || !isClipped(rows[j], l + e.shift, l, e.clippedFrom)) {
                    values[k++] = v;
                } else if (!leftOut || bright < v) {
                    bright = v;
                    leftOut = true;
                }
            }
            // Clipped in every frame: the scene lies at least as high as the frame that reaches
            // highest before clipping (the darkest) says. No frame covers the sample: 0.
            if (k) o[l] = Traits::store(Traits::select(values.get(), k));
            else o[l] = leftOut ? Traits::store(bright) : Out(0);
        };

        // Samples [l0, l0 + kLanes) of a row that every covering frame covers, by the network.
        // Writes nothing and answers false when a value has no key (a float NaN).
        auto chunkMedian = [&](Out* o, int64 l0) {
            const size_t m = covering.size();
            bool unkeyable = false;
            if (anyClipped) {
                std::fill(counts, counts + kLanes, 0u);
                std::fill(anyLeftOut, anyLeftOut + kLanes, uint8(0));
            }
            for (size_t s = 0; s < m; ++s) {
                const EntryInfo& e = info[covering[s]];
                const Pixel* row = rows[covering[s]];
                const Pixel* src = row + e.shift + l0;
                Key* dst = keys.get() + s * kLanes;
                if (!anyClipped) {
                    unkeyable = keysOf(traits, e.value, src, dst) || unkeyable;
                    continue;
                }
                if (!(e.clippedFrom > 0.0f)) {
                    std::fill(clipped, clipped + kLanes, uint8(0));
                } else if (wholePixels) {
                    for (size_t t = 0; t < kLanes; ++t) {
                        const int64 l = l0 + (int64)t;
                        clipped[t] = isClipped(row, l + e.shift, l, e.clippedFrom) ? 1 : 0;
                    }
                } else {
                    for (size_t t = 0; t < kLanes; ++t) clipped[t] = (float)src[t] >= e.clippedFrom ? 1 : 0;
                }
                unkeyable = keysLeavingOut(traits, e.value, src, clipped, dst, counts, laneValues, brightest, anyLeftOut) || unkeyable;
            }
            if (unkeyable) return false;
            runNetwork<Key, kLanes>(networkFor(m), keys.get());
            if (!anyClipped) {
                const Key* middle = keys.get() + (m / 2) * kLanes;
                for (size_t t = 0; t < kLanes; ++t) o[l0 + (int64)t] = traits.storeKey(middle[t]);
                return true;
            }
            // Every covering frame gives a value or a left-out sample, so no count is 0 with
            // nothing left out.
            for (size_t t = 0; t < kLanes; ++t)
                o[l0 + (int64)t] = counts[t] ? traits.storeKey(keys[(counts[t] / 2) * kLanes + t])
                                             : Traits::store(brightest[t]);
            return true;
        };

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
                covering.clear();
                int64 inner0 = 0, inner1 = rowSamples;
                for (size_t j = 0; j < n; ++j) {
                    const EntryInfo& e = info[j];
                    const int64 yy = y + e.v;
                    if (!e.covers || yy < 0 || yy >= height) {
                        rows[j] = nullptr;
                        continue;
                    }
                    rows[j] = e.spilled ? block.get() + e.part * partSamples + (yy - blockFirst[j]) * rowStep
                                        : e.memory + yy * rowStep;
                    covering.push_back(j);
                    inner0 = std::max(inner0, e.lo);
                    inner1 = std::min(inner1, e.hi);
                }
                Out* o = (Out*)out.DirtyPixel(bounds.t + (int32)y, bounds.l, out.fPlane);
                if (covering.empty() || inner1 - inner0 < (int64)kLanes) {
                    for (int64 l = 0; l < rowSamples; ++l) sampleMedian(o, l);
                    continue;
                }
                for (int64 l = 0; l < inner0; ++l) sampleMedian(o, l);
                // The last pass ends at inner1 and may take again samples of the one before.
                for (int64 l0 = inner0;; l0 += (int64)kLanes) {
                    l0 = std::min(l0, inner1 - (int64)kLanes);
                    if (!chunkMedian(o, l0))
                        for (int64 l = l0; l < l0 + (int64)kLanes; ++l) sampleMedian(o, l);
                    if (l0 + (int64)kLanes == inner1) break;
                }
                for (int64 l = inner1; l < rowSamples; ++l) sampleMedian(o, l);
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
