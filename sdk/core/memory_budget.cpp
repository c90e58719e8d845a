#include "sdk/core/memory_budget.h"

#include <cstdio>

#include "sdk/core/errors.h"

namespace {
thread_local std::string tlsSubject;

unsigned long long MiB(uint64 bytes) { return (unsigned long long)((bytes + (1u << 20) - 1) >> 20); }
} // namespace

void dng_memory_budget::Take(uint64 bytes, const char* what)
{
    uint64 used = fInUse.load();
    for (;;) {
        if (bytes > fLimit || used > fLimit - bytes) {
            const std::string& subject = dng_memory_subject::Current();
            char text[2048];
            std::snprintf(text, sizeof text, "%s (%llu MiB)%s%s%s would pass the memory budget of %llu MiB, of which %llu MiB are in use",
                          what, MiB(bytes), subject.empty() ? "" : " for \"", subject.c_str(),
                          subject.empty() ? "" : "\"", MiB(fLimit), MiB(used));
            ThrowMemoryFull(text);
        }
        if (fInUse.compare_exchange_weak(used, used + bytes)) return;
    }
}

dng_memory_subject::dng_memory_subject(const char* name) : fPrevious(tlsSubject) { tlsSubject = name ? name : ""; }

dng_memory_subject::~dng_memory_subject() { tlsSubject = std::move(fPrevious); }

const std::string& dng_memory_subject::Current() { return tlsSubject; }
