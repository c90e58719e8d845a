#include "sdk/write/packed_tiles.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/page_memory.h"
#include "sdk/core/errors.h"
#include "sdk/image/image_memory.h"

namespace {
// A few huge pages each: large enough for huge pages, small enough to waste little at the end.
constexpr std::size_t kBlockBytes = std::size_t(8) << 20;
} // namespace

dng_packed_tiles::~dng_packed_tiles()
{
    for (const Block& b : fBlocks) {
        if (fMemory) fMemory->Release(b.data, b.bytes);
        else platform::freePages(b.data, b.bytes);
    }
}

void dng_packed_tiles::Store(uint32 index, const std::vector<uint8>& bytes)
{
    if (index >= fTiles.size()) ThrowProgramError("Tile index out of range");
    uint8* at = nullptr;
    {
        std::lock_guard<std::mutex> g(fLock);
        if (fBlocks.empty() || fBlocks.back().bytes - fBlocks.back().used < bytes.size()) {
            std::size_t size = std::max(kBlockBytes, bytes.size());
            uint8* data = static_cast<uint8*>(fMemory ? fMemory->Acquire(size, size) : platform::allocatePages(size));
            if (!data) throw std::bad_alloc();
            fBlocks.push_back({data, size, 0});
        }
        Block& b = fBlocks.back();
        at = b.data + b.used;
        // Streams start on 64-byte boundaries, so that two threads never write one cache line.
        b.used = std::min(b.bytes, b.used + ((bytes.size() + 63) & ~std::size_t(63)));
    }
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    fTiles[index] = {at, (uint64)bytes.size()};
}
