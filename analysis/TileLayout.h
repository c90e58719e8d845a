#pragma once
// The alignment tile grid of a run: levels of the pyramid and the tiles of each level.
#include <vector>

#include "sdk/core/types.h"

class ZaffrelCtx;

namespace alignment {

class TileLayout {
public:
    TileLayout(const ZaffrelCtx& ctx, uint32 height, uint32 width);

    int32 levelCount = 0;
    int32 topLevel = 0;
    std::vector<uint32> tileRows;
    std::vector<uint32> tileCols;
    std::vector<uint32> firstTile;
    uint32 totalTiles = 0;
    int32 referenceLevelCount = 0;
};

} // namespace alignment
