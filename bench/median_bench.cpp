// The median of 8 to 32 frames of 24 megapixels, read back from scratch files (seconds per frame
// and peak memory, which must stay near the frames being written plus the block buffers) and
// held in memory (the kernel alone).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <thread>

#include "app/Zaffrel.h"
#include "stacking/accumulation.h"

namespace {

constexpr uint32 kRows = 4000, kCols = 6000;

double peakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

// A frame of pseudo-random samples: the network costs the same for any data, the sort of
// single samples did not.
AutoPtr<dng_image> makeFrame(Zaffrel& z, uint32 j)
{
    AutoPtr<dng_image> frame(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
    uint16* p = (uint16*)frame->Buffer().fData;
    for (size_t i = 0; i < (size_t)kRows * kCols; ++i) p[i] = (uint16)((i * 2654435761u + j * 40503u) >> 16);
    return frame;
}

ZaffrelCtx benchContext(const std::filesystem::path& dir)
{
    ZaffrelCtx o;
    o.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
    o.outputPath = SdkString((dir / "bench.DNG").string());
    return o;
}

void BM_MedianFromScratch(benchmark::State& state)
{
    const uint32 frames = (uint32)state.range(0);
    const auto dir = std::filesystem::temp_directory_path() / "zaffrel-median-bench";
    std::filesystem::create_directories(dir);
    Zaffrel z(benchContext(dir));
    AutoArray<CachedImage> store(frames);
    for (uint32 j = 0; j < frames; ++j) {
        store[j].scale = 1.0f;
        store[j].black = 256;
        accumulation::writeMedianScratch(z, store[j], *makeFrame(z, j), j);
    }
    AutoPtr<dng_image> out(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
    const double before = peakMegabytes();
    for (auto _ : state) accumulation::computeMedian(z, *out, store);
    state.counters["s/frame"] =
        benchmark::Counter((double)frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["peakMB"] = peakMegabytes();
    state.counters["peakMB_growth"] = peakMegabytes() - before;
    store.Reset();
    std::filesystem::remove_all(dir);
}

void BM_MedianInMemory(benchmark::State& state)
{
    const uint32 frames = (uint32)state.range(0);
    Zaffrel z(benchContext(std::filesystem::temp_directory_path()));
    AutoArray<CachedImage> store(frames);
    for (uint32 j = 0; j < frames; ++j) {
        store[j].scale = 1.0f + 0.01f * (float)j;
        store[j].black = 256;
        store[j].image = makeFrame(z, j);
    }
    AutoPtr<dng_image> out(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
    for (auto _ : state) accumulation::computeMedian(z, *out, store);
    state.counters["s/frame"] =
        benchmark::Counter((double)frames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MedianFromScratch)->Arg(8)->Arg(16)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_MedianInMemory)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
