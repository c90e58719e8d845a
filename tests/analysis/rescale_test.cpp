#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "analysis/rescale.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

constexpr float kTarget = 0.9997711181640625f; // 65520/65535

// A float image whose samples are value(r, c, p) for r, c < 10.
AutoPtr<dng_image> ramp(Zaffrel& z, uint32 planes, const std::function<float(uint32, uint32, uint32)>& value)
{
    AutoPtr<dng_image> img = makeImage(z, 10, 10, planes, ttFloat);
    fill<float>(*img, value);
    return img;
}

} // namespace

// The images whose clipped maximum asks for no brightening are left alone: same image, same samples.
TEST(Rescale, LeavesImagesAlone)
{
    struct Case {
        const char* what;
        float top;   // the largest sample; the rest are smaller
        uint8 floatBits;
    };
    for (const Case& c : {Case{"already full", 1.0f, 0}, Case{"just above full, not above 65535/65520", 1.0002f, 0},
                          Case{"above full, float output", 1.7f, 16}, Case{"all zero", 0.0f, 0},
                          Case{"negative", -0.25f, 0}, Case{"gain 1.0002, not above 65535/65520", 0.9998f, 0},
                          Case{"exactly the target", kTarget, 0}, Case{"float output", 0.5f, 16},
                          Case{"float32 output", 0.1f, 32}}) {
        SCOPED_TRACE(c.what);
        auto z = makeRun(2, [&](ZaffrelCtx& o) { o.floatBits = c.floatBits; });
        AutoPtr<dng_image> img = ramp(*z, 1, [&](uint32 r, uint32 col, uint32) {
            return r == 9 && col == 9 ? c.top : c.top * (float)(r * 10 + col) / 100.0f;
        });
        AutoPtr<dng_image> copy = ramp(*z, 1, [&](uint32 r, uint32 col, uint32) { return at<float>(*img, r, col); });
        const dng_image* before = img.Get();
        EXPECT_EQ(exposure::rescaleToFullRange(*z, img), 1.0f) << "the gain it reports";
        EXPECT_EQ(img.Get(), before);
        EXPECT_TRUE(sameSamples(*img, *copy));
    }
}

TEST(Rescale, BrightestSampleBecomesTheTarget)
{
    struct Case {
        float top;
        uint32 planes;
    };
    // Above 65535/65520 the result would clip in 16 bits: it is brought down the same way.
    for (const Case& c : {Case{0.5f, 1}, Case{0.5f, 3}, Case{0.9997f, 1}, Case{0.013f, 3}, Case{1.7f, 1},
                          Case{3.0f, 3}, Case{1.0003f, 1}}) {
        SCOPED_TRACE(testing::Message() << c.top << " planes " << c.planes);
        auto z = makeRun(3);
        // Plane 2 of the last pixel carries the maximum; every other sample lies below it.
        auto value = [&](uint32 r, uint32 col, uint32 p) {
            if (r == 9 && col == 9 && p == c.planes - 1) return c.top;
            return c.top * (float)(r * 10 + col) / 200.0f;
        };
        AutoPtr<dng_image> img = ramp(*z, c.planes, value);
        const dng_image* before = img.Get();
        const float gain = exposure::rescaleToFullRange(*z, img);
        ASSERT_NE(img.Get(), before) << "a rescale hands over a new image";
        EXPECT_EQ(img->PixelType(), (uint32)ttFloat);
        EXPECT_EQ(img->Planes(), c.planes);
        const float scale = (1.0f / c.top) * kTarget;
        EXPECT_FLOAT_EQ(gain, scale) << "the gain it reports";
        for (uint32 r = 0; r < 10; ++r)
            for (uint32 col = 0; col < 10; ++col)
                for (uint32 p = 0; p < c.planes; ++p)
                    ASSERT_FLOAT_EQ(at<float>(*img, r, col, p), value(r, col, p) * scale) << r << "," << col;
        EXPECT_NEAR(at<float>(*img, 9, 9, c.planes - 1), kTarget, 1e-7f);
    }
    // The worked case: a clipped maximum of 0.5 scales by about 1.99954, so 0.25 becomes about 0.49989.
    auto z = makeRun(2);
    AutoPtr<dng_image> img = ramp(*z, 1, [](uint32 r, uint32 c, uint32) { return r == 0 && c == 0 ? 0.5f : 0.25f; });
    exposure::rescaleToFullRange(*z, img);
    EXPECT_NEAR(at<float>(*img, 0, 1), 0.49989f, 1e-5f);
}

// The clip percentage leaves that share of pixels (ranked by their largest plane) above the
// target; those samples exceed 1.0 and are not clipped.
TEST(Rescale, ClipPercentRanksPixelMaxima)
{
    struct Case {
        float percent;
        uint32 aboveTarget; // pixels above the one at ascending rank round((100 - p) x 100 / 100)
    };
    for (const Case& c : {Case{10, 9}, Case{2.5f, 1}, Case{1.6f, 1}, Case{1, 0}, Case{0.4f, 0}, Case{50, 49}}) {
        SCOPED_TRACE(c.percent);
        auto z = makeRun(2, [&](ZaffrelCtx& o) { o.clipPercent = c.percent; });
        // Pixel values 0.004 ... 0.4 stored out of order, carried by different planes.
        auto value = [](uint32 r, uint32 col, uint32 p) {
            const uint32 i = (r * 10 + col) * 37 % 100;
            return p == i % 3 ? (float)(i + 1) * 0.004f : 0.001f;
        };
        AutoPtr<dng_image> img = ramp(*z, 3, value);
        exposure::rescaleToFullRange(*z, img);
        uint32 above = 0, atTarget = 0;
        float largest = 0.0f;
        for (uint32 r = 0; r < 10; ++r)
            for (uint32 col = 0; col < 10; ++col) {
                const float v = std::max({at<float>(*img, r, col, 0), at<float>(*img, r, col, 1), at<float>(*img, r, col, 2)});
                largest = std::max(largest, v);
                if (v > kTarget * 1.000001f) ++above;
                else if (v > kTarget * 0.999999f) ++atTarget;
            }
        EXPECT_EQ(above, c.aboveTarget);
        EXPECT_EQ(atTarget, 1u) << "one pixel lands on the target";
        if (c.aboveTarget >= 1) {
            EXPECT_GT(largest, 1.0f);
        }
    }
}

TEST(Rescale, RefusesImagesItCannotRead)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.clipPercent = 5; });
    AutoPtr<dng_image> shorts = makeImage(*z, 4, 4, 1, ttShort);
    shorts->SetConstant(1000);
    const dng_image* before = shorts.Get();
    expectDngError(dng_error_not_yet_implemented, [&] { exposure::rescaleToFullRange(*z, shorts); });
    EXPECT_EQ(shorts.Get(), before);

    AutoPtr<dng_image> twoPlanes = makeImage(*z, 4, 4, 2, ttFloat);
    twoPlanes->SetConstant_real32(0.25f);
    const std::string err = expectDngError(dng_error_not_yet_implemented, [&] { exposure::rescaleToFullRange(*z, twoPlanes); });
    EXPECT_NE(err.find("Unexpected number of image planes in findClippedMaxValue"), std::string::npos) << err;
}
