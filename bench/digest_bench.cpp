// The raw data's digest (MD5 over a 24-megapixel 16-bit mosaic, 48 MB) on one thread, against a
// copy of the same bytes: the digest is read once by the writer's tail, beside the tile encoding.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sdk/core/md5.h"

namespace {

constexpr size_t kBytes = (size_t)6000 * 4000 * 2;

const std::vector<uint8>& samples()
{
    static const std::vector<uint8> bytes = [] {
        std::vector<uint8> b(kBytes);
        uint32 x = 12345;
        for (uint8& v : b) {
            x = x * 1664525u + 1013904223u;
            v = (uint8)(x >> 24);
        }
        return b;
    }();
    return bytes;
}

void BM_Md5(benchmark::State& state)
{
    const std::vector<uint8>& in = samples();
    for (auto _ : state) {
        MD5 md5;
        md5.Update(in.data(), in.size());
        uint8 digest[16];
        md5.Final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
}

// The baseline: the same bytes copied once.
void BM_Memcpy(benchmark::State& state)
{
    const std::vector<uint8>& in = samples();
    std::vector<uint8> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)kBytes);
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
