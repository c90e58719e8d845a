/*
 * Tests the worker pool, the slicing of row ranges by parallelize, and the host's area tasks and
 * JPEG XL settings. ThreadPool runs enqueued tasks on its workers, waitAll blocks until they have
 * run and rethrows the first task exception, and stop drops queued tasks. parallelize cuts a count
 * into slices from the run's thread count and slicesPerThread, and like the pool rethrows the
 * first failure after all slices ran. PerformAreaTask is checked through a recording task for full
 * coverage, worker indices and running from pool threads without deadlock; the last test compares
 * a shrink on one and eight threads byte for byte.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "app/MultiThreadedHost.h"
#include "app/ThreadPool.h"
#include "app/parallelize.h"
#include "imageops/shrink.h"
#include "io/ZaffrelIO.h"
#include "support/dng_errors.h"
#include "support/synthetic_images.h"

using testimg::makeRun;

namespace {

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder)
{
    ThreadPool pool;
    // One worker, so tasks run one at a time in enqueue order and the unguarded push_back needs no
    // lock.
    pool.start(1, false);
    std::vector<int> order;
    for (int i = 0; i < 50; ++i) pool.enqueue([&order, i](int32 worker) {
        EXPECT_EQ(worker, 0);
        order.push_back(i);
    });
    pool.waitAll(nullptr);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(ThreadPool, FirstExceptionIsHandedBackAfterAllTasksRan)
{
    ThreadPool pool;
    pool.start(1, false);
    std::vector<int> ran;
    for (int i = 0; i < 6; ++i)
        pool.enqueue([&ran, i](int32) {
            ran.push_back(i);
            // Both throws happen; waitAll must still run the remaining tasks and report only the
            // first.
            if (i == 2) throw std::runtime_error("first");
            if (i == 4) throw std::runtime_error("second");
        });
    try {
        pool.waitAll(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "first");
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The later exception was dropped: the next wait is clean.
    pool.enqueue([](int32) {});
    EXPECT_NO_THROW(pool.waitAll(nullptr));

    // A DNG SDK exception comes back with its error code intact.
    pool.enqueue([](int32) { throw dng_exception(dng_error_bad_format); });
    EXPECT_EQ(testsupport::errorCodeOf([&] { pool.waitAll(nullptr); }), dng_error_bad_format);
}

TEST(ThreadPool, StopNeverRunsQueuedTasks)
{
    ThreadPool pool;
    pool.start(1, false);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::promise<void> started;
    std::atomic<int> ran{0};
    // The first task signals that it has started, then holds the only worker until the gate opens,
    // so the second task is still queued when the stop begins.
    pool.enqueue([gate, &ran, &started](int32) {
        started.set_value();
        gate.wait();
        ++ran;
    });
    pool.enqueue([&ran](int32) { ran += 100; });
    started.get_future().wait();
    // stop may wait for the running task, so it runs on its own thread while this one watches for
    // the stop and then opens the gate.
    std::thread stopper([&] { pool.stop(); });
    // The stop takes hold while the first task still blocks its only worker (the deadline only
    // guards against a stop that never comes).
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pool.isStopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(pool.isStopping());
    release.set_value();
    stopper.join();
    // Only the running task finished: the queued task that adds 100 was dropped.
    EXPECT_EQ(ran.load(), 1);
    pool.enqueue([&ran](int32) { ran += 1000; });
    // After the stop, an enqueued task does not run.
    EXPECT_EQ(ran.load(), 1);
}

using Ranges = std::vector<std::pair<uint32, uint32>>;

// Collects the begin and end of each slice parallelize hands out; the mutex guards the vector
// shared by workers, and sorting removes the effect of slices finishing in any order.
Ranges slicesOf(uint32 count, int32 threads, int32 slicesPerThread)
{
    auto z = makeRun(threads, [&](ZaffrelCtx& o) { o.slicesPerThread = slicesPerThread; });
    std::mutex m;
    Ranges got;
    parallelize(*z, "slices", count, [&](uint32 b, uint32 e) {
        std::lock_guard<std::mutex> g(m);
        got.emplace_back(b, e);
    });
    std::sort(got.begin(), got.end());
    return got;
}

TEST(Parallelize, SliceArithmetic)
{
    struct {
        uint32 count;
        int32 threads, perThread;
        Ranges want;
    } cases[] = {
        {10, 4, 1, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {10, 2, 2, {{0, 3}, {3, 6}, {6, 9}, {9, 10}}},
        {9, 4, 1, {{0, 3}, {3, 6}, {6, 9}}},
        {5, 8, 1, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}},
        {7, 1, 1, {{0, 7}}},
        {12, 2, 3, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}}},
        {0, 4, 1, {}},
    };
    // The cases show threads times slicesPerThread slices of ceil(count / slices) rows, with the
    // last one shorter: 10 rows on 4 x 1 give slices of 3 ending with 9..10. When the rows run out
    // early, no empty slice follows: 9 rows on 4 give three slices of 3, 5 rows on 8 give five
    // one-row slices, and 0 rows give none.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " rows, " << c.threads << "x" << c.perThread);
        EXPECT_EQ(slicesOf(c.count, c.threads, c.perThread), c.want);
    }
}

TEST(Parallelize, EmptyJobStillPrintsItsTimingLine)
{
    auto z = makeRun(4, [](ZaffrelCtx& o) { o.timing = true; });
    int calls = 0;
    testing::internal::CaptureStdout();
    // The body is never called for zero rows, yet with timing on the label line is still printed,
    // with 0 slices and 0 threads.
    parallelize(*z, "label", 0, [&](uint32, uint32) { ++calls; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Finished 0 slices on 0 threads in 0ms: label\n");
    EXPECT_EQ(calls, 0);
}

TEST(Parallelize, WorkerIndicesStayBelowTheThreadCount)
{
    auto z = makeRun(4, [](ZaffrelCtx& o) { o.slicesPerThread = 8; });
    std::mutex m;
    std::vector<int32> seen;
    std::atomic<uint32> rows{0};
    // This form of the body also receives the worker index.
    parallelize(*z, "workers", 1000, [&](int32 w, uint32 b, uint32 e) {
        rows += e - b;
        std::lock_guard<std::mutex> g(m);
        seen.push_back(w);
    });
    EXPECT_EQ(rows.load(), 1000u);
    // 4 threads x 8 slices per thread over 1000 rows gives 32 slices, and their rows add up to all
    // 1000.
    EXPECT_EQ(seen.size(), 32u);
    for (int32 w : seen) {
        EXPECT_GE(w, 0);
        EXPECT_LT(w, 4);
    }
}

TEST(Parallelize, FirstFailingSliceIsRethrownAfterTheOthersRan)
{
    // One thread with 4 slices of 8 rows gives slices starting at 0, 2, 4 and 6, run in order on
    // the single worker.
    auto z = makeRun(1, [](ZaffrelCtx& o) { o.slicesPerThread = 4; });
    std::vector<uint32> ran;
    EXPECT_EQ(testsupport::errorCodeOf([&] {
                  parallelize(*z, "fail", 8, [&](uint32 b, uint32) {
                      ran.push_back(b);
                      if (b == 2) throw dng_exception(dng_error_read_file);
                      if (b == 4) throw dng_exception(dng_error_memory);
                  });
              }),
              dng_error_read_file);
    // Slices after the first failure still ran, and the later memory error was dropped in favour
    // of the read error.
    EXPECT_EQ(ran, (std::vector<uint32>{0, 2, 4, 6}));
}

// Records what the host does with an area task.
class RecordingTask : public dng_area_task {
public:
    // By default the host may choose any thread count and cuts 16 x 16 tiles.
    explicit RecordingTask(uint32 maxThreads = 0xFFFFFFFFu, dng_point tile = dng_point(16, 16))
        : dng_area_task("recording")
    {
        fMaxThreads = maxThreads;
        fMaxTileSize = tile;
    }
    // Records the thread count and the area, and sizes one hit counter per pixel of the area;
    // Process indexes these counters relative to the area's top-left corner.
    void Start(uint32 n, const dng_rect& a, const dng_point&, dng_memory_allocator*, dng_abort_sniffer*) override
    {
        ++starts;
        startCount = n;
        area = a;
        hits.assign((size_t)a.H() * a.W(), 0);
    }
    void Finish(uint32 n) override
    {
        ++finishes;
        finishCount = n;
    }
    void Process(uint32 thread, const dng_rect& tile, dng_abort_sniffer*) override
    {
        // Tiles can run on several workers at once, so the lock guards both vectors.
        std::lock_guard<std::mutex> g(m);
        threads.push_back(thread);
        for (int32 r = tile.t; r < tile.b; ++r)
            for (int32 c = tile.l; c < tile.r; ++c) ++hits[(size_t)(r - area.t) * area.W() + (c - area.l)];
    }
    // Every pixel of the area processed exactly once, with thread indices below the Start count.
    void expectComplete() const
    {
        EXPECT_EQ(starts, 1);
        EXPECT_EQ(finishes, 1);
        EXPECT_EQ(finishCount, startCount);
        EXPECT_TRUE(std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; }));
        for (uint32 t : threads) EXPECT_LT(t, startCount);
    }

    std::mutex m;
    int starts = 0, finishes = 0;
    uint32 startCount = 0, finishCount = 0;
    dng_rect area;
    std::vector<int> hits;
    std::vector<uint32> threads;
};

TEST(AreaTask, EmptyAreaStartsAndFinishesWithoutTiles)
{
    auto z = makeRun(4);
    RecordingTask task;
    // Top equals bottom, so the area has zero rows and no tile reaches Process, yet Start and
    // Finish each run once.
    z->host->PerformAreaTask(task, dng_rect(5, 5, 5, 20), nullptr);
    EXPECT_EQ(task.starts, 1);
    EXPECT_EQ(task.finishes, 1);
    EXPECT_TRUE(task.threads.empty());
}

TEST(AreaTask, CoversTheAreaOnAnyThreadCount)
{
    struct {
        uint32 maxThreads;
        uint32 wantStart;
    } cases[] = {{0xFFFFFFFFu, 8}, {3, 3}, {1, 1}};
    auto z = makeRun(8);
    // An unlimited task starts with the run's 8 threads, while a limit of 3 or 1 caps the count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxThreads);
        RecordingTask task(c.maxThreads);
        // Rows -7..93 and columns 3..53 make a 100 x 50 area, so 16-pixel tiles give ceil(100/16)
        // = 7 by ceil(50/16) = 4, 28 tiles whatever the thread count; the negative top tests an
        // area that does not start at zero.
        z->host->PerformAreaTask(task, dng_rect(-7, 3, 93, 53), nullptr);
        task.expectComplete();
        EXPECT_EQ(task.startCount, c.wantStart);
        EXPECT_EQ(task.threads.size(), 7u * 4u);
        // With a single thread, every tile goes to worker 0.
        if (c.maxThreads == 1) {
            EXPECT_TRUE(std::all_of(task.threads.begin(), task.threads.end(), [](uint32 t) { return t == 0; }));
        }
    }
}

TEST(AreaTask, StartedOnAPoolWorkerRunsWithoutDeadlock)
{
    auto z = makeRun(2);
    const dng_rect area(0, 0, 40, 40);
    {
        RecordingTask task;
        // Called from inside a pool worker, the task starts with one thread and completes instead
        // of waiting on the pool it runs on.
        parallelize(*z, "outer", 1, [&](uint32, uint32) { z->host->PerformAreaTask(task, area, nullptr); });
        task.expectComplete();
        EXPECT_EQ(task.startCount, 1u);
    }
    {
        RecordingTask task;
        // The same holds for a task started on an I/O pool worker.
        z->io->ioPool.enqueue([&](int32) { z->host->PerformAreaTask(task, area, nullptr); });
        z->io->ioPool.waitAll(nullptr);
        task.expectComplete();
        EXPECT_EQ(task.startCount, 1u);
    }
    {
        // The preload thread hands its tiles to the I/O pool.
        RecordingTask task;
        z->io->preloadPool.enqueue([&](int32) {
            // Once this thread is marked as the preload thread, the task starts with 2 threads.
            markPreloadThread();
            z->host->PerformAreaTask(task, area, nullptr);
        });
        z->io->preloadPool.waitAll(nullptr);
        task.expectComplete();
        EXPECT_EQ(task.startCount, 2u);
    }
}

TEST(Host, JxlSettingsForTheRawImage)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = testimg::makeImage(*z, 4, 4, 1, ttShort);
    struct {
        uint32 effort, want;
    } cases[] = {{10, 9}, {0, 1}, {5, 5}, {9, 9}, {1, 1}};
    // In these cases effort is clamped into 1..9 (10 gives 9, 0 gives 1, the others pass
    // unchanged), distance passes through, and the raw image gets noParallelRunner set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effort);
        dng_jxl_encode_settings configured;
        configured.effort = c.effort;
        configured.distance = 0.25f;
        z->host->SetJxlEncodeSettings(&configured);
        const dng_jxl_encode_settings s = z->host->JxlSettingsFor(kJxlUseRawImage, *img, nullptr);
        EXPECT_EQ(s.effort, c.want);
        EXPECT_EQ(s.distance, 0.25f);
        EXPECT_TRUE(s.noParallelRunner);
    }
    // Other raw data also gets noParallelRunner set.
    EXPECT_TRUE(z->host->JxlSettingsFor(kJxlUseRawOther, *img, nullptr).noParallelRunner);
}

TEST(Parallelize, OneAndEightThreadsGiveTheSameResult)
{
    AutoPtr<dng_image> results[2];
    const int32 threadCounts[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        auto z = makeRun(threadCounts[i], [](ZaffrelCtx& o) { o.slicesPerThread = 3; });
        AutoPtr<dng_image> src = testimg::makeImage(*z, 61, 47, 3, ttFloat);
        // A linear congruential generator with a fixed seed fills both runs' images with the same
        // values: the top 24 bits divided by 2^24, so each value lies in [0, 1).
        uint32 seed = 12345;
        for (uint32 r = 0; r < 61; ++r)
            for (uint32 c = 0; c < 47; ++c)
                for (uint32 p = 0; p < 3; ++p) {
                    seed = seed * 1664525u + 1013904223u;
                    testimg::at<float>(*src, r, c, p) = (float)(seed >> 8) / (float)(1u << 24);
                }
        // The same call on 1 and 8 threads with 3 slices per thread splits the 61 rows
        // differently, so any dependence on slice borders shows in the bytes.
        image::shrinkImage(*z, results[i], *src, 3, 0);
    }
    ASSERT_TRUE(results[0].Get() && results[1].Get());
    const dng_pixel_buffer& a = results[0]->Buffer();
    const dng_pixel_buffer& b = results[1]->Buffer();
    ASSERT_EQ(a.fArea, b.fArea);
    // memcmp compares every float bit for bit, so even a rounding difference from another
    // summation order fails the test.
    EXPECT_EQ(std::memcmp(a.fData, b.fData, (size_t)a.fArea.H() * a.fArea.W() * 3 * sizeof(float)), 0);
}

} // namespace
