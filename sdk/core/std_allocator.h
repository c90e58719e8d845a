/*
 * Allocator for standard containers built on nothrow operator new. It turns a size overflow or a
 * null result into the layer's out-of-memory exception. Any two instances compare equal, so memory
 * taken through one may be freed through another.
 */
#pragma once
// A standard-library allocator whose exhaustion raises the layer's out-of-memory error.
#include <cstddef>
#include <limits>
#include <new>

#include "sdk/core/errors.h"

template <typename T>
class dng_std_allocator {
public:
    using value_type = T;

    dng_std_allocator() = default;
    template <typename U>
    dng_std_allocator(const dng_std_allocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        // Rejects an n whose byte count would wrap size_t, before multiplying.
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) ThrowMemoryFull();
        void* p = ::operator new(n * sizeof(T), std::nothrow);
        if (!p) ThrowMemoryFull();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }

    template <typename U>
    bool operator==(const dng_std_allocator<U>&) const noexcept
    {
        return true;
    }
};
