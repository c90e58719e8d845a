/*
 * Builds out-of-memory messages that name the request, its size in MiB rounded up and the calling
 * thread's subject. Take charges the budget with a compare-and-swap loop, so concurrent callers
 * cannot together pass the limit. dng_memory_subject saves the previous per-thread name and
 * restores it on destruction, so scopes nest.
 */
#include "sdk/core/memory_budget.h"

#include <cstdio>

#include "sdk/core/errors.h"

namespace {
thread_local std::string tlsSubject;

// Rounds up, so 1 byte gives 1 MiB and 1048577 bytes give 2.
unsigned long long MiB(uint64 bytes) { return (unsigned long long)((bytes + (1u << 20) - 1) >> 20); }

// ' for "path"', or nothing when the calling thread names no subject.
std::string forSubject()
{
    const std::string& subject = dng_memory_subject::Current();
    return subject.empty() ? std::string() : " for \"" + subject + "\"";
}
} // namespace

std::string DescribeImageRequest(uint32 width, uint32 height, uint32 planes)
{
    char what[128];
    std::snprintf(what, sizeof what, "An image of %u x %u pixels in %u plane%s", (unsigned)width, (unsigned)height,
                  (unsigned)planes, planes == 1 ? "" : "s");
    return what;
}

void ThrowMemoryNotGiven(uint64 bytes, const char* what)
{
    char text[2048];
    std::snprintf(text, sizeof text, "%s (%llu MiB)%s could not be allocated: the system has no more memory for it",
                  what, MiB(bytes), forSubject().c_str());
    ThrowMemoryFull(text);
}

void dng_memory_budget::Take(uint64 bytes, const char* what)
{
    uint64 used = fInUse.load();
    for (;;) {
        // Written as used > fLimit - bytes so no sum can wrap. A request larger than the whole
        // limit fails before the subtraction.
        if (bytes > fLimit || used > fLimit - bytes) {
            char text[2048];
            std::snprintf(text, sizeof text, "%s (%llu MiB)%s would pass the memory budget of %llu MiB, of which %llu MiB are in use",
                          what, MiB(bytes), forSubject().c_str(), MiB(fLimit), MiB(used));
            ThrowMemoryFull(text);
        }
        // On failure compare_exchange_weak reloads used with the current total, and the limit test
        // runs again against what other threads have taken.
        if (fInUse.compare_exchange_weak(used, used + bytes)) return;
    }
}

// An inner subject restores the outer name when destroyed, so subjects must end in reverse order
// of creation, as scoped objects do.
dng_memory_subject::dng_memory_subject(const char* name) : fPrevious(tlsSubject) { tlsSubject = name ? name : ""; }

dng_memory_subject::~dng_memory_subject() { tlsSubject = std::move(fPrevious); }

const std::string& dng_memory_subject::Current() { return tlsSubject; }
