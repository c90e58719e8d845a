#include "sdk/image/image_memory.h"

#include <algorithm>

#include "platform/page_memory.h"

namespace {
// Small images are cheap to make anew; a handful of frame-sized blocks covers the per-frame
// images of a merge without holding much more than one frame's worth.
constexpr std::size_t kKeepFrom = std::size_t(4) << 20;
constexpr std::size_t kMaxKeptBlocks = 8;
constexpr std::size_t kMaxKeptBytes = std::size_t(1) << 30;
// Once larger blocks are shared out, smaller requests take pieces too: the writer's previews and
// their buffers (a megabyte or two for a small merge) would otherwise be fresh pages, which the
// heap maps anew for each and the system faults in one small page at a time.
constexpr std::size_t kPieceFrom = std::size_t(64) << 10;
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
    if (bytes >= kPieceFrom) {
        std::lock_guard<std::mutex> g(fLock);
        std::size_t best = fKept.size();
        const bool kept = bytes >= kKeepFrom || fTakeLarger;
        for (std::size_t i = kept ? fKept.size() : 0; i-- > 0;) {
            if (fKept[i].bytes == bytes) {
                best = i;
                break;
            }
            if (fTakeLarger && fKept[i].bytes > bytes && (best == fKept.size() || fKept[i].bytes < fKept[best].bytes))
                best = i;
        }
        if (best != fKept.size()) {
            const Block taken = fKept[best];
            fKeptBytes -= taken.bytes;
            fKept.erase(fKept.begin() + (std::ptrdiff_t)best);
            const std::size_t piece = (bytes + 63) & ~std::size_t(63);
            if (piece >= bytes && taken.bytes > piece && taken.bytes - piece >= kKeepFrom) {
                // The rest of the block stays kept for the next request.
                Parent* parent = taken.parent;
                if (!parent) {
                    fParents.push_back(std::make_unique<Parent>(Parent{taken.data, taken.bytes, 1}));
                    parent = fParents.back().get();
                }
                ++parent->pieces;
                fKept.push_back({static_cast<char*>(taken.data) + piece, taken.bytes - piece, parent});
                fKeptBytes += taken.bytes - piece;
                blockBytes = piece;
            } else {
                blockBytes = taken.bytes;
            }
            return taken.data;
        }
    }
    return platform::allocatePages(bytes);
}

dng_image_memory::Parent* dng_image_memory::parentOfLocked(const void* block) const
{
    const char* p = static_cast<const char*>(block);
    for (const auto& parent : fParents) {
        const char* start = static_cast<const char*>(parent->data);
        if (p >= start && p < start + parent->bytes) return parent.get();
    }
    return nullptr;
}

void dng_image_memory::dropLocked(const Block& block, std::vector<Block>& toFree)
{
    Parent* parent = block.parent;
    if (!parent) {
        toFree.push_back(block);
        return;
    }
    // A piece cannot go back to the system alone: its block goes once no piece is left.
    if (--parent->pieces != 0) return;
    toFree.push_back({parent->data, parent->bytes, nullptr});
    fParents.erase(std::find_if(fParents.begin(), fParents.end(),
                                [parent](const std::unique_ptr<Parent>& p) { return p.get() == parent; }));
}

void dng_image_memory::joinPiecesLocked(Parent* parent)
{
    std::size_t pieces = 0;
    for (const Block& b : fKept) pieces += b.parent == parent ? 1 : 0;
    if (pieces != parent->pieces) return;
    fKept.erase(std::remove_if(fKept.begin(), fKept.end(), [parent](const Block& b) { return b.parent == parent; }),
                fKept.end());
    fKept.push_back({parent->data, parent->bytes, nullptr});
    // The pieces cover the block, so the kept bytes stay as they are.
    fParents.erase(std::find_if(fParents.begin(), fParents.end(),
                                [parent](const std::unique_ptr<Parent>& p) { return p.get() == parent; }));
}

void dng_image_memory::Release(void* block, std::size_t bytes)
{
    if (!block) return;
    std::vector<Block> drop;
    {
        std::lock_guard<std::mutex> g(fLock);
        Parent* parent = parentOfLocked(block);
        if (parent || (bytes >= kKeepFrom && bytes <= kMaxKeptBytes)) {
            fKept.push_back({block, bytes, parent});
            fKeptBytes += bytes;
            if (parent) joinPiecesLocked(parent);
            while (fKept.size() > kMaxKeptBlocks || fKeptBytes > kMaxKeptBytes) {
                fKeptBytes -= fKept.front().bytes;
                dropLocked(fKept.front(), drop);
                fKept.erase(fKept.begin());
            }
        } else {
            drop.push_back({block, bytes, nullptr});
        }
    }
    for (const Block& b : drop) platform::freePages(b.data, b.bytes);
}

void dng_image_memory::Clear(std::size_t keepOneOf)
{
    std::vector<Block> drop;
    {
        std::lock_guard<std::mutex> g(fLock);
        std::vector<Block> kept;
        kept.swap(fKept);
        fKeptBytes = 0;
        for (std::size_t i = kept.size(); keepOneOf != 0 && i-- > 0;) {
            if (kept[i].bytes != keepOneOf) continue;
            fKept.push_back(kept[i]);
            fKeptBytes = keepOneOf;
            kept.erase(kept.begin() + (std::ptrdiff_t)i);
            break;
        }
        for (const Block& b : kept) dropLocked(b, drop);
    }
    for (const Block& b : drop) platform::freePages(b.data, b.bytes);
}

std::size_t dng_image_memory::KeptBytes() const
{
    std::lock_guard<std::mutex> g(fLock);
    return fKeptBytes;
}
