// The noise measured from a 24-megapixel mosaic that states no NoiseProfile, as -deghost does once
// for each such frame on the main thread, against the default demosaic of the same mosaic (which
// every deghosted frame gets on all threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>

#include "analysis/deghost_noise.h"
#include "app/Zaffrel.h"
#include "imageops/bayer.h"

namespace {

// Patches of 40 pixels at two levels with Poisson-Gaussian-like noise.
AutoPtr<dng_image> noisyMosaic(Zaffrel& z)
{
    const uint32 h = 4000, w = 6000;
    AutoPtr<dng_image> mosaic(z.host->Make_dng_image(dng_rect(h, w), 1, ttShort));
    std::mt19937 gen(1);
    std::normal_distribution<double> unit(0.0, 1.0);
    dng_pixel_buffer& b = mosaic->Buffer();
    for (int32 r = 0; r < (int32)h; ++r)
        for (int32 c = 0; c < (int32)w; ++c) {
            const double level = 2000.0 + ((r / 40 + c / 40) % 2) * 30000.0;
            const double v = level + std::sqrt(20.0 + 2.0 * level) * unit(gen);
            *b.DirtyPixel_uint16(r, c) = (uint16)std::clamp(v, 0.0, 65535.0);
        }
    return mosaic;
}

ZaffrelCtx allThreads()
{
    ZaffrelCtx opts;
    opts.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
    return opts;
}

} // namespace

static void BM_MeasureNoise24MP(benchmark::State& state)
{
    Zaffrel z(allThreads());
    AutoPtr<dng_image> mosaic = noisyMosaic(z);
    for (auto _ : state) {
        dng_noise_profile p = masking::measureNoise(*mosaic, 1024, 2);
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_MeasureNoise24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_DemosaicBeside24MP(benchmark::State& state)
{
    Zaffrel z(allThreads());
    AutoPtr<dng_image> mosaic = noisyMosaic(z);
    AutoPtr<dng_image> out;
    for (auto _ : state) {
        bayer::demosaic(z, "bench", out, *mosaic, 7);
        benchmark::DoNotOptimize(out.Get());
    }
}
BENCHMARK(BM_DemosaicBeside24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
