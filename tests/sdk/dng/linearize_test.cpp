/*
 * Builds small stage-1 images with one or three planes, black patterns of several repeat sizes, an
 * optional linearisation table and an optional active area, runs BuildStage2Image on them, and
 * checks every stage-2 sample against a separate computation. The expected stage-3 black is the
 * lowest black-to-white ratio over all pattern cells, scaled to 65535. Each sample goes through
 * the table if there is one, clamped to its last entry, and is then mapped linearly from its own
 * cell's black and its plane's white.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/dng/negative.h"
#include "sdk/host/host.h"

namespace {

// The linear map of one sample: the site's black to the stage-2 black, white to 65535.
uint16 expected(double x, double black, double white, double blackOut)
{
    // Adding 0.5 before the floor rounds half up, so x at black gives exactly blackOut and x at
    // white gives 65535. Samples under black land below blackOut instead of being clipped there,
    // until the clamp stops them at 0.
    const double y = std::floor(blackOut + (x - black) * (65535.0 - blackOut) / (white - black) + 0.5);
    return (uint16)std::clamp(y, 0.0, 65535.0);
}

} // namespace

TEST(Linearize, EverySiteOfTheBlackPatternTakesItsOwnBlackAndTable)
{
    struct Case {
        uint32 planes;
        dng_point repeat;
        bool table;
        dng_rect active; // empty: the whole image
    };
    const Case cases[] = {
        {1, dng_point(1, 1), false, dng_rect()},
        {1, dng_point(2, 2), false, dng_rect()},
        {1, dng_point(2, 3), true, dng_rect(1, 3, 9, 12)}, // a cell pattern the odd active area shifts
        {3, dng_point(1, 2), false, dng_rect()},
        {3, dng_point(2, 2), true, dng_rect(2, 1, 10, 13)},
    };
    for (const Case& t : cases) {
        dng_host host;
        dng_negative n;
        const dng_rect bounds(11, 14);
        AutoPtr<dng_image> s1(host.Make_dng_image(bounds, t.planes, ttShort));
        for (int32 r = 0; r < 11; ++r)
            for (int32 c = 0; c < 14; ++c)
                for (uint32 p = 0; p < t.planes; ++p)
                    *s1->Buffer().DirtyPixel_uint16(r, c, p) = (uint16)(200 + r * 311 + c * 97 + p * 1000 + (r * c % 7) * 3);
        n.fRawBlackLevelRepeat = t.repeat;
        // There is one black per pattern cell per plane, with planes varying fastest: a 2 x 3
        // repeat on one plane gives 6 blacks, and 2 x 2 on three planes gives 12.
        const uint32 cells = (uint32)(t.repeat.v * t.repeat.h) * t.planes;
        n.fRawBlackLevel.resize(cells);
        for (uint32 k = 0; k < cells; ++k) n.fRawBlackLevel[k] = 150.0 + 17.0 * k;
        n.fRawWhiteLevel = {15000, 14000, 13000, 13000};
        if (t.table) {
            n.fLinearizationTable.resize(9000);
            for (size_t i = 0; i < n.fLinearizationTable.size(); ++i) n.fLinearizationTable[i] = (uint16)(i + i / 3);
        }
        if (!t.active.IsEmpty()) n.fActiveArea = t.active;
        AutoPtr<dng_image> stage1(s1.Release());
        n.SetStage1Image(stage1);
        n.BuildStage2Image(host);
        const dng_image& s2 = *n.Stage2Image();
        const dng_rect a = t.active.IsEmpty() ? bounds : t.active;
        ASSERT_EQ(s2.Height(), a.H());
        ASSERT_EQ(s2.Width(), a.W());
        double lowest = 1.0;
        for (uint32 k = 0; k < cells; ++k)
            lowest = std::min(lowest, n.fRawBlackLevel[k] / (double)n.fRawWhiteLevel[std::min<uint32>(k % t.planes, 3)]);
        const double blackOut = std::floor(65535.0 * lowest + 0.5);
        EXPECT_EQ(n.Stage3BlackLevel(), (uint16)blackOut);
        for (int32 r = 0; r < (int32)a.H(); ++r)
            for (int32 c = 0; c < (int32)a.W(); ++c)
                for (uint32 p = 0; p < t.planes; ++p) {
                    // Stage 2 starts at the active area's top-left corner, so stage 1 is read
                    // offset by a.t and a.l.
                    uint32 x = *n.Stage1Image()->Buffer().ConstPixel_uint16(r + a.t, c + a.l, p);
                    if (t.table) x = n.fLinearizationTable[std::min<size_t>(x, n.fLinearizationTable.size() - 1)];
                    // The pattern phase counts from the active area's corner, because r and c are
                    // relative to a, not to the stage-1 origin. The cases with odd active offsets
                    // tell these two apart.
                    const uint32 k = ((uint32)(r % t.repeat.v) * (uint32)t.repeat.h + (uint32)(c % t.repeat.h)) * t.planes + p;
                    ASSERT_EQ(*s2.Buffer().ConstPixel_uint16(r, c, p),
                              expected(x, n.fRawBlackLevel[k], n.fRawWhiteLevel[std::min<uint32>(p, 3)], blackOut))
                        << t.planes << " planes, repeat " << t.repeat.v << "x" << t.repeat.h << " at " << r << "," << c
                        << "," << p;
                }
    }
}
