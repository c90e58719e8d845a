#pragma once
// The alignment tile grid of a run: levels of the pyramid and the tiles of each level.
#include <vector>

#include "sdk/core/geometry.h"
#include "sdk/core/types.h"

class ZaffrelCtx;

namespace alignment {

class TileLayout {
public:
    TileLayout(const ZaffrelCtx& ctx, uint32 height, uint32 width);

    int32 levelCount = 0;
    // -1 when the shorter side is below 2^droppedTopLevels: no level can be searched.
    int32 topLevel = 0;
    std::vector<uint32> tileRows;
    std::vector<uint32> tileCols;
    std::vector<uint32> firstTile;
    uint32 totalTiles = 0;
    int32 referenceLevelCount = 0;
    int32 height = 0;
    int32 width = 0;

    bool searchable() const { return topLevel >= 0; }
    int32 levelHeight(uint32 level) const { return height >> level; }
    int32 levelWidth(uint32 level) const { return width >> level; }
    // The last row and column of tiles absorb the remainders of the level size.
    dng_rect tileRect(uint32 level, uint32 row, uint32 col) const;
    // The tile's centre relative to the level's centre (vertical, horizontal).
    dng_point_real64 tileCenterOffset(uint32 level, uint32 row, uint32 col) const;
    uint32 tileIndex(uint32 level, uint32 row, uint32 col) const
    {
        return firstTile[level] + row * tileCols[level] + col;
    }
};

// floor(log2(min(height, width))); 0 when the shorter side is below 2.
int32 pyramidLevelCount(uint32 height, uint32 width);

} // namespace alignment
