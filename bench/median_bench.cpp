// The median of 16 frames of 24 megapixels read back from scratch files: seconds per frame and
// peak memory, which must stay near the frames being written plus the block buffers.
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

void BM_MedianFromScratch(benchmark::State& state)
{
    const uint32 frames = (uint32)state.range(0);
    const auto dir = std::filesystem::temp_directory_path() / "zaffrel-median-bench";
    std::filesystem::create_directories(dir);
    ZaffrelCtx o;
    o.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
    o.outputPath = SdkString((dir / "bench.DNG").string());
    Zaffrel z(o);
    AutoArray<CachedImage> store(frames);
    {
        AutoPtr<dng_image> frame(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
        for (uint32 j = 0; j < frames; ++j) {
            uint16* p = (uint16*)frame->Buffer().fData;
            for (size_t i = 0; i < (size_t)kRows * kCols; ++i) p[i] = (uint16)((i * 2654435761u + j * 40503u) >> 16);
            store[j].scale = 1.0f;
            store[j].black = 256;
            accumulation::writeMedianScratch(z, store[j], *frame, j);
        }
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

BENCHMARK(BM_MedianFromScratch)->Arg(8)->Arg(16)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
