/*
 * Tests PlaneView, a typed view over a dng_image's samples. Positions (row, column, plane) count
 * from the top-left corner of the bounds. Pixel and Row return pointers that are stepped with
 * PlaneStep and ColStep. Writes through a non-const view reach the image buffer, and a sample type
 * that does not match the image's is expected to throw.
 */
#include <gtest/gtest.h>

#include "sdk/host/host.h"
#include "sdk/image/plane_view.h"
#include "support/dng_errors.h"

namespace {

// An image whose bounds do not start at the origin, three planes: (row, column, plane) of the
// view count from the top-left corner of the bounds.
TEST(PlaneView, CountsFromTheBoundsAndReachesEveryPlane)
{
    dng_host host;
    // The bounds run over rows 10 to 12 and columns 20 to 23, which gives 3 rows and 4 columns.
    AutoPtr<dng_image> img(host.Make_dng_image(dng_rect(10, 20, 13, 24), 3, ttShort));
    dng_pixel_buffer& b = img->Buffer();
    for (int32 r = 10; r < 13; ++r)
        for (int32 c = 20; c < 24; ++c)
            for (uint32 p = 0; p < 3; ++p) *b.DirtyPixel_uint16(r, c, p) = (uint16)(100 * (r - 10) + 10 * (c - 20) + p);

    const PlaneView<const uint16> v(*img);
    EXPECT_EQ(v.Height(), 3);
    EXPECT_EQ(v.Width(), 4);
    EXPECT_EQ(v.Planes(), 3u);
    EXPECT_EQ(v(2, 3, 1), 231);
    EXPECT_EQ(v.Pixel(1, 2)[2 * v.PlaneStep()], 122);
    EXPECT_EQ(v.Row(2)[3 * v.ColStep()], 230);
    // These read plane 0 with each coordinate clamped into range. For example, (1,9) becomes
    // (1,3), giving 130, and (-5,-5) becomes (0,0), giving 0.
    const std::pair<std::pair<int32, int32>, uint16> clamped[] = {
        {{-5, -5}, 0}, {{-1, 2}, 20}, {{1, 9}, 130}, {{7, 1}, 210}, {{3, 4}, 230}};
    for (const auto& [rc, want] : clamped) EXPECT_EQ(v.Clamped(rc.first, rc.second), want) << rc.first << "," << rc.second;

    const PlaneView<uint16> w(*img);
    w(0, 0, 2) = 4242;
    const PlaneView<const uint16> read(w);
    EXPECT_EQ(read(0, 0, 2), 4242);
    // The buffer itself is read at absolute coordinates: view (0,0) is image (10,20).
    EXPECT_EQ(*b.ConstPixel_uint16(10, 20, 2), 4242);
}

TEST(PlaneView, PixelTypeMustMatch)
{
    dng_host host;
    AutoPtr<dng_image> img(host.Make_dng_image(dng_rect(2, 2), 1, ttFloat));
    EXPECT_NO_THROW(PlaneView<const real32>{*img});
    EXPECT_EQ(testsupport::errorCodeOf([&] { PlaneView<const uint16>{*img}; }), dng_error_unknown)
        << "a float image read as 16-bit samples";
}

} // namespace
