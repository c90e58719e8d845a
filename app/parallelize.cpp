/*
 * Splits [0, count) into at most slicesPerThread times threads contiguous slices, queues one task
 * per slice on the calling thread's pool, then waits for them.
 */
#include "app/parallelize.h"

#include <algorithm>

#include "app/ThreadPool.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"

void parallelize(const ZaffrelCtx& ctx, const char* label, uint32 count, const RowKernelWithWorker& kernel)
{
    ThreadPool& pool = poolForCallingThread(ctx);
    const uint32 slices = (uint32)ctx.slicesPerThread * (uint32)ctx.threads;
    // Rounded up: count 10 over 4 slices gives chunk 3, so the slices are [0,3), [3,6), [6,9) and
    // [9,10).
    const uint32 chunk = (count + slices - 1) / slices;
    for (uint32 c = 0; c < slices; ++c) {
        const uint64 begin = (uint64)c * chunk;
        if (begin >= count) break;
        const uint32 end = c == slices - 1 ? count : (uint32)std::min<uint64>(begin + chunk, count);
        pool.enqueue([&kernel, b = (uint32)begin, end](int32 worker) { kernel(worker, b, end); });
    }
    // Also rethrows the first exception a slice threw.
    pool.waitAll(label);
}

void parallelize(const ZaffrelCtx& ctx, const char* label, uint32 count, const RowKernel& kernel)
{
    const RowKernelWithWorker wrapped = [&kernel](int32, uint32 b, uint32 e) { kernel(b, e); };
    parallelize(ctx, label, count, wrapped);
}
