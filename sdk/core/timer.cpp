/*
 * Times a scope on the steady clock and, when the verbose flag is on as it ends, prints the label
 * and seconds to stderr.
 */
#include "sdk/core/timer.h"

#include <cstdio>

// Only the pointer is kept, so the label must outlive the timer.
dng_timer::dng_timer(const char* message) : fMessage(message), fStart(std::chrono::steady_clock::now()) {}

dng_timer::~dng_timer()
{
    if (!gVerbose) return;
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
    std::fprintf(stderr, "%*s%s: %0.3f sec\n", 0, "", fMessage, secs);
}
