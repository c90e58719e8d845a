#include "sdk/image/image_memory.h"

#include "platform/page_memory.h"

namespace {
// Small images are cheap to make anew; a handful of frame-sized blocks covers the per-frame
// images of a merge without holding much more than one frame's worth.
constexpr std::size_t kKeepFrom = std::size_t(4) << 20;
constexpr std::size_t kMaxKeptBlocks = 8;
constexpr std::size_t kMaxKeptBytes = std::size_t(1) << 30;
} // namespace

dng_image_memory::~dng_image_memory() { Clear(); }

void* dng_image_memory::Acquire(std::size_t bytes)
{
    std::size_t blockBytes = 0;
    void* data = Acquire(bytes, blockBytes);
    if (data && blockBytes != bytes) {
        // A caller that cannot hand back the block's size must not get a larger one.
        Release(data, blockBytes);
        return platform::allocatePages(bytes);
    }
    return data;
}

void* dng_image_memory::Acquire(std::size_t bytes, std::size_t& blockBytes)
{
    blockBytes = bytes;
    if (bytes >= kKeepFrom) {
        std::lock_guard<std::mutex> g(fLock);
        std::size_t best = fKept.size();
        for (std::size_t i = fKept.size(); i-- > 0;) {
            if (fKept[i].bytes == bytes) {
                best = i;
                break;
            }
            if (fTakeLarger && fKept[i].bytes > bytes && (best == fKept.size() || fKept[i].bytes < fKept[best].bytes))
                best = i;
        }
        if (best != fKept.size()) {
            void* data = fKept[best].data;
            blockBytes = fKept[best].bytes;
            fKeptBytes -= blockBytes;
            fKept.erase(fKept.begin() + (std::ptrdiff_t)best);
            return data;
        }
    }
    return platform::allocatePages(bytes);
}

void dng_image_memory::Release(void* block, std::size_t bytes)
{
    if (!block) return;
    std::vector<Block> drop;
    if (bytes >= kKeepFrom && bytes <= kMaxKeptBytes) {
        std::lock_guard<std::mutex> g(fLock);
        fKept.push_back({block, bytes});
        fKeptBytes += bytes;
        while (fKept.size() > kMaxKeptBlocks || fKeptBytes > kMaxKeptBytes) {
            drop.push_back(fKept.front());
            fKeptBytes -= fKept.front().bytes;
            fKept.erase(fKept.begin());
        }
    } else {
        drop.push_back({block, bytes});
    }
    for (const Block& b : drop) platform::freePages(b.data, b.bytes);
}

void dng_image_memory::Clear(std::size_t keepOneOf)
{
    std::vector<Block> drop;
    {
        std::lock_guard<std::mutex> g(fLock);
        drop.swap(fKept);
        fKeptBytes = 0;
        for (std::size_t i = drop.size(); keepOneOf != 0 && i-- > 0;) {
            if (drop[i].bytes != keepOneOf) continue;
            fKept.push_back(drop[i]);
            fKeptBytes = keepOneOf;
            drop.erase(drop.begin() + (std::ptrdiff_t)i);
            break;
        }
    }
    for (const Block& b : drop) platform::freePages(b.data, b.bytes);
}

std::size_t dng_image_memory::KeptBytes() const
{
    std::lock_guard<std::mutex> g(fLock);
    return fKeptBytes;
}
