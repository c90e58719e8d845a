#pragma once
// A fixed set of worker threads fed from one queue; the first exception of a job is handed
// back by the wait.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "sdk/core/types.h"

class ThreadPool {
public:
    using Task = std::function<void(int32 worker)>;

    ThreadPool() = default;
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    ~ThreadPool();

    void start(int32 n, bool timing);
    void enqueue(Task task);
    // Returns when the pool is idle; rethrows the first exception stored since the last wait.
    void waitAll(const char* label);
    void stop();

    int32 workerCount() const { return (int32)workers.size(); }
    // Nothing queued and nothing running right now (a snapshot; it waits for nothing).
    bool isIdle();
    // Whether stop has been called; its workers may still be finishing the tasks they hold.
    bool isStopping();

    // The pool whose worker the calling thread is; null elsewhere.
    static ThreadPool* current();

private:
    void workerLoop(int32 index);

    bool timing = false;
    bool stopping = false;
    int32 running = 0;
    int32 slicesSinceWait = 0;
    int32 peakRunning = 0;
    int64 startTimeNs = 0;
    std::mutex lock;
    std::condition_variable taskAvailable;
    std::condition_variable allDone;
    std::vector<std::thread> workers;
    std::deque<Task> queue;
    std::exception_ptr firstError;
};

// Set on the preload thread by its load tasks; work started there goes to the I/O pool.
bool isPreloadThread();
void markPreloadThread();

int64 monotonicNs();
