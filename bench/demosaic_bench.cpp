// The demosaic methods on a 24-megapixel mosaic on all hardware threads: the default (method 7,
// bilinear, safe MHC and VNG in row bands), and bilinear (1), MHC (4) and the hybrid (5) alone.
#include <benchmark/benchmark.h>

#include <random>
#include <thread>

#include "app/Zaffrel.h"
#include "imageops/bayer.h"

static void demosaic24MP(benchmark::State& state, int method)
{
    ZaffrelCtx opts;
    opts.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
    Zaffrel z(opts);
    const uint32 h = 4000, w = 6000;
    AutoPtr<dng_image> mosaic(z.host->Make_dng_image(dng_rect(h, w), 1, ttShort));
    std::mt19937 gen(1);
    std::uniform_int_distribution<int> noise(0, 2000);
    dng_pixel_buffer& b = mosaic->Buffer();
    for (int32 r = 0; r < (int32)h; ++r)
        for (int32 c = 0; c < (int32)w; ++c)
            *b.DirtyPixel_uint16(r, c) = (uint16)(10000 + ((r / 40 + c / 40) % 2) * 30000 + noise(gen));
    AutoPtr<dng_image> out;
    for (auto _ : state) {
        bayer::demosaic(z, "bench", out, *mosaic, method);
        benchmark::DoNotOptimize(out.Get());
    }
    state.counters["MP/s"] = benchmark::Counter((double)h * w / 1e6 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
static void BM_DefaultDemosaic24MP(benchmark::State& state) { demosaic24MP(state, 7); }
BENCHMARK(BM_DefaultDemosaic24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_DemosaicMethod24MP(benchmark::State& state) { demosaic24MP(state, (int)state.range(0)); }
BENCHMARK(BM_DemosaicMethod24MP)->ArgName("method")->Arg(1)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
