#include <gtest/gtest.h>

#include <cstdlib>

#include "analysis/alignment_offsets.h"

TEST(SplitOffset, EverySignCombination)
{
    struct Case {
        dng_point offset, first, second;
    };
    const Case cases[] = {
        {{0, 0}, {0, 0}, {0, 0}},   {{-3, 5}, {3, 0}, {0, 5}},  {{3, -5}, {0, 5}, {3, 0}},
        {{4, 6}, {0, 0}, {4, 6}},   {{-4, -6}, {4, 6}, {0, 0}}, {{0, -2}, {0, 2}, {0, 0}},
        {{7, 0}, {0, 0}, {7, 0}},   {{-1, 0}, {1, 0}, {0, 0}},  {{0, 9}, {0, 0}, {0, 9}},
    };
    for (const Case& c : cases) {
        dng_point first(99, 99), second(99, 99);
        alignment::splitOffset(first, second, c.offset);
        EXPECT_EQ(first, c.first) << c.offset.v << "," << c.offset.h;
        EXPECT_EQ(second, c.second) << c.offset.v << "," << c.offset.h;
        // At most one start is non-zero per axis, and their difference is the offset.
        EXPECT_EQ(second.v - first.v, c.offset.v);
        EXPECT_EQ(second.h - first.h, c.offset.h);
    }
}

TEST(SplitOffset, OverlapPairsReferenceAndFramePositions)
{
    const int32 H = 100, W = 200;
    const dng_point offset(-3, 5);
    dng_point ref, frm;
    alignment::splitOffset(ref, frm, offset);
    EXPECT_EQ(H - std::abs(offset.v), 97);
    EXPECT_EQ(W - std::abs(offset.h), 195);
    // Reference row 3 pairs with frame row 0, reference column 0 with frame column 5.
    EXPECT_EQ(ref.v + 0, 3);
    EXPECT_EQ(frm.v + 0, 0);
    EXPECT_EQ(ref.h + 0, 0);
    EXPECT_EQ(frm.h + 0, 5);
    // The last overlap row and column stay inside both images.
    EXPECT_EQ(ref.v + (H - 3) - 1, H - 1);
    EXPECT_EQ(frm.h + (W - 5) - 1, W - 1);
}
