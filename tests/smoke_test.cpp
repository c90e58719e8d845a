/*
 * Checks that a dng_rect built from (1, 2, 11, 22) reports height 10 and width 20.
 */
#include <gtest/gtest.h>

#include "sdk/core/geometry.h"

TEST(Geometry, RectSizes)
{
    dng_rect r(1, 2, 11, 22);
    EXPECT_EQ(r.H(), 10u);
    EXPECT_EQ(r.W(), 20u);
}
