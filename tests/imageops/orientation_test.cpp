#include <gtest/gtest.h>

#include "imageops/orientation.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Where orientation o shows the stored corner pixels (0, 0) and (0, w-1) of an h x w picture:
// TIFF's meaning of each value, written out corner by corner.
struct Corners {
    uint32 orientation;
    bool sidesSwap;
    // (row, column) of the shown picture, in units of its last row and column (0 or 1).
    int topLeftAt[2];
    int topRightAt[2];
};

const Corners kCorners[] = {
    {1, false, {0, 0}, {0, 1}}, {2, false, {0, 1}, {0, 0}}, {3, false, {1, 1}, {1, 0}}, {4, false, {1, 0}, {1, 1}},
    {5, true, {0, 0}, {1, 0}},  {6, true, {0, 1}, {1, 1}},  {7, true, {1, 1}, {0, 1}},  {8, true, {1, 0}, {0, 0}},
};

} // namespace

// Stored under orientation o, the picture shows upright: turning it to orientation 1 must put
// each stored corner where TIFF says o shows it.
TEST(Reorient, EachOrientationShowsTheCornersWhereTiffPutsThem)
{
    auto z = makeRun(2);
    const uint32 h = 3, w = 5;
    AutoPtr<dng_image> stored = makeImage(*z, h, w, 3, ttShort);
    fill<uint16>(*stored, [](uint32 r, uint32 c, uint32 p) { return 1000 * r + 10 * c + p; });
    for (const Corners& k : kCorners) {
        SCOPED_TRACE(k.orientation);
        AutoPtr<dng_image> shown;
        image::reorient(*z, shown, *stored, k.orientation, 1);
        const uint32 sh = k.sidesSwap ? w : h, sw = k.sidesSwap ? h : w;
        ASSERT_EQ(shown->Height(), sh);
        ASSERT_EQ(shown->Width(), sw);
        for (uint32 p = 0; p < 3; ++p) {
            EXPECT_EQ(at<uint16>(*shown, k.topLeftAt[0] * (sh - 1), k.topLeftAt[1] * (sw - 1), p), 0 + p);
            EXPECT_EQ(at<uint16>(*shown, k.topRightAt[0] * (sh - 1), k.topRightAt[1] * (sw - 1), p), 10 * (w - 1) + p);
        }
    }
}

// Any pair: turning from a to b and back gives the picture back, and going through the upright
// layout is the same as going straight.
TEST(Reorient, EveryPairIsUndoneAndComposes)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> stored = makeImage(*z, 4, 7, 3, ttFloat);
    fill<float>(*stored, [](uint32 r, uint32 c, uint32 p) { return (float)(r * 100 + c) + 0.25f * (float)p; });
    for (uint32 a = 1; a <= 8; ++a)
        for (uint32 b = 1; b <= 8; ++b) {
            SCOPED_TRACE(testing::Message() << a << " to " << b);
            AutoPtr<dng_image> there, back, upright, viaUpright;
            image::reorient(*z, there, *stored, a, b);
            image::reorient(*z, back, *there, b, a);
            EXPECT_TRUE(sameSamples(*back, *stored));
            image::reorient(*z, upright, *stored, a, 1);
            image::reorient(*z, viaUpright, *upright, 1, b);
            EXPECT_TRUE(sameSamples(*viaUpright, *there));
        }
}
