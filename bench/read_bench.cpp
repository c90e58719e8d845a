// Decoding speed of a 24-megapixel lossless-JPEG DNG (256 x 256 tiles), on one thread and on
// all, against LibRaw's unprocessed_raw on the same file in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Zaffrel.h"
#include "app/ZaffrelCtx.h"
#include "sdk/codec/codecs.h"
#include "sdk/dng/info.h"
#include "sdk/dng/negative.h"
#include "sdk/io/stream.h"
#include "tests/support/mini_tiff.h"

namespace fs = std::filesystem;

namespace {

// Unlike the frame in the codec benchmark, every tile here is generated and coded at the full 256
// × 256, edge tiles included, giving 24 × 16 = 384 tile streams.
constexpr uint32 kWidth = 6000, kHeight = 4000, kTile = 256;

// A 12-bit Bayer scene: smooth gradients per colour with pseudo-random noise.
fs::path makeFile()
{
    // The path is cached in a static: the first call writes the file, and later calls return it at
    // once. main deletes the file at the end.
    static fs::path path;
    if (!path.empty()) return path;
    path = fs::temp_directory_path() / "zaffrel_read_bench_24mp.dng";
    mini::IFD d;
    // The tags are written by their TIFF/DNG numbers. Width and height come from kWidth and
    // kHeight, and 12 bits per sample matches the samples the tiles are coded with.
    d.longs(254, {0}).longs(256, {kWidth}).longs(257, {kHeight}).shorts(258, {12}).shorts(259, {7});
    d.shorts(262, {32803}).shorts(277, {1}).shorts(284, {1});
    d.bytes(50706, {1, 4, 0, 0}, 1).ascii(50708, "Bench Camera");
    // The white level of 4095 is the 12-bit maximum that the samples are clamped to below.
    d.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, 1).longs(50717, {4095}).longs(50714, {256});
    d.tiles = true;
    d.longs(322, {kTile}).longs(323, {kTile});
    // A linear congruential generator supplies the noise: x >> 27 keeps the top 5 bits, which adds
    // 0 to 31 to each sample.
    uint32 x = 12345;
    std::vector<uint16> t((size_t)kTile * kTile);
    for (uint32 ty = 0; ty < kHeight; ty += kTile)
        for (uint32 tx = 0; tx < kWidth; tx += kTile) {
            for (uint32 r = 0; r < kTile; ++r)
                for (uint32 c = 0; c < kTile; ++c) {
                    x = x * 1664525u + 1013904223u;
                    const uint32 gy = ty + r, gx = tx + c;
                    // The divisor 1 + (gy & 1) + (gx & 1) gives each 2 × 2 position its own
                    // gradient scale. For example, gx = 1, gy = 0 gives 300 + 3 / 2 = 301.
                    const uint32 base = 300 + ((gx * 3 + gy * 2) % 3000) / (1 + (gy & 1) + (gx & 1));
                    t[r * kTile + c] = (uint16)std::min<uint32>(4095, base + (x >> 27));
                }
            // Each tile is coded as 128 pairs of two 12-bit components per row, with a stride of
            // 256.
            d.blobs.push_back(codec::EncodeLosslessJPEG(t.data(), kTile / 2, kTile, 2, 12, (int32)kTile));
        }
    const auto bytes = mini::write(d, false);
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return path;
}

// The full read path runs: the TIFF structure is parsed and checked, the negative is built, and
// the stage-1 raw image is read, which is where the tiles get decoded. An invalid file throws,
// which ends the benchmark.
void decode(dng_host& host, const fs::path& p)
{
    dng_file_stream s(p.c_str());
    dng_info info;
    info.Parse(host, s);
    info.PostParse(host);
    if (!info.IsValidDNG()) ThrowReadFile(info.InvalidReason().c_str());
    dng_negative n;
    n.Parse(host, s, info);
    n.PostParse(host, s, info);
    n.ReadStage1Image(host, s, info);
    benchmark::DoNotOptimize(n.Stage1Image());
}

// timeLibRaw sets this value before any benchmark runs. It stays 0 when the tool is absent or a
// run fails, and in that case no xLibRaw counter is reported.
double gLibRawSeconds = 0.0;

void runDecode(benchmark::State& state, int32 threads)
{
    const fs::path p = makeFile();
    ZaffrelCtx opts;
    opts.threads = threads;
    Zaffrel z(opts);
    for (auto _ : state) decode(*z.host, p);
    const double mp = kWidth * (double)kHeight / 1e6;
    state.counters["MP/s"] = benchmark::Counter(mp * state.iterations(), benchmark::Counter::kIsRate);
    if (gLibRawSeconds > 0)
        state.counters["xLibRaw"] = benchmark::Counter(gLibRawSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_DecodeLJpeg24MP_1Thread(benchmark::State& state) { runDecode(state, 1); }
void BM_DecodeLJpeg24MP_AllThreads(benchmark::State& state)
{
    runDecode(state, (int32)std::max(1u, std::thread::hardware_concurrency()));
}

// LibRaw's unprocessed_raw decodes the same file (and writes its TIFF): the best of three runs.
void timeLibRaw()
{
    // `command -v` exits with 0 only when the tool is found on PATH.
    if (std::system("command -v unprocessed_raw >/dev/null 2>&1") != 0) {
        std::printf("unprocessed_raw not installed: no LibRaw ratio\n");
        return;
    }
    const fs::path p = makeFile();
    const fs::path copy = fs::temp_directory_path() / "zaffrel_read_bench_libraw.dng";
    // The tool runs on a copy, and afterwards the copy and the .pgm written next to it are
    // deleted.
    fs::copy_file(p, copy, fs::copy_options::overwrite_existing);
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        // The path is single-quoted for the shell. Any failed run returns before gLibRawSeconds is
        // set.
        if (std::system(("unprocessed_raw '" + copy.string() + "' >/dev/null 2>&1").c_str()) != 0) return;
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    gLibRawSeconds = best;
    fs::remove(copy);
    fs::remove(copy.string() + ".pgm");
    std::printf("LibRaw unprocessed_raw: %.3f s, %.1f MP/s (xLibRaw below: LibRaw time / our time)\n", best,
                kWidth * (double)kHeight / 1e6 / best);
}

} // namespace

BENCHMARK(BM_DecodeLJpeg24MP_1Thread)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecodeLJpeg24MP_AllThreads)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // This runs before the benchmarks, so gLibRawSeconds is already set when runDecode reads it.
    timeLibRaw();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // makeFile returns the cached path here, so this deletes the file that the benchmarks read.
    fs::remove(makeFile());
    return 0;
}
