#pragma once
// A host that runs an area task's tiles on threads of its own, dealt out in turn: the DNG
// layer's tests check with it that a result does not depend on how many threads share a task.
#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/host/host.h"

namespace testsupport {

class ThreadedHost : public dng_host {
public:
    explicit ThreadedHost(uint32 threads) : fThreads(std::max<uint32>(1, threads)) {}

    uint32 AreaTaskThreadCount() override { return fThreads; }

    void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) override
    {
        const uint32 count = std::max<uint32>(1, std::min(task.MaxThreads(), fThreads));
        const dng_point tile = task.FindTileSize(area);
        std::vector<dng_rect> tiles;
        for (int32 t = area.t; t < area.b; t += tile.v)
            for (int32 l = area.l; l < area.r; l += tile.h)
                tiles.emplace_back(t, l, std::min(t + tile.v, area.b), std::min(l + tile.h, area.r));
        task.Start(count, area, tile, Allocator(), Sniffer());
        std::exception_ptr firstError;
        std::mutex lock;
        std::vector<std::thread> workers;
        for (uint32 j = 0; j < count; ++j)
            workers.emplace_back([&, j] {
                try {
                    for (size_t k = j; k < tiles.size(); k += count)
                        task.ProcessOnThread(j, tiles[k], tile, Sniffer(), progress);
                } catch (...) {
                    std::lock_guard<std::mutex> guard(lock);
                    if (!firstError) firstError = std::current_exception();
                }
            });
        for (std::thread& w : workers) w.join();
        if (firstError) std::rethrow_exception(firstError);
        task.Finish(count);
    }

private:
    uint32 fThreads;
};

} // namespace testsupport
