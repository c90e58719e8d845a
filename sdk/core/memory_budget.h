#pragma once
// A ceiling on the memory that the images of a run may hold at one time. Images take their
// bytes from the budget when they are made and give them back when they are destroyed; an
// image that would pass the ceiling is refused with 100005 before anything is allocated.
#include <atomic>
#include <memory>
#include <string>

#include "sdk/core/types.h"

class dng_memory_budget {
public:
    explicit dng_memory_budget(uint64 limitBytes) : fLimit(limitBytes) {}
    dng_memory_budget(const dng_memory_budget&) = delete;
    dng_memory_budget& operator=(const dng_memory_budget&) = delete;

    uint64 Limit() const { return fLimit; }
    uint64 InUse() const { return fInUse.load(); }

    // Takes bytes, or raises 100005 with a message naming the request (what, for example
    // "an image of 60000 x 60000 pixels in 1 plane"), the subject of the calling thread
    // (dng_memory_subject) and the budget.
    void Take(uint64 bytes, const char* what);
    void Give(uint64 bytes) { fInUse.fetch_sub(bytes); }

private:
    const uint64 fLimit;
    std::atomic<uint64> fInUse{0};
};

// "An image of 60000 x 60000 pixels in 1 plane": the request an image makes, for messages.
std::string DescribeImageRequest(uint32 width, uint32 height, uint32 planes);

// Raises 100005 for bytes that the system did not give, with a message naming the request, its
// size and the subject of the calling thread (dng_memory_subject).
[[noreturn]] void ThrowMemoryNotGiven(uint64 bytes, const char* what);

// Bytes taken from a budget, given back when the charge is destroyed.
class dng_memory_charge {
public:
    dng_memory_charge() = default;
    dng_memory_charge(std::shared_ptr<dng_memory_budget> budget, uint64 bytes)
        : fBudget(std::move(budget)), fBytes(bytes)
    {
    }
    dng_memory_charge(dng_memory_charge&& o) noexcept : fBudget(std::move(o.fBudget)), fBytes(o.fBytes) { o.fBytes = 0; }
    dng_memory_charge& operator=(dng_memory_charge&& o) noexcept
    {
        if (this != &o) {
            Release();
            fBudget = std::move(o.fBudget);
            fBytes = o.fBytes;
            o.fBytes = 0;
        }
        return *this;
    }
    ~dng_memory_charge() { Release(); }

private:
    void Release() noexcept
    {
        if (fBudget) fBudget->Give(fBytes);
        fBudget.reset();
        fBytes = 0;
    }
    std::shared_ptr<dng_memory_budget> fBudget;
    uint64 fBytes = 0;
};

// Names what the calling thread is making images for (a file being read), for the budget's
// message, while the object lives.
class dng_memory_subject {
public:
    explicit dng_memory_subject(const char* name);
    ~dng_memory_subject();
    dng_memory_subject(const dng_memory_subject&) = delete;
    dng_memory_subject& operator=(const dng_memory_subject&) = delete;
    // Empty when nothing is named.
    static const std::string& Current();

private:
    std::string fPrevious;
};
