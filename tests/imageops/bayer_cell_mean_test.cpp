#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "imageops/bayer.h"
#include "support/synthetic_images.h"

using namespace testimg;

// A patch of one colour, sampled by a mosaic of any phase (and with each site doubled as the
// half-pixel sequences hold it), has one mean at every pixel, the right and bottom edges included:
// a sum over a window smaller than the pattern would change with the colour under its corner.
// Below black the mean stops at 0 rather than wrapping round to a bright value.
TEST(CellMean, FlatColourGivesOneValueAtEveryPixelAndPhase)
{
    auto z = makeRun(3);
    const uint16 colour[3] = {4000, 10000, 20000};
    struct Case {
        uint32 height, width, block;
        int32 phaseV, phaseH;
        uint32 pixelType;
        uint16 black;
    };
    for (const Case& c : {Case{6, 8, 1, 0, 0, ttShort, 0}, Case{7, 9, 1, 1, 0, ttShort, 0},
                          Case{7, 9, 1, 0, 1, ttShort, 512}, Case{5, 5, 1, 1, 1, ttFloat, 0},
                          Case{12, 14, 2, 0, 0, ttShort, 0}, Case{13, 11, 2, 1, 1, ttShort, 256},
                          Case{9, 10, 2, 1, 0, ttFloat, 100}, Case{6, 8, 1, 1, 0, ttShort, 30000}}) {
        SCOPED_TRACE(std::to_string(c.height) + " x " + std::to_string(c.width) + " block " + std::to_string(c.block) +
                     " phase " + std::to_string(c.phaseV) + "," + std::to_string(c.phaseH) +
                     (c.pixelType == ttFloat ? " float" : " 16-bit") + " black " + std::to_string(c.black));
        AutoPtr<dng_image> mosaic = makeImage(*z, c.height, c.width, 1, c.pixelType);
        const auto site = [&](uint32 r, uint32 col) {
            return colour[((r / c.block + (uint32)c.phaseV) & 1) + ((col / c.block + (uint32)c.phaseH) & 1)];
        };
        if (c.pixelType == ttFloat) fill<real32>(*mosaic, [&](uint32 r, uint32 col, uint32) { return site(r, col) / 65535.0f; });
        else fill<uint16>(*mosaic, [&](uint32 r, uint32 col, uint32) { return site(r, col); });

        AutoPtr<dng_image> mean;
        bayer::cellMean(*z, mean, *mosaic, 2 * c.block, c.black);
        ASSERT_EQ(mean->Bounds(), mosaic->Bounds());
        ASSERT_EQ(mean->Planes(), 1u);
        ASSERT_EQ(mean->PixelType(), (uint32)ttShort);
        const int expected = std::max(0, (colour[0] + 2 * colour[1] + colour[2]) / 4 - c.black);
        for (uint32 r = 0; r < c.height; ++r)
            for (uint32 col = 0; col < c.width; ++col)
                ASSERT_NEAR(at<uint16>(*mean, r, col), expected, 1) << "at " << r << ", " << col;
    }
}
