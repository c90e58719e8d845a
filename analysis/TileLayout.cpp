/*
 * Sizes an image's alignment pyramid and splits each searched level into a grid of tiles. The
 * constructor fills per-level row and column counts and a running tile count, so tileIndex numbers
 * the tiles of all levels in one flat range, level by level. tileRect and tileCenterOffset turn a
 * level, row and column into that level's pixels.
 */
#include "analysis/TileLayout.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "app/ZaffrelCtx.h"

namespace alignment {

int32 pyramidLevelCount(uint32 height, uint32 width)
{
    const uint32 m = std::min(height, width);
    if (m < 2) return 0;
    // bit_width(m) - 1 is floor(log2(m)): m = 1000 has bit width 10, giving 9. The m < 2 test
    // keeps m = 0 from giving -1.
    return (int32)std::bit_width(m) - 1;
}

TileLayout::TileLayout(const ZaffrelCtx& ctx, uint32 h, uint32 w)
{
    // Sizes are later held and shifted as int32, so a side beyond its range is refused.
    if (h > (uint32)std::numeric_limits<int32>::max() || w > (uint32)std::numeric_limits<int32>::max())
        ThrowProgramError("Overflow in dng_rect constructor");
    height = (int32)h;
    width = (int32)w;
    levelCount = pyramidLevelCount(h, w);
    topLevel = levelCount - (int32)ctx.droppedTopLevels;
    if (topLevel < 0) {
        // An unsearchable layout keeps its vectors empty and totalTiles at 0.
        topLevel = -1;
        return;
    }
    const uint32 levels = (uint32)topLevel + 1;
    tileRows.resize(levels);
    tileCols.resize(levels);
    firstTile.resize(levels);
    const uint32 minSize = std::max<uint32>(1, ctx.minTileSize);
    for (uint32 l = 0; l < levels; ++l) {
        if (ctx.tiledMtb) {
            // At least one tile, so that a tile size never divides by zero.
            tileRows[l] = std::max<uint32>(1, std::min<uint32>(ctx.maxTilesPerSide, (h >> l) / minSize));
            tileCols[l] = std::max<uint32>(1, std::min<uint32>(ctx.maxTilesPerSide, (w >> l) / minSize));
        } else {
            tileRows[l] = 1;
            tileCols[l] = 1;
        }
        // With 4 x 4 tiles at level 0, level 1 starts at index 16.
        firstTile[l] = l == 0 ? 0 : firstTile[l - 1] + tileRows[l - 1] * tileCols[l - 1];
        totalTiles += tileRows[l] * tileCols[l];
    }
}

dng_rect TileLayout::tileRect(uint32 level, uint32 row, uint32 col) const
{
    const int32 lh = levelHeight(level);
    const int32 lw = levelWidth(level);
    // Integer division: a level 103 rows high in 4 rows of tiles gives tiles 25 high, the last
    // running from 75 to 103.
    const int32 tileH = lh / (int32)tileRows[level];
    const int32 tileW = lw / (int32)tileCols[level];
    const int32 top = SafeInt32Mult((int32)row, tileH);
    const int32 left = SafeInt32Mult((int32)col, tileW);
    const int32 bottom = row + 1 == tileRows[level] ? lh : SafeInt32Add(top, tileH);
    const int32 right = col + 1 == tileCols[level] ? lw : SafeInt32Add(left, tileW);
    return dng_rect(top, left, bottom, right);
}

dng_point_real64 TileLayout::tileCenterOffset(uint32 level, uint32 row, uint32 col) const
{
    const dng_rect r = tileRect(level, row, col);
    return dng_point_real64(((double)r.t + (double)r.b) * 0.5 - levelHeight(level) * 0.5,
                            ((double)r.l + (double)r.r) * 0.5 - levelWidth(level) * 0.5);
}

} // namespace alignment
