/*
 * Provides a fixed set of worker threads that take jobs from one queue guarded by a single mutex.
 * enqueue pushes a job and wakes one worker. Each worker runs its job, keeps the first exception
 * and signals allDone when the running count reaches zero. waitAll blocks until a batch drains,
 * then prints optional timing and rethrows that first error. Thread-local state tells callers
 * which pool, if any, they are running on.
 */
#include "app/ThreadPool.h"

#include <chrono>
#include <cstdio>

namespace {
thread_local bool tlsIsPreloadThread = false;
// Set only inside workerLoop, so it stays null on threads that belong to no pool.
thread_local ThreadPool* tlsCurrentPool = nullptr;
} // namespace

bool isPreloadThread() { return tlsIsPreloadThread; }
void markPreloadThread() { tlsIsPreloadThread = true; }
ThreadPool* ThreadPool::current() { return tlsCurrentPool; }

int64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

ThreadPool::~ThreadPool()
{
    stop();
    firstError = nullptr;
    queue.clear();
}

void ThreadPool::start(int32 n, bool withTiming)
{
    {
        std::lock_guard<std::mutex> g(lock);
        timing = withTiming;
    }
    // Each worker's index is passed to every job it runs.
    for (int32 i = 0; i < n; ++i) workers.emplace_back([this, i] { workerLoop(i); });
}

void ThreadPool::enqueue(Task task)
{
    {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(task));
        // The clock starts at the first job after a wait, so the printed time covers the whole
        // batch.
        if (slicesSinceWait == 0) startTimeNs = monotonicNs();
        ++slicesSinceWait;
    }
    taskAvailable.notify_one();
}

void ThreadPool::workerLoop(int32 index)
{
    tlsCurrentPool = this;
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> g(lock);
            taskAvailable.wait(g, [this] { return !queue.empty() || stopping; });
            // stopping is checked before the queue, so jobs still queued at stop are dropped.
            if (stopping) return;
            task = std::move(queue.front());
            queue.pop_front();
            // The count rises under the same lock as the pop, so waitAll never sees an empty queue
            // and nothing running while a job is in hand.
            ++running;
            if (running > peakRunning) peakRunning = running;
        }
        try {
            task(index);
        } catch (...) {
            std::lock_guard<std::mutex> g(lock);
            if (!firstError) firstError = std::current_exception();
        }
        // Drops the job's captured state before the running count falls, so it is gone before a
        // waiter resumes.
        task = nullptr;
        bool idle;
        {
            std::lock_guard<std::mutex> g(lock);
            --running;
            idle = running == 0;
        }
        if (idle) allDone.notify_one();
    }
}

bool ThreadPool::isIdle()
{
    std::lock_guard<std::mutex> g(lock);
    return running == 0 && queue.empty();
}

bool ThreadPool::isStopping()
{
    std::lock_guard<std::mutex> g(lock);
    return stopping;
}

void ThreadPool::waitAll(const char* label)
{
    std::unique_lock<std::mutex> g(lock);
    // With stopping set, the wait ends even though jobs are still queued.
    allDone.wait(g, [this] { return running == 0 && (queue.empty() || stopping); });
    if (label && timing) {
        const unsigned long long ms = (unsigned long long)((monotonicNs() - startTimeNs) / 1000000);
        std::printf("Finished %d slices on %d threads in %llums: %s\n", slicesSinceWait, peakRunning,
                    slicesSinceWait ? ms : 0ull, label);
    }
    slicesSinceWait = 0;
    peakRunning = 0;
    // The error is cleared and the lock released before rethrowing, so the next batch starts
    // without it.
    if (firstError) {
        std::exception_ptr e = firstError;
        firstError = nullptr;
        g.unlock();
        std::rethrow_exception(e);
    }
}

void ThreadPool::stop()
{
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
    }
    taskAvailable.notify_all();
    for (auto& w : workers)
        if (w.joinable()) w.join();
    workers.clear();
}
