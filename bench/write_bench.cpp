// Writing a 24-megapixel 16-bit CFA DNG with lossless JPEG tiles, on one thread and on all;
// with the raw data's digest computed first, or started beside the writing as a run does.
#include <benchmark/benchmark.h>

#include <thread>

#include "app/Zaffrel.h"
#include "sdk/dng.h"
#include "sdk/write/image_writer.h"

namespace {

// Each 2 × 2 position gets its own level (900 or 1800, plus 0 or 700), plus a (r + c) % 512 ramp
// and 0 to 127 of noise from the generator's bits 20 to 26. The largest value is 3138, far below
// the white level of 16383.
AutoPtr<dng_image> makeMosaic(uint32 h, uint32 w)
{
    AutoPtr<dng_image> img(new dng_simple_image(dng_rect(h, w), 1, ttShort));
    uint32 x = 12345;
    for (uint32 r = 0; r < h; ++r) {
        uint16* row = img->Buffer().DirtyPixel_uint16((int32)r, 0);
        for (uint32 c = 0; c < w; ++c) {
            x = x * 1664525u + 1013904223u;
            const uint32 base = ((r & 1) ? 1800 : 900) + ((c & 1) ? 700 : 0) + (r + c) % 512;
            row[c] = (uint16)(base + ((x >> 20) & 127));
        }
    }
    return img;
}

void BM_WriteCfaLosslessJpeg(benchmark::State& state)
{
    const uint32 h = 4000, w = 6000;
    ZaffrelCtx opts;
    opts.threads = (int32)state.range(0);
    const bool digestBeside = state.range(1) != 0;
    Zaffrel z(opts);
    dng_negative negative;
    negative.SetBayerRGGB();
    negative.SetWhiteLevel(16383);
    AutoPtr<dng_image> raw = makeMosaic(h, w);
    negative.SetRawImageToSave(raw, 512, 0);
    dng_image_writer writer;
    size_t bytes = 0;
    for (auto _ : state) {
        // Both ways of computing the digest sit inside the timed loop, so its cost counts either
        // way: computed first, or started beside the writing.
        if (digestBeside) negative.StartRawDataUniqueID(*z.host);
        else negative.RecomputeRawDataUniqueID(*z.host);
        // A fresh memory stream per iteration keeps earlier output from accumulating. The file
        // size is taken from the last iteration.
        dng_memory_stream stream;
        writer.WriteDNG(*z.host, stream, negative, negative.Metadata(), nullptr, DNGVersion(1, 7, 1, 0), false);
        bytes = stream.Data().size();
        benchmark::DoNotOptimize(bytes);
    }
    // Each iteration counts 24 MP, divided by the elapsed time.
    state.counters["MP/s"] =
        benchmark::Counter((double)h * w / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = (double)opts.threads;
    state.counters["file MB"] = (double)bytes / 1e6;
}

} // namespace

// ArgsProduct runs all four pairs: one thread or all threads, each with the digest computed first
// or beside the writing.
BENCHMARK(BM_WriteCfaLosslessJpeg)
    ->ArgNames({"threads", "digestBeside"})
    ->ArgsProduct({{1, (int64_t)std::max(1u, std::thread::hardware_concurrency())}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
