// Overhead of a row-parallel job: one job of N cheap rows through parallelize against the same
// work in a plain loop; the ratio is printed as a counter.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/Zaffrel.h"
#include "app/parallelize.h"

namespace {

constexpr uint32 kRows = 4096;
constexpr uint32 kRowWork = 256;

void rowWork(std::vector<float>& data, uint32 begin, uint32 end)
{
    for (uint32 r = begin; r < end; ++r)
        for (uint32 c = 0; c < kRowWork; ++c) data[(size_t)r * kRowWork + c] = data[(size_t)r * kRowWork + c] * 1.0001f + 1.0f;
}

void BM_PlainLoop(benchmark::State& state)
{
    std::vector<float> data((size_t)kRows * kRowWork, 1.0f);
    for (auto _ : state) {
        rowWork(data, 0, kRows);
        benchmark::DoNotOptimize(data.data());
    }
}

double secondsNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The same rows in a plain loop on this thread, the best of several runs.
double plainLoopSeconds(std::vector<float>& data)
{
    double best = 1e9;
    for (int k = 0; k < 20; ++k) {
        const double t0 = secondsNow();
        rowWork(data, 0, kRows);
        benchmark::DoNotOptimize(data.data());
        best = std::min(best, secondsNow() - t0);
    }
    return best;
}

void BM_Parallelize(benchmark::State& state)
{
    ZaffrelCtx opts;
    opts.threads = (int32)state.range(0);
    opts.slicesPerThread = (int32)state.range(1);
    Zaffrel z(opts);
    std::vector<float> data((size_t)kRows * kRowWork, 1.0f);
    const double plain = plainLoopSeconds(data);
    const double t0 = secondsNow();
    for (auto _ : state) {
        parallelize(z, "bench", kRows, [&](uint32 b, uint32 e) { rowWork(data, b, e); });
        benchmark::DoNotOptimize(data.data());
    }
    const double perJob = (secondsNow() - t0) / (double)std::max<int64_t>(1, state.iterations());
    state.counters["slices"] = (double)(opts.threads * opts.slicesPerThread);
    state.counters["ratio_to_plain_loop"] = perJob / plain;
}

// An empty job shows the fixed cost per slice: queueing, waking and waiting.
void BM_EmptyJobPerSlice(benchmark::State& state)
{
    ZaffrelCtx opts;
    opts.threads = (int32)state.range(0);
    Zaffrel z(opts);
    const uint32 slices = (uint32)opts.threads;
    for (auto _ : state) parallelize(z, "empty", slices, [](uint32, uint32) {});
    state.counters["per_slice_ns"] =
        benchmark::Counter((double)state.iterations() * slices, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Parallelize)->Args({1, 1})->Args({4, 1})->Args({8, 1})->Args({8, 4})->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EmptyJobPerSlice)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
