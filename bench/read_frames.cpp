// The read of a merge on its own: loads and linearises the given DNG files one after another
// exactly as a run does (each next file preloaded while the current one is taken), and merges
// nothing. bench/peers sets a merge's time against it. Prints the wall time in seconds.
// Usage: read_frames [-threads N] file...
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"
#include "platform/memory.h"

int main(int argc, char** argv)
{
    // The heap set up as a run's.
    platform::keepFreedHeapMemory();
    ZaffrelCtx opts;
    opts.threads = (int32)std::max(1u, std::thread::hardware_concurrency() / 2);
    int i = 1;
    if (i + 1 < argc && std::strcmp(argv[i], "-threads") == 0) {
        opts.threads = std::max(1, std::atoi(argv[i + 1]));
        i += 2;
    }
    for (; i < argc; ++i) {
        opts.inputPaths.emplace_back(argv[i]);
        opts.inputNames.emplace_back(argv[i]);
    }
    if (opts.inputPaths.empty()) {
        std::fprintf(stderr, "usage: read_frames [-threads N] file...\n");
        return 2;
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        Zaffrel z(opts);
        z.io->preloadDNG(0);
        for (uint32 k = 0; k < (uint32)z.inputPaths.size(); ++k) {
            AutoPtr<dng_negative> negative;
            z.io->getNegative((int32)k, negative, false);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::fprintf(stderr, "read %zu files in %.3f s\n", z.inputPaths.size(), s);
    } catch (const dng_exception& e) {
        std::fprintf(stderr, "read_frames: error %d\n", (int)e.ErrorCode());
        return 1;
    }
    return 0;
}
