// Whole-image bicubic resampling, in megapixels of output per second.
#include <benchmark/benchmark.h>

#include "app/Zaffrel.h"
#include "sdk/render/resample.h"

namespace {

// The thread count is the benchmark argument. The source holds one constant value, 0.25 for float
// and 20000 otherwise, and a dstType of 0 makes the destination the same type as the source.
void resample(benchmark::State& state, uint32 type, uint32 srcW, uint32 srcH, uint32 dstW, uint32 dstH,
              uint32 dstType = 0)
{
    ZaffrelCtx opts;
    opts.threads = (int32)state.range(0);
    Zaffrel z(opts);
    AutoPtr<dng_image> src(z.host->Make_dng_image(dng_rect(srcH, srcW), 3, type));
    if (type == ttFloat) src->SetConstant_real32(0.25f);
    else src->SetConstant(20000);
    AutoPtr<dng_image> dst(z.host->Make_dng_image(dng_rect(dstH, dstW), 3, dstType ? dstType : type));
    for (auto _ : state) {
        // Each iteration resamples the whole source into the same destination image. ClobberMemory
        // keeps the writes from being treated as dead.
        ResampleImage(*z.host, *src, *dst);
        benchmark::ClobberMemory();
    }
    // The counter uses output pixels, not source pixels; for example, 1500 × 1000 counts 1.5 MP
    // per iteration.
    state.counters["MP/s"] =
        benchmark::Counter((double)dstW * dstH * 1e-6 * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Resample16_Half(benchmark::State& s) { resample(s, ttShort, 3000, 2000, 1500, 1000); }
void BM_Resample16_Double(benchmark::State& s) { resample(s, ttShort, 1500, 1000, 3000, 2000); }
// 2000 / 3 ≈ 666.7, so the height is rounded to 667.
void BM_ResampleFloat_Third(benchmark::State& s) { resample(s, ttFloat, 3000, 2000, 1000, 667); }
void BM_Resample16_Preview(benchmark::State& s) { resample(s, ttShort, 3000, 2000, 1440, 960); }
// The previews' own: a 24-megapixel merge's half-size image to float, as the render asks.
void BM_Resample16_PreviewToFloat(benchmark::State& s) { resample(s, ttShort, 3000, 2000, 1440, 960, ttFloat); }
// 2000 × 256 / 3000 ≈ 170.7, so a height of 171 keeps the 3:2 aspect ratio.
void BM_Resample16_ThumbnailToFloat(benchmark::State& s) { resample(s, ttShort, 3000, 2000, 256, 171, ttFloat); }

} // namespace

// The arguments are thread counts, 1 and 4.
BENCHMARK(BM_Resample16_Half)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample16_Double)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleFloat_Third)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample16_Preview)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample16_PreviewToFloat)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Resample16_ThumbnailToFloat)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
