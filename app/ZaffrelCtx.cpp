/*
 * Sets a run's defaults: the platform's converter path, and a worker count derived from the
 * hardware thread count.
 */
#include "app/ZaffrelCtx.h"

#include <thread>

#include "platform/process.h"

int32 defaultThreadCount(unsigned hardwareThreads)
{
    if (hardwareThreads == 0) return 16;
    // Example: 12 hardware threads give 6 workers, and 1 gives 0, which is raised to 1.
    const int32 half = (int32)(hardwareThreads / 2);
    return half < 1 ? 1 : half;
}

ZaffrelCtx::ZaffrelCtx()
    : converterPath(platform::defaultConverterPath()),
      threads(defaultThreadCount(std::thread::hardware_concurrency()))
{
}
