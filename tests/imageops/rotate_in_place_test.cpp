// The turn written over its own image holds aside the rows it still reads: whatever the turn, the
// area read, the planes and the thread count, it must give rotateImage's samples and runs.
#include <gtest/gtest.h>

#include <cmath>

#include "imageops/rotate.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Every sample different from its neighbours, so that a row read from the wrong place shows.
AutoPtr<dng_image> busyScene(Zaffrel& z, uint32 h, uint32 w, uint32 planes)
{
    AutoPtr<dng_image> img = makeImage(z, h, w, planes, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32 p) {
        return 1000.0 + (double)((r * 7919u + c * 104729u + p * 31u) % 60000u);
    });
    return img;
}

} // namespace

TEST(RotateImageInPlace, GivesTheSamplesAndRunsOfTheCopyingTurn)
{
    struct Case {
        uint32 height, width, planes;
        dng_rect area; // empty: the whole image
        float angle;
        dng_point_real64 shift;
    };
    const Case cases[] = {
        {120, 160, 3, dng_rect(), 0.02f, {0.3, -0.7}},
        {120, 160, 3, dng_rect(), -0.05f, {-1.5, 2.25}},
        {120, 160, 1, dng_rect(6, 4, 111, 150), 0.03f, {0.5, 0.5}},
        {120, 160, 3, dng_rect(), 0.0f, {2.5, -3.25}},
        {97, 131, 3, dng_rect(3, 5, 90, 120), -0.01f, {0.0, 0.6}},
        // So large a turn holds more than half the image's rows aside: made in a second image.
        {120, 160, 3, dng_rect(), 0.4f, {1.0, 0.0}},
        {5, 40, 3, dng_rect(), 0.0f, {0.0, 1.5}},
    };
    for (const int32 threads : {1, 3, 8}) {
        auto z = makeRun(threads);
        for (const Case& t : cases) {
            SCOPED_TRACE(testing::Message() << threads << " threads, " << t.height << " x " << t.width << " x "
                                            << t.planes << ", angle " << t.angle);
            AutoPtr<dng_image> source = busyScene(*z, t.height, t.width, t.planes);
            const dng_rect area = t.area.IsEmpty() ? source->Bounds() : t.area;
            AutoPtr<dng_image> copied;
            image::ColumnRuns copiedRuns, runs;
            ASSERT_TRUE(image::rotateImage(*z, image::Bilinear, copied, *source, area, t.angle, t.shift, &copiedRuns));
            ASSERT_TRUE(image::rotateImageInPlace(*z, *source, area, t.angle, t.shift, &runs));
            EXPECT_TRUE(sameSamples(*copied, *source));
            ASSERT_EQ(runs.size(), copiedRuns.size());
            for (size_t r = 0; r < runs.size(); ++r) {
                EXPECT_EQ(runs[r].begin, copiedRuns[r].begin) << r;
                EXPECT_EQ(runs[r].end, copiedRuns[r].end) << r;
            }
        }
    }
}

TEST(RotateImageInPlace, BelowHalfPixelTouchesNothing)
{
    auto z = makeRun();
    AutoPtr<dng_image> image = busyScene(*z, 20, 30, 3);
    AutoPtr<dng_image> before(image->Clone());
    EXPECT_FALSE(image::rotateImageInPlace(*z, *image, image->Bounds(), 0.0f, {0.3, 0.3}));
    EXPECT_TRUE(sameSamples(*before, *image));
}
