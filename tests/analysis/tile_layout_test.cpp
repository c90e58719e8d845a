/*
 * Checks how the tile layout sizes its pyramid levels and tiles for a reference image, and how it
 * derives tile rectangles, indices and centre offsets.
 */
#include <gtest/gtest.h>

#include "analysis/alignment.h"
#include "support/synthetic_images.h"

using namespace testimg;
using alignment::TileLayout;

TEST(TileLayout, LargeReference)
{
    auto z = makeRun();
    const TileLayout t(*z, 4000, 6000);
    EXPECT_EQ(t.levelCount, 11);
    // In each case here topLevel is levelCount - 4; level 7 of 4000 x 6000 measures 31 x 46.
    EXPECT_EQ(t.topLevel, 7);
    // Offsets rise by 256 for each of the six 16 x 16 levels, then by 240 for level 6, and 77 more
    // makes 1853.
    EXPECT_EQ(t.firstTile, (std::vector<uint32>{0, 256, 512, 768, 1024, 1280, 1536, 1776}));
    EXPECT_EQ(t.totalTiles, 1853u);
    for (uint32 l = 0; l <= 5; ++l) {
        EXPECT_EQ(t.tileRows[l], 16u);
        EXPECT_EQ(t.tileCols[l], 16u);
    }
    EXPECT_EQ(t.tileRows[6], 15u);
    EXPECT_EQ(t.tileCols[6], 16u);
    EXPECT_EQ(t.tileRows[7], 7u);
    EXPECT_EQ(t.tileCols[7], 11u);
    EXPECT_EQ(t.tileRect(7, 0, 0), dng_rect(0, 0, 4, 4));
    // Level-7 tiles are 4 pixels; the last row and column stretch to the edges, 31 and 46.
    EXPECT_EQ(t.tileRect(7, 6, 10), dng_rect(24, 40, 31, 46));
    const dng_point_real64 corner = t.tileCenterOffset(7, 0, 0);
    // Tile centre (2, 2) less level centre (15.5, 23).
    EXPECT_DOUBLE_EQ(corner.v, -13.5);
    EXPECT_DOUBLE_EQ(corner.h, -21.0);
}

TEST(TileLayout, SmallImageLastTilesAbsorbRemainders)
{
    auto z = makeRun();
    const TileLayout t(*z, 100, 200);
    EXPECT_EQ(t.levelCount, 6);
    EXPECT_EQ(t.topLevel, 2);
    EXPECT_EQ(t.tileRows[0], 16u);
    EXPECT_EQ(t.tileCols[0], 16u);
    // 100 / 16 and 200 / 16 truncate to 6 and 12.
    EXPECT_EQ(t.tileRect(0, 0, 0), dng_rect(0, 0, 6, 12));
    EXPECT_EQ(t.tileRect(0, 15, 15), dng_rect(90, 180, 100, 200));
    EXPECT_EQ(t.tileIndex(1, 2, 3), 256u + 2 * t.tileCols[1] + 3);
}

// Shorter sides below 2^droppedTopLevels have no level to search: the layout says so
// instead of going negative.
TEST(TileLayout, TooSmallHasNoLevels)
{
    auto z = makeRun();
    for (uint32 side : {0u, 1u, 15u}) {
        const TileLayout t(*z, side, 500);
        EXPECT_FALSE(t.searchable()) << side;
        EXPECT_EQ(t.topLevel, -1);
        EXPECT_EQ(t.totalTiles, 0u);
        EXPECT_TRUE(t.tileRows.empty());
    }
    const TileLayout t(*z, 16, 500);
    EXPECT_TRUE(t.searchable());
    EXPECT_EQ(t.topLevel, 0);
    EXPECT_EQ(t.tileRows[0], 4u);
}

TEST(TileLayout, UntiledIsOneTilePerLevel)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.tiledMtb = false; });
    const TileLayout t(*z, 300, 400);
    EXPECT_EQ(t.topLevel, 4);
    EXPECT_EQ(t.totalTiles, 5u);
    // 300 x 400 halved twice is 75 x 100, one tile.
    EXPECT_EQ(t.tileRect(2, 0, 0), dng_rect(0, 0, 75, 100));
}
