#pragma once
// Encoded tiles stored one after another in a few large blocks rather than in a vector each:
// hundreds of tile-sized vectors would each take fresh small pages, which the system faults
// in one by one, while large blocks take huge pages (and often pages just given back by the
// run's frames).
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "sdk/core/types.h"

class dng_image_memory;

class dng_packed_tiles {
public:
    // The blocks come from, and go back to, memory when it is given (a block an image left is
    // written already, and takes the streams without the system clearing fresh pages first).
    explicit dng_packed_tiles(uint32 count, std::shared_ptr<dng_image_memory> memory = nullptr)
        : fTiles(count), fMemory(std::move(memory))
    {
    }
    ~dng_packed_tiles();
    dng_packed_tiles(const dng_packed_tiles&) = delete;
    dng_packed_tiles& operator=(const dng_packed_tiles&) = delete;

    // Copies the bytes in as tile index. Safe from several threads, each with its own indices.
    void Store(uint32 index, const std::vector<uint8>& bytes);

    uint32 Count() const { return (uint32)fTiles.size(); }
    const uint8* Data(uint32 index) const { return fTiles[index].data; }
    uint64 Size(uint32 index) const { return fTiles[index].size; }
    // False until the tile is stored (an empty stream counts as missing).
    bool Has(uint32 index) const { return fTiles[index].data != nullptr && fTiles[index].size != 0; }

private:
    struct Tile {
        const uint8* data = nullptr;
        uint64 size = 0;
    };
    struct Block {
        uint8* data;
        std::size_t bytes;
        std::size_t used;
    };
    std::mutex fLock;
    std::vector<Block> fBlocks;
    std::vector<Tile> fTiles;
    std::shared_ptr<dng_image_memory> fMemory;
};
