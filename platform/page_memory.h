#pragma once
// Large blocks of memory straight from the system, for image buffers of several MiB. Where
// the system offers it, such a block is placed on 2 MiB boundaries and marked for huge pages,
// so that filling a fresh image takes one fault per 2 MiB instead of one per 4 KiB.
#include <cstddef>

namespace platform {
// A block of at least bytes, aligned to 64 bytes at least; null when memory runs out.
void* allocatePages(std::size_t bytes);
// Returns a block of allocatePages with the same byte count.
void freePages(void* block, std::size_t bytes);
} // namespace platform
