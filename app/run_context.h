#pragma once
// What an operation sees of the run behind its context record: the host that makes its images,
// the pools its work runs on, and the reference's black level and white-balance neutral.
#include "sdk/core/types.h"

class ZaffrelCtx;
class ThreadPool;
class dng_host;

dng_host& hostOf(const ZaffrelCtx& ctx);
ThreadPool& mainPoolOf(const ZaffrelCtx& ctx);
// The pool that row jobs and area tasks started on this thread use.
ThreadPool& poolForCallingThread(const ZaffrelCtx& ctx);
uint16 blackLevelOf(const ZaffrelCtx& ctx);
// Three values: red, green, blue.
const float* wbNeutralOf(const ZaffrelCtx& ctx);
