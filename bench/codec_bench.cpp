// Lossless JPEG speed on a synthetic 24-megapixel 16-bit CFA-like frame, in 256 x 256 tiles
// coded as two components per row (as DNG raw tiles are), on one thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "sdk/codec/codecs.h"

namespace {

// Neither side is a multiple of the tile size: 6000 = 23 × 256 + 112 and 4000 = 15 × 256 + 160, so
// the grid is 24 × 16 = 384 tiles, with narrower tiles in the last column and shorter ones in the
// last row.
constexpr uint32 kWidth = 6000, kHeight = 4000, kTile = 256;

const std::vector<uint16>& frame()
{
    // The frame is built once, on the first call, as a function-local static, and every later call
    // returns the same data. The fixed seed makes every run code identical samples.
    static const std::vector<uint16> img = [] {
        std::vector<uint16> v((size_t)kWidth * kHeight);
        std::mt19937 rng(1);
        std::normal_distribution<float> noise(0.0f, 60.0f);
        for (uint32 y = 0; y < kHeight; ++y)
            for (uint32 x = 0; x < kWidth; ++x) {
                // (y & 1) * 2 + (x & 1) numbers the four positions of each 2 × 2 block from 0 to
                // 3, which gives the phases 0.5, 0.65, 0.8 and 0.95. Each position therefore has
                // its own level, as in a colour filter mosaic.
                const float phase = ((y & 1) * 2 + (x & 1)) * 0.15f + 0.5f;
                const float scene = 9000.0f + 6000.0f * std::sin(x * 0.003f) * std::cos(y * 0.002f);
                // The sum is clamped to the 16-bit range before the cast, so noise at the extremes
                // cannot wrap.
                v[(size_t)y * kWidth + x] = (uint16)std::clamp(scene * phase + noise(rng), 0.0f, 65535.0f);
            }
        return v;
    }();
    return img;
}

struct Tile {
    uint32 x, y, w, h;
};

std::vector<Tile> tiles()
{
    std::vector<Tile> t;
    // Each width is rounded down to even because a row is coded as w / 2 pairs of two components;
    // the edge width 112 is already even and stays as it is.
    for (uint32 y = 0; y < kHeight; y += kTile)
        for (uint32 x = 0; x < kWidth; x += kTile)
            t.push_back({x, y, std::min(kTile, kWidth - x) & ~1u, std::min(kTile, kHeight - y)});
    return t;
}

std::vector<std::vector<uint8>> encodeAll()
{
    std::vector<std::vector<uint8>> out;
    for (const Tile& t : tiles())
        out.push_back(codec::EncodeLosslessJPEG(frame().data() + (size_t)t.y * kWidth + t.x, t.w / 2, t.h, 2, 16,
                                                (int32)kWidth));
    return out;
}

void BM_LosslessJpegEncode24MP(benchmark::State& state)
{
    // The frame is generated before the timed loop, so the one-time setup stays out of the first
    // iteration.
    frame();
    size_t bytes = 0;
    for (auto _ : state) {
        const auto streams = encodeAll();
        bytes = 0;
        for (const auto& s : streams) bytes += s.size();
        benchmark::DoNotOptimize(bytes);
    }
    // An iteration-invariant rate multiplies 24 MP by the iteration count and divides by the
    // elapsed time.
    state.counters["MP/s"] = benchmark::Counter((double)kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    // The size comes from the last iteration's streams; for example, 36 MB comes to 36e6 × 8 /
    // 24e6 = 12 bits per pixel.
    state.counters["bits/px"] = (double)bytes * 8 / ((double)kWidth * kHeight);
}

void BM_LosslessJpegDecode24MP(benchmark::State& state)
{
    // The streams are encoded once, outside the loop. Every tile is decoded into the same 256 ×
    // 256 buffer, which is the largest tile size.
    const auto streams = encodeAll();
    const auto ts = tiles();
    std::vector<uint16> tile((size_t)kTile * kTile);
    for (auto _ : state) {
        for (size_t i = 0; i < streams.size(); ++i)
            codec::DecodeLosslessJPEG(streams[i].data(), streams[i].size(), tile.data(), kTile, kTile);
        benchmark::DoNotOptimize(tile.data());
    }
    state.counters["MP/s"] = benchmark::Counter((double)kWidth * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Encoder against decoder on the same tiles, alternating within every iteration so that a
// change of load on the machine hits both alike. Each encoded tile is dropped at once, so its
// memory is reused as the decoder reuses its output; the figure is the codecs' own speed.
void BM_LosslessJpegEncoderVsDecoder(benchmark::State& state)
{
    const auto streams = encodeAll();
    const auto ts = tiles();
    std::vector<uint16> tile((size_t)kTile * kTile);
    using clock = std::chrono::steady_clock;
    double encodeSeconds = 0, decodeSeconds = 0;
    for (auto _ : state) {
        const auto t0 = clock::now();
        size_t bytes = 0;
        for (const Tile& t : ts)
            bytes += codec::EncodeLosslessJPEG(frame().data() + (size_t)t.y * kWidth + t.x, t.w / 2, t.h, 2, 16,
                                               (int32)kWidth)
                         .size();
        benchmark::DoNotOptimize(bytes);
        const auto t1 = clock::now();
        for (size_t i = 0; i < streams.size(); ++i)
            codec::DecodeLosslessJPEG(streams[i].data(), streams[i].size(), tile.data(), kTile, kTile);
        benchmark::DoNotOptimize(tile.data());
        const auto t2 = clock::now();
        encodeSeconds += std::chrono::duration<double>(t1 - t0).count();
        decodeSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // This is the total number of megapixels over all iterations; 10 iterations give 240 MP, which
    // is divided by each codec's summed time.
    const double mp = (double)kWidth * kHeight / 1e6 * (double)state.iterations();
    state.counters["encode MP/s"] = mp / encodeSeconds;
    state.counters["decode MP/s"] = mp / decodeSeconds;
    // A value above 1 means that encoding the frame took longer than decoding it.
    state.counters["encode/decode time"] = encodeSeconds / decodeSeconds;
}

} // namespace

BENCHMARK(BM_LosslessJpegEncoderVsDecoder)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_LosslessJpegEncode24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LosslessJpegDecode24MP)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
