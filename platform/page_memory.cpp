#include "platform/page_memory.h"

#include <cstdint>
#include <cstdlib>

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace platform {

namespace {
#if defined(__linux__)
constexpr std::size_t kHugePage = std::size_t(2) << 20;
// Huge pages pay off from half of one on: a small page's fault can cost a tenth of clearing a
// huge page (tens of microseconds on some virtual machines), and a block of a megabyte would
// take 256 of them; the unused half of its huge page is a small price.
constexpr std::size_t kHugePageMinimum = kHugePage / 2;

std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }
#endif
} // namespace

void* allocatePages(std::size_t bytes)
{
    if (bytes == 0) bytes = 1;
#ifdef _WIN32
    return _aligned_malloc(bytes, 64);
#elif defined(__linux__)
    if (bytes < kHugePageMinimum) return std::aligned_alloc(64, (bytes + 63) & ~std::size_t(63));
    const std::size_t size = mappedSize(bytes);
    if (size < bytes) return nullptr;
    // Map one huge page more and trim both ends, so that the block starts on a boundary.
    void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const std::uintptr_t start = (std::uintptr_t)raw;
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(std::uintptr_t)(kHugePage - 1);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + size + kHugePage;
    if (end > aligned + size) munmap((void*)(aligned + size), end - (aligned + size));
    madvise((void*)aligned, size, MADV_HUGEPAGE);
    return (void*)aligned;
#else
    return std::aligned_alloc(64, (bytes + 63) & ~std::size_t(63));
#endif
}

void freePages(void* block, std::size_t bytes)
{
    if (!block) return;
    if (bytes == 0) bytes = 1;
#ifdef _WIN32
    _aligned_free(block);
#elif defined(__linux__)
    if (bytes < kHugePageMinimum) std::free(block);
    else munmap(block, mappedSize(bytes));
#else
    std::free(block);
#endif
}

} // namespace platform
