/*
 * Checks the exposure statistics on small synthetic images: plain minimum and maximum, clipped
 * maxima and minima that rank each pixel by its largest plane, a histogram median that answers
 * with a midpoint, and the split of pixels around two thresholds, each against values worked out
 * by hand or by brute force.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/statistics.h"
#include "support/synthetic_images.h"

using namespace testimg;

// Nothing is visited, so the reductions return their start values, the largest finite float and
// its negative.
TEST(Statistics, EmptyImageGivesStartValues)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> img = makeImage(*z, 0, 10, 1, ttFloat);
    EXPECT_EQ(exposure::findMinValue(*z, *img), 3.4028235e38f);
    EXPECT_EQ(exposure::findMaxValue(*z, *img), -3.4028235e38f);
    const auto [lo, hi] = exposure::findMinMaxValues(*z, *img);
    EXPECT_EQ(lo, 3.4028235e38f);
    EXPECT_EQ(hi, -3.4028235e38f);
}

TEST(Statistics, MinMaxMatchBruteForceOnAnyThreadCount)
{
    // The answer must not depend on how rows are sliced among threads; min and max never round, so
    // equality is exact.
    for (int32 threads : {1, 3, 8}) {
        auto z = makeRun(threads, [](ZaffrelCtx& o) { o.slicesPerThread = 3; });
        AutoPtr<dng_image> img = makeImage(*z, 53, 41, 3, ttFloat);
        Lcg rng(5);
        float lo = 1e30f, hi = -1e30f;
        fill<float>(*img, [&](uint32, uint32, uint32) {
            const float v = (float)(rng.uniform() * 4.0 - 1.5);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            return v;
        });
        EXPECT_EQ(exposure::findMinValue(*z, *img), lo);
        EXPECT_EQ(exposure::findMaxValue(*z, *img), hi);
        const auto [mn, mx] = exposure::findMinMaxValues(*z, *img);
        EXPECT_EQ(mn, lo);
        EXPECT_EQ(mx, hi);
    }
}

TEST(ClippedMax, RanksOfARamp)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 10, 10, 1, ttFloat);
    // Stored out of order so that the selection has work to do.
    fill<float>(*img, [](uint32 r, uint32 c, uint32) { return (float)((r * 10 + c) * 37 % 100); });
    struct Case {
        float percent, expected;
    };
    // The rank is round((100 - p) x 100 / 100): 10 % gives the value 90, while 0 % and 0.4 % give
    // rank 100, past the last pixel, so the plain maximum 99 comes back.
    for (const Case& c : {Case{1, 99}, Case{10, 90}, Case{0, 99}, Case{100, 0}, Case{50, 50}, Case{0.4f, 99}})
        EXPECT_EQ(exposure::findClippedMaxValue(*z, *img, c.percent), c.expected) << c.percent;
    // The clipped minimum at 10 % is 10; at 100 % it is again the smallest value, 0.
    EXPECT_EQ(exposure::findClippedMinValue(*z, *img, 0), 0.0f);
    EXPECT_EQ(exposure::findClippedMinValue(*z, *img, 10), 10.0f);
    EXPECT_EQ(exposure::findClippedMinValue(*z, *img, 100), 0.0f);
}

TEST(ClippedMax, AgainstSortedPixelMaxima)
{
    auto z = makeRun(4);
    AutoPtr<dng_image> img = makeImage(*z, 40, 25, 3, ttFloat);
    Lcg rng(3);
    fill<float>(*img, [&](uint32, uint32, uint32) { return (float)rng.uniform(); });
    std::vector<float> maxima;
    for (uint32 r = 0; r < 40; ++r)
        for (uint32 c = 0; c < 25; ++c)
            maxima.push_back(std::max({at<float>(*img, r, c, 0), at<float>(*img, r, c, 1), at<float>(*img, r, c, 2)}));
    std::sort(maxima.begin(), maxima.end());
    for (float p : {0.5f, 1.0f, 2.5f, 33.0f, 99.9f}) {
        // For 1000 pixels, 0.5 % gives k = 995 and 99.9 % gives k = 1.
        const size_t k = (size_t)std::floor((100.0 - p) * 1000 / 100 + 0.5);
        EXPECT_EQ(exposure::findClippedMaxValue(*z, *img, p), maxima[k]) << p;
    }
}

TEST(ClippedMax, ThreePlanePixelCountsAsItsLargestSample)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 1, 2, 3, ttFloat);
    const float v[3] = {0.2f, 0.9f, 0.4f};
    fill<float>(*img, [&](uint32, uint32, uint32 p) { return v[p]; });
    EXPECT_EQ(exposure::findClippedMaxValue(*z, *img, 50), 0.9f);
    // The median also ranks pixel maxima: both pixels count as 0.9, in bin [0.9, 1.0] with
    // midpoint 0.95.
    EXPECT_FLOAT_EQ(exposure::findMedianValue(*z, *img, 0, 1, 10), 0.95f);
}

TEST(ClippedMax, TwoPlanesOnlyRefusedWhenPixelsAreLeftOut)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 2, 2, 2, ttFloat);
    fill<float>(*img, [](uint32 r, uint32 c, uint32 p) { return r + c + p * 10.0f; });
    // At 0 % no pixel is left out, so two planes pass and the answer is the largest sample, 1 + 1
    // + 10.
    EXPECT_EQ(exposure::findClippedMaxValue(*z, *img, 0), 12.0f);
    const std::string err =
        expectDngError(dng_error_not_yet_implemented, [&] { exposure::findClippedMaxValue(*z, *img, 30); });
    EXPECT_NE(err.find("Unexpected number of image planes in findClippedMaxValue"), std::string::npos);
    const std::string err2 =
        expectDngError(dng_error_not_yet_implemented, [&] { exposure::findClippedMinValue(*z, *img, 30); });
    EXPECT_NE(err2.find("Unexpected number of image planes in findClippedMinValue"), std::string::npos);
}

TEST(ClippedMax, LargePixelCountStillFallsBackToPlainMaximum)
{
    // 2^24 + 3 pixels: in single precision the count rounds up, so the rank for 0 % would lie past
    // the last pixel.
    auto z = makeRun(2);
    const uint32 n = (1u << 24) + 3;
    AutoPtr<dng_image> img = makeImage(*z, 1, n, 1, ttFloat);
    float* p = &at<float>(*img, 0, 0);
    for (uint32 i = 0; i < n; ++i) p[i] = (float)(i % 1000) * 0.001f;
    p[n - 2] = 7.0f;
    // At 1e-6 % the rank is about n - 0.17, which rounds to n, again past the end.
    EXPECT_EQ(exposure::findClippedMaxValue(*z, *img, 0.0f), 7.0f);
    EXPECT_EQ(exposure::findClippedMaxValue(*z, *img, 1e-6f), 7.0f);
}

TEST(MedianValue, HistogramCases)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 2, 2, 1, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32, uint32) { return r == 0 ? 0 : 65535; });
    // Two of four pixels at zero put the median in the first of 100 bins, whose midpoint is 0.005.
    EXPECT_FLOAT_EQ(exposure::findMedianValue(*z, *img, 0, 1, 100), 0.005f);
    // Zero bins return the range midpoint.
    EXPECT_EQ(exposure::findMedianValue(*z, *img, 0.2f, 0.6f, 0), 0.4f);
    // No pixel lies in [0.5, 0.9].
    EXPECT_EQ(exposure::findMedianValue(*z, *img, 0.5f, 0.9f, 10), 0.7f);

    AutoPtr<dng_image> high = makeImage(*z, 2, 2, 1, ttFloat);
    fill<float>(*high, [](uint32, uint32, uint32) { return 1.0f; });
    // A sample of exactly 1.0 counts in the last bin, [0.99, 1.0].
    EXPECT_FLOAT_EQ(exposure::findMedianValue(*z, *high, 0, 1, 100), 0.995f);
}

TEST(MedianValue, RangeHoldingFewerThanHalfGivesMidpoint)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 1, 5, 1, ttFloat);
    const float v[5] = {0.1f, 0.8f, 0.85f, 0.9f, 0.95f};
    for (uint32 i = 0; i < 5; ++i) at<float>(*img, 0, i) = v[i];
    // Only 0.1 lies in range, fewer than half of five, so the range midpoint comes back, not the
    // bin midpoint 0.11.
    EXPECT_FLOAT_EQ(exposure::findMedianValue(*z, *img, 0.0f, 0.2f, 10), 0.1f);
    // The third of five pixels is reached in bin [0.8, 0.9], whose midpoint is 0.85.
    EXPECT_FLOAT_EQ(exposure::findMedianValue(*z, *img, 0.0f, 1.0f, 10), 0.85f);
}

TEST(MedianValue, ConstantImageWithEmptyRange)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = makeImage(*z, 3, 3, 3, ttFloat);
    fill<float>(*img, [](uint32, uint32, uint32) { return 0.25f; });
    const float m = exposure::findMedianValue(*z, *img, 0.25f, 0.25f, 100);
    EXPECT_EQ(m, 0.25f);
}

TEST(ThreeBuckets, Fractions)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 2, 5, 1, ttFloat);
    fill<float>(*img, [](uint32 r, uint32 c, uint32) { return (float)(r * 5 + c); });
    // Samples 0 to 9 split as {0, 1}, {2 to 5} with both thresholds counted between, and {6 to 9},
    // each as a share of ten pixels.
    const auto [below, between, above] = exposure::threeBucketProblem(*z, *img, 2.0f, 5.0f);
    EXPECT_FLOAT_EQ(below, 0.2f);
    EXPECT_FLOAT_EQ(between, 0.4f);
    EXPECT_FLOAT_EQ(above, 0.4f);
}
