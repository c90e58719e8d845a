#pragma once
// Runs a row kernel over [0, count) in contiguous slices on the pool that fits the calling thread.
#include <functional>

#include "sdk/core/types.h"

class ZaffrelCtx;

using RowKernelWithWorker = std::function<void(int32 worker, uint32 begin, uint32 end)>;
using RowKernel = std::function<void(uint32 begin, uint32 end)>;

void parallelize(const ZaffrelCtx& ctx, const char* label, uint32 count, const RowKernelWithWorker& kernel);
void parallelize(const ZaffrelCtx& ctx, const char* label, uint32 count, const RowKernel& kernel);
