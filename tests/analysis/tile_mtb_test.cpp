/*
 * Checks the per-tile median threshold bitmap: the median it returns, the byte it writes for each
 * sample in the rectangle, and the noise threshold that widens the band around the median.
 */
#include <gtest/gtest.h>

#include "analysis/alignment.h"
#include "support/synthetic_images.h"

using namespace testimg;

TEST(ComputeTileMTB, FourSamplesWithThreshold)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.mtbNoiseThreshold = 5; });
    AutoPtr<dng_image> grey = makeImage(*z, 2, 2, 1, ttShort);
    const uint16 v[4] = {10, 20, 30, 40};
    fill<uint16>(*grey, [&](uint32 r, uint32 c, uint32) { return v[r * 2 + c]; });
    AutoPtr<dng_image> bits = makeImage(*z, 2, 2, 1, ttByte);
    const dng_noise_profile none;
    // Passing 0 as the median makes it compute one; of 10, 20, 30 and 40 it picks 20.
    EXPECT_EQ(alignment::computeTileMTB(*z, *bits, *grey, 0, grey->Bounds(), none, 0), 20);
    // Read off these cases, the low nibble marks a sample above the median and the high nibble one
    // farther than the threshold from it: 10 is below and far, while 30 and 40 are above and far.
    EXPECT_EQ(at<uint8>(*bits, 0, 0), 0xF0);
    EXPECT_EQ(at<uint8>(*bits, 0, 1), 0x00);
    EXPECT_EQ(at<uint8>(*bits, 1, 0), 0xFF);
    EXPECT_EQ(at<uint8>(*bits, 1, 1), 0xFF);
    // A given median is used as it is.
    EXPECT_EQ(alignment::computeTileMTB(*z, *bits, *grey, 35, grey->Bounds(), none, 0), 35);
    EXPECT_EQ(at<uint8>(*bits, 1, 0), 0x00);
    EXPECT_EQ(at<uint8>(*bits, 1, 1), 0x0F);  // 5 above the median is within the threshold
}

TEST(ComputeTileMTB, ConstantTileAndSubRectangle)
{
    auto z = makeRun();
    AutoPtr<dng_image> grey = makeImage(*z, 6, 8, 1, ttShort);
    grey->SetConstant(4321);
    AutoPtr<dng_image> bits = makeImage(*z, 6, 8, 1, ttByte);
    bits->SetConstant(0x55);
    const dng_rect r(1, 2, 4, 7);
    EXPECT_EQ(alignment::computeTileMTB(*z, *bits, *grey, 0, r, dng_noise_profile(), 0), 4321);
    for (uint32 y = 0; y < 6; ++y)
        for (uint32 x = 0; x < 8; ++x) {
            const bool inside = y >= 1 && y < 4 && x >= 2 && x < 7;
            // Only the rectangle's rows 1 to 3 and columns 2 to 6 are written; samples equal to
            // the median get 0x00.
            EXPECT_EQ(at<uint8>(*bits, y, x), inside ? 0x00 : 0x55);
        }
}

TEST(ComputeTileMTB, NoiseThresholdShrinksWithLevel)
{
    auto z = makeRun();
    const dng_noise_profile profile({dng_noise_function(2e-4, 1e-6)});
    const uint32 t0 = alignment::mtbThreshold(*z, 30000, profile, 0);
    const uint32 t1 = alignment::mtbThreshold(*z, 30000, profile, 1);
    const uint32 t3 = alignment::mtbThreshold(*z, 30000, profile, 3);
    // variance = (2e-4 * 30000/65535 + 1e-6) * sum(w^2); t = 65535 * 3 * sqrt(variance / 2^level)
    const double sw2 = 0.2126 * 0.2126 + 0.7152 * 0.7152 + 0.0722 * 0.0722;
    const double var = (2e-4 * 30000.0 / 65535.0 + 1e-6) * sw2;
    EXPECT_NEAR(t0, 65535.0 * 3.0 * std::sqrt(var), 1.0);
    EXPECT_NEAR(t1, 65535.0 * 3.0 * std::sqrt(var / 2.0), 1.0);
    EXPECT_NEAR(t3, 65535.0 * 3.0 * std::sqrt(var / 8.0), 1.0);
    // An empty noise profile still yields a nonzero threshold.
    EXPECT_EQ(alignment::mtbThreshold(*z, 30000, dng_noise_profile(), 3), 63u);
}

TEST(ComputeTileMTB, RefusesThreePlanes)
{
    auto z = makeRun();
    AutoPtr<dng_image> rgb = makeImage(*z, 2, 2, 3, ttShort);
    rgb->SetConstant(1);
    AutoPtr<dng_image> bits = makeImage(*z, 2, 2, 1, ttByte);
    const std::string err = expectDngError(dng_error_not_yet_implemented, [&] {
        alignment::computeTileMTB(*z, *bits, *rgb, 0, rgb->Bounds(), dng_noise_profile(), 0);
    });
    // Only single-plane grey images are read; three planes raise not-yet-implemented.
    EXPECT_NE(err.find("MTB for demosaiced images"), std::string::npos);
}
