#pragma once
// Sample memory of the host's images, kept for reuse: a run makes images of the same few sizes
// for every frame, and a block that was written before takes new samples many times faster
// than fresh pages, which the system must fault in and clear one by one.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

class dng_image_memory {
public:
    dng_image_memory() = default;
    dng_image_memory(const dng_image_memory&) = delete;
    dng_image_memory& operator=(const dng_image_memory&) = delete;
    ~dng_image_memory();

    // A block of at least bytes, 64-byte aligned: a kept block of that size, else a new one.
    // Null when memory runs out.
    void* Acquire(std::size_t bytes);
    // The same; blockBytes is the size of the block given, to be handed back to Release: at
    // least bytes, more when a whole larger kept block is taken (see TakeLargerBlocks).
    void* Acquire(std::size_t bytes, std::size_t& blockBytes);
    // From now on a request that no kept block fits exactly takes the front of the smallest
    // larger one, whose rest stays kept for the next requests (the whole block when the rest
    // would be too small to keep); the pieces join again as they come back. For the end of a
    // run, when the images of the merge's sizes are done with: their blocks are already held,
    // and faulting in fresh pages for the writer's images and buffers costs far more.
    void TakeLargerBlocks()
    {
        std::lock_guard<std::mutex> g(fLock);
        fTakeLarger = true;
    }
    // Takes back a block of Acquire; large blocks are kept while there is room.
    void Release(void* block, std::size_t bytes);
    // Returns every kept block to the system but, when keepOneOf is not 0, the newest block of
    // that many bytes (for one more image of a size the run is done with).
    void Clear(std::size_t keepOneOf = 0);
    std::size_t KeptBytes() const;

private:
    // A block split into pieces, given back to the system once none of them is in use or kept.
    struct Parent {
        void* data;
        std::size_t bytes;
        std::size_t pieces; // in use and kept
    };
    struct Block {
        void* data;
        std::size_t bytes;
        Parent* parent = nullptr; // set for a piece
    };
    Parent* parentOfLocked(const void* block) const;
    void dropLocked(const Block& block, std::vector<Block>& toFree);
    void joinPiecesLocked(Parent* parent);

    mutable std::mutex fLock;
    std::vector<std::unique_ptr<Parent>> fParents;
    std::vector<Block> fKept; // oldest first
    std::size_t fKeptBytes = 0;
    bool fTakeLarger = false;
};
