/*
 * Runs the DNG layer's area tasks on the owner's thread pools and adjusts its JPEG XL encode
 * settings. PerformAreaTask cuts the area into row-major tiles, and the thread count comes from
 * owner->threads. If the calling thread is itself a pool worker, every tile runs inline on that
 * thread. Otherwise the tiles are spread over the chosen pool and the call waits on that pool.
 * Start and Finish bracket every run, and Finish is still called when a tile throws.
 */
#include "app/MultiThreadedHost.h"

#include <algorithm>

#include "app/ThreadPool.h"
#include "app/Zaffrel.h"
#include "app/run_context.h"

MultiThreadedHost::MultiThreadedHost(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer, Zaffrel* o)
    : dng_host(allocator, sniffer), owner(o)
{
}

MultiThreadedHost::~MultiThreadedHost() = default;

uint32 MultiThreadedHost::AreaTaskThreadCount() { return (uint32)owner->threads; }

void MultiThreadedHost::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress)
{
    const uint32 threads = (uint32)owner->threads;
    // Between 1 and the smaller of the task's limit and the pool size: MaxThreads 4 with 8 threads
    // gives 4.
    const uint32 count = std::max<uint32>(1, std::min(task.MaxThreads(), threads));
    const dng_point tile = task.FindTileSize(area);
    const uint32 height = area.H();
    const uint32 width = area.W();
    // A tile side below 1 is raised to 1, so the divisions below never divide by zero.
    const uint32 tv = (uint32)std::max<int32>(1, tile.v);
    const uint32 th = (uint32)std::max<int32>(1, tile.h);
    // Rounds up: a height of 1000 with 256-row tiles gives 4 rows, and the last one is clipped to
    // 232 rows.
    const uint32 tileRows = height ? (height + tv - 1) / tv : 0;
    const uint32 tileCols = width ? (width + th - 1) / th : 0;
    const uint64 tiles = (uint64)tileRows * tileCols;

    // Maps a linear index to a tile in row-major order: with 3 columns, k = 7 is row 2, column 1.
    auto tileRect = [&](uint64 k) {
        const uint32 r = (uint32)(k / tileCols);
        const uint32 c = (uint32)(k % tileCols);
        const int32 top = SafeInt32Add(area.t, (int32)(r * tv), "Overflow in dng_rect constructor");
        const int32 left = SafeInt32Add(area.l, (int32)(c * th), "Overflow in dng_rect constructor");
        // Edge tiles are clipped to the area's bottom and right edges.
        const int32 bottom = (int32)std::min<int64>((int64)top + tv, area.b);
        const int32 right = (int32)std::min<int64>((int64)left + th, area.r);
        return dng_rect(top, left, bottom, right);
    };

    // A worker of the pool the task would use cannot queue onto that pool and wait on it:
    // run the whole task here. The same holds for the workers of the I/O and flat-field pools,
    // which would otherwise wait on the main pool beside the main thread. Only the preload
    // thread hands its tasks to another pool (the I/O pool).
    ThreadPool& pool = poolForCallingThread(*owner);
    ThreadPool* here = ThreadPool::current();
    if (here == &pool || (here != nullptr && !isPreloadThread())) {
        task.Start(1, area, tile, Allocator(), Sniffer());
        for (uint64 k = 0; k < tiles; ++k) task.ProcessOnThread(0, tileRect(k), tile, Sniffer(), progress);
        task.Finish(1);
        return;
    }

    task.Start(count, area, tile, Allocator(), Sniffer());
    // With fewer slices than threads, slice j takes tiles j, j+count, j+2·count and so on under
    // the fixed thread index j. Otherwise each tile is its own job and runs under the index of the
    // worker that picks it up.
    if (count < threads) {
        for (uint32 j = 0; j < count; ++j) {
            // Capturing locals by reference holds only because waitAll below blocks until every
            // job has finished.
            pool.enqueue([&, j](int32) {
                for (uint64 k = j; k < tiles; k += count)
                    task.ProcessOnThread(j, tileRect(k), tile, Sniffer(), progress);
            });
        }
    } else {
        for (uint64 k = 0; k < tiles; ++k) {
            const dng_rect rect = tileRect(k);
            pool.enqueue([&, rect](int32 worker) { task.ProcessOnThread((uint32)worker, rect, tile, Sniffer(), progress); });
        }
    }
    // waitAll rethrows the first exception a tile threw. Finish still runs before it propagates,
    // so the task's per-run state is released.
    try {
        pool.waitAll(task.Name());
    } catch (...) {
        task.Finish(count);
        throw;
    }
    task.Finish(count);
}

dng_jxl_encode_settings MultiThreadedHost::JxlSettingsFor(uint32 useCase, const dng_image& image,
                                                          const dng_negative* negative)
{
    dng_jxl_encode_settings s = dng_host::JxlSettingsFor(useCase, image, negative);
    // For the raw image, configured settings override the defaults, with effort clamped to 1–9 (0
    // becomes 1, 12 becomes 9). Both raw use cases turn off the parallel runner.
    if (useCase == kJxlUseRawImage) {
        if (const dng_jxl_encode_settings* configured = JxlEncodeSettings()) {
            s.distance = configured->distance;
            const uint32 effort = configured->effort;
            s.effort = effort == 0 ? 1u : (effort > 9 ? 9u : effort);
            s.lossless = configured->lossless;
        }
        s.noParallelRunner = true;
    } else if (useCase == kJxlUseRawOther) {
        s.noParallelRunner = true;
    }
    return s;
}
