#pragma once
// Sample memory of the host's images, kept for reuse: a run makes images of the same few sizes
// for every frame, and a block that was written before takes new samples many times faster
// than fresh pages, which the system must fault in and clear one by one.
#include <cstddef>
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
    // The same; blockBytes is the size of the block given, to be handed back to Release: more
    // than bytes when a larger kept block is taken (see TakeLargerBlocks).
    void* Acquire(std::size_t bytes, std::size_t& blockBytes);
    // From now on a request that no kept block fits exactly takes the smallest larger one. For
    // the end of a run, when the images of the merge's sizes are done with: their blocks are
    // already held, and faulting in fresh pages for the writer's images costs far more than the
    // unused end of a block.
    void TakeLargerBlocks() { fTakeLarger = true; }
    // Takes back a block of Acquire; large blocks are kept while there is room.
    void Release(void* block, std::size_t bytes);
    // Returns every kept block to the system but, when keepOneOf is not 0, the newest block of
    // that many bytes (for one more image of a size the run is done with).
    void Clear(std::size_t keepOneOf = 0);
    std::size_t KeptBytes() const;

private:
    struct Block {
        void* data;
        std::size_t bytes;
    };
    mutable std::mutex fLock;
    std::vector<Block> fKept; // oldest first
    std::size_t fKeptBytes = 0;
    bool fTakeLarger = false;
};
