#pragma once
// A scoped timer that reports its label when the verbose flag is on.
#include <chrono>

#include "sdk/core/flags.h"

class dng_timer {
public:
    explicit dng_timer(const char* message);
    ~dng_timer();
    dng_timer(const dng_timer&) = delete;
    dng_timer& operator=(const dng_timer&) = delete;

private:
    const char* fMessage;
    std::chrono::steady_clock::time_point fStart;
};
