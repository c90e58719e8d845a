// Accumulating a 24-megapixel 16-bit mosaic frame (scale, black level, 16-bit mask, offset) into
// a float accumulator, against memcpy of the same number of bytes in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <thread>
#include <vector>

#include "app/Zaffrel.h"
#include "stacking/accumulation.h"

namespace {

constexpr uint32 kRows = 4000, kCols = 6000;
// Per sample: source 2 bytes, mask 2 bytes, accumulator read 4 and written 4.
constexpr double kBytesPerSample = 12.0;

Zaffrel& context()
{
    static Zaffrel* z = [] {
        ZaffrelCtx o;
        o.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
        return new Zaffrel(o);
    }();
    return *z;
}

void BM_AddScaledMosaic(benchmark::State& state)
{
    Zaffrel& z = context();
    AutoPtr<dng_image> acc(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttFloat));
    AutoPtr<dng_image> src(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
    AutoPtr<dng_image> mask(z.host->Make_dng_image(dng_rect(kRows, kCols), 1, ttShort));
    acc->SetConstant_real32(0.0f);
    src->SetConstant(20000);
    mask->SetConstant(50000);
    for (auto _ : state) {
        accumulation::addScaled(z, *acc, *src, 1.25f, mask.Get(), dng_point(2, -2), 512);
        benchmark::ClobberMemory();
    }
    const double bytes = kBytesPerSample * kRows * kCols;
    state.counters["GB/s"] = benchmark::Counter(bytes * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = z.threads;
}

// memcpy moving the same traffic: half the bytes read, half written, on all threads.
void BM_MemcpySameBytes(benchmark::State& state)
{
    Zaffrel& z = context();
    const size_t half = (size_t)(kBytesPerSample * kRows * kCols / 2);
    std::vector<char> a(half, 1), b(half, 2);
    const size_t slices = (size_t)z.threads;
    for (auto _ : state) {
        std::vector<std::thread> t;
        for (size_t i = 0; i < slices; ++i) {
            const size_t from = half * i / slices, to = half * (i + 1) / slices;
            t.emplace_back([&, from, to] { std::memcpy(b.data() + from, a.data() + from, to - from); });
        }
        for (auto& th : t) th.join();
        benchmark::ClobberMemory();
    }
    state.counters["GB/s"] = benchmark::Counter(2.0 * half * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_AddScaledMosaic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the ratio of the two rates after the runs.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            auto it = r.counters.find("GB/s");
            if (it == r.counters.end()) continue;
            if (r.benchmark_name().find("AddScaled") != std::string::npos) add = it->second.value;
            else copy = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        if (add > 0 && copy > 0) std::printf("accumulation / memcpy: %.2f\n", add / copy);
    }
    double add = 0, copy = 0;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
