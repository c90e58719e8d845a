// Alignment of one 24-megapixel frame to the reference on all hardware threads: the frame's
// grey pyramid and the search (default method, mosaic output), seconds per frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <thread>

#include "analysis/alignment.h"
#include "app/Zaffrel.h"

namespace {

// Fills all three planes with the same value, a sum of three waves taken at (r - dv, c - dh), so
// the picture is the reference moved dv rows down and dh columns along; with dv = 7, dh = -12,
// frame pixel (7, 0) equals reference pixel (0, 12). The value stays within 30000 ± 18000, that is
// 12000 to 48000, so the uint16 cast never wraps.
AutoPtr<dng_image> texturedFrame(Zaffrel& z, uint32 h, uint32 w, int32 dv, int32 dh)
{
    AutoPtr<dng_image> img(z.host->Make_dng_image(dng_rect(h, w), 3, ttShort));
    dng_pixel_buffer& b = img->Buffer();
    for (int32 r = 0; r < (int32)h; ++r)
        for (int32 c = 0; c < (int32)w; ++c) {
            const double y = r - dv, x = c - dh;
            const double v = 30000.0 + 9000.0 * std::sin(y * 0.013) * std::cos(x * 0.011) +
                             6000.0 * std::sin(y * 0.07 + x * 0.05) + 3000.0 * std::cos(x * 0.21 - y * 0.17);
            uint16* p = b.DirtyPixel_uint16(r, c);
            p[0] = p[1] = p[2] = (uint16)v;
        }
    return img;
}

} // namespace

static void BM_AlignFrame24MP(benchmark::State& state)
{
    ZaffrelCtx opts;
    opts.threads = (int32)std::max(1u, std::thread::hardware_concurrency());
    opts.align = true;
    // Arg 1 turns on the rotation search and linear output together, and Arg 0 turns on neither.
    opts.alignRotation = state.range(0) != 0;
    opts.linearOutput = opts.alignRotation;
    Zaffrel z(opts);
    const uint32 h = 4000, w = 6000;
    AutoPtr<dng_image> ref = texturedFrame(z, h, w, 0, 0);
    AutoPtr<dng_image> frame = texturedFrame(z, h, w, 7, -12);
    alignment::TileLayout layout(z, h, w);
    std::unique_ptr<ImagePyramid> refPyramid, framePyramid;
    std::vector<uint16> medians;
    // The reference pyramid, its level count and the medians are built once, before the timed
    // loop, so only the per-frame work is measured.
    layout.referenceLevelCount =
        alignment::buildReferenceMTBPyramid(z, layout, refPyramid, "bench", *ref, dng_noise_profile(), nullptr, medians);
    for (auto _ : state) {
        // The frame's pyramid is rebuilt in every iteration, so its cost is part of each frame's
        // time.
        alignment::buildGrayPyramid(z, framePyramid, "bench", *frame, nullptr);
        // The angle starts at zero in every iteration, so no iteration inherits the previous
        // iteration's rotation.
        float angle = 0.0f;
        const dng_point_real64 r = alignment::computeAlignment(z, "bench", *refPyramid, medians, *framePyramid, 1.0f,
                                                               angle, dng_noise_profile());
        benchmark::DoNotOptimize(r);
    }
}
// Real time is used because the work runs on several threads, and the CPU time of the calling
// thread alone would understate it.
BENCHMARK(BM_AlignFrame24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
