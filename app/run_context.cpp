#include "app/run_context.h"

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"

// Every context handed to an operation is the merge object; this is the one place that says so.
dng_host& hostOf(const ZaffrelCtx& ctx) { return *mergeObject(ctx).host; }

ThreadPool& mainPoolOf(const ZaffrelCtx& ctx) { return mergeObject(ctx).mainPool; }

ThreadPool& poolForCallingThread(const ZaffrelCtx& ctx)
{
    Zaffrel& z = mergeObject(ctx);
    return isPreloadThread() ? z.io->ioPool : z.mainPool;
}

uint16 blackLevelOf(const ZaffrelCtx& ctx) { return mergeObject(ctx).blackLevel; }

const float* wbNeutralOf(const ZaffrelCtx& ctx) { return mergeObject(ctx).wbNeutral; }
