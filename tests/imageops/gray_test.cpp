/*
 * Checks color::convertToGray and color::convertToMinChannel. convertToGray turns a three-plane
 * 16-bit or float image into one grey plane, optionally dividing each channel by a per-pixel
 * weight image; convertToMinChannel keeps each pixel's smallest sample. Single-pixel cases built
 * by grayOfPixel fix the weights 0.2126, 0.7152 and 0.0722, their summation order, and the output
 * rounding: 16-bit sources truncate, while float sources round and clamp. Larger images check that
 * every 16-bit value survives, that the thread count does not change results, and that unsupported
 * types or plane counts are refused.
 */
#include <gtest/gtest.h>

#include "imageops/gray.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Grey of one pixel, source and output pixel types as given.
template <typename S>
AutoPtr<dng_image> grayOfPixel(Zaffrel& z, S r, S g, S b, uint32 outType, const float* w = nullptr)
{
    // Only uint16 and float are used here, so the size of S picks the pixel type.
    const uint32 type = sizeof(S) == 2 ? ttShort : ttFloat;
    AutoPtr<dng_image> src = makeImage(z, 1, 1, 3, type);
    at<S>(*src, 0, 0, 0) = r;
    at<S>(*src, 0, 0, 1) = g;
    at<S>(*src, 0, 0, 2) = b;
    // Stays empty when there are no weights, so Get() passes nullptr.
    AutoPtr<dng_image> weights;
    if (w) {
        weights = makeImage(z, 1, 1, 3, ttFloat);
        for (uint32 p = 0; p < 3; ++p) at<float>(*weights, 0, 0, p) = w[p];
    }
    AutoPtr<dng_image> out;
    color::convertToGray(z, out, *src, outType, weights.Get());
    return out;
}

} // namespace

TEST(ConvertToGray, SixteenBitSourceTruncates)
{
    auto z = makeRun();
    struct Case {
        uint16 r, g, b, expected;
    };
    // 100, 200, 300 give 21.26 + 143.04 + 21.66 = 185.96, truncated to 185. For 13, 13, 13 the
    // expected 12 shows a float sum just under 13 being truncated.
    const Case cases[] = {{13, 13, 13, 12}, {65535, 65535, 65535, 65535}, {100, 200, 300, 185}, {0, 0, 10, 0},
                          {0, 0, 0, 0}};
    for (const Case& c : cases) {
        AutoPtr<dng_image> out = grayOfPixel<uint16>(*z, c.r, c.g, c.b, ttShort);
        ASSERT_EQ(out->Planes(), 1u);
        EXPECT_EQ(at<uint16>(*out, 0, 0), c.expected) << c.r << "," << c.g << "," << c.b;
    }
    AutoPtr<dng_image> f = grayOfPixel<uint16>(*z, 100, 200, 300, ttFloat);
    // Summed from zero in the same order so the float result matches exactly; a 16-bit source
    // feeding float output is scaled by 1/65535.
    const float y = ((0.0f + 100.0f * 0.2126f) + 200.0f * 0.7152f) + 300.0f * 0.0722f;
    EXPECT_EQ(at<float>(*f, 0, 0), y * (1.0f / 65535.0f));
}

TEST(ConvertToGray, FloatSourceRoundsToSixteenBit)
{
    auto z = makeRun();
    const float k = 1.0f / 65535.0f;
    // The same 185.96 rounds to 186 here, and 10 × 0.0722 = 0.722 rounds to 1, where the 16-bit
    // source gave 185 and 0.
    EXPECT_EQ(at<uint16>(*grayOfPixel<float>(*z, 100 * k, 200 * k, 300 * k, ttShort), 0, 0), 186);
    EXPECT_EQ(at<uint16>(*grayOfPixel<float>(*z, 0, 0, 10 * k, ttShort), 0, 0), 1);
    // Out of range values are clamped.
    EXPECT_EQ(at<uint16>(*grayOfPixel<float>(*z, 3.0f, 3.0f, 3.0f, ttShort), 0, 0), 65535);
    EXPECT_EQ(at<uint16>(*grayOfPixel<float>(*z, -1.0f, -1.0f, -1.0f, ttShort), 0, 0), 0);
}

TEST(ConvertToGray, EqualFloatChannelsGiveEverySixteenBitValue)
{
    auto z = makeRun(4);
    AutoPtr<dng_image> src = makeImage(*z, 256, 256, 3, ttFloat);
    // The 65536 pixels hold every value n/65535 for n = 0..65535 in all three planes. As the
    // weights sum to one, each must round back to exactly n.
    fill<float>(*src, [](uint32 r, uint32 c, uint32) { return (float)(r * 256 + c) / 65535.0f; });
    AutoPtr<dng_image> out;
    color::convertToGray(*z, out, *src, ttShort, nullptr);
    for (uint32 r = 0; r < 256; ++r)
        for (uint32 c = 0; c < 256; ++c) ASSERT_EQ(at<uint16>(*out, r, c), r * 256 + c);
}

TEST(ConvertToGray, WeightsDivideEachChannel)
{
    auto z = makeRun();
    const float two[3] = {2, 2, 2};
    // Each channel 1 divided by weight 2 is 0.5, and the grey of three equal 0.5 values is 0.5.
    EXPECT_FLOAT_EQ(at<float>(*grayOfPixel<float>(*z, 1, 1, 1, ttFloat, two), 0, 0), 0.5f);
    const float zero[3] = {0, 0, 0};
    // Zero samples with zero weights must give 0, for float and 16-bit sources alike.
    EXPECT_EQ(at<uint16>(*grayOfPixel<float>(*z, 0, 0, 0, ttShort, zero), 0, 0), 0);
    EXPECT_EQ(at<uint16>(*grayOfPixel<uint16>(*z, 0, 0, 0, ttShort, zero), 0, 0), 0);
    const float quarter[3] = {0.25f, 0.25f, 0.25f};
    // 60000 / 0.25 = 240000 exceeds the 16-bit range and is clamped to 65535.
    EXPECT_EQ(at<uint16>(*grayOfPixel<uint16>(*z, 60000, 60000, 60000, ttShort, quarter), 0, 0), 65535);
}

TEST(ConvertToGray, TypeZeroKeepsSourceTypeAndOutputIsReused)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 3, 4, 3, ttFloat);
    fill<float>(*src, [](uint32, uint32, uint32) { return 0.5f; });
    AutoPtr<dng_image> out;
    // An output type of 0 keeps the source's pixel type.
    color::convertToGray(*z, out, *src, 0, nullptr);
    EXPECT_EQ(out->PixelType(), (uint32)ttFloat);
    EXPECT_EQ(out->Bounds(), src->Bounds());
    dng_image* held = out.Get();
    // The output from the first call already fits, so the second call keeps it.
    color::convertToGray(*z, out, *src, 0, nullptr);
    EXPECT_EQ(out.Get(), held);
}

TEST(ConvertToGray, RefusesUnsupportedImages)
{
    auto z = makeRun();
    AutoPtr<dng_image> bytes = makeImage(*z, 2, 2, 3, ttByte);
    AutoPtr<dng_image> out;
    // Byte sources and byte outputs are refused with the same message.
    std::string err = expectDngError(dng_error_not_yet_implemented, [&] { color::convertToGray(*z, out, *bytes, ttShort); });
    EXPECT_NE(err.find("Converting to grey for unsupported pixel types"), std::string::npos);
    AutoPtr<dng_image> rgb = makeImage(*z, 2, 2, 3, ttShort);
    err = expectDngError(dng_error_not_yet_implemented, [&] { color::convertToGray(*z, out, *rgb, ttByte); });
    EXPECT_NE(err.find("Converting to grey for unsupported pixel types"), std::string::npos);
    AutoPtr<dng_image> mono = makeImage(*z, 2, 2, 1, ttShort);
    // A one-plane source is refused as well.
    expectDngError(dng_error_not_yet_implemented, [&] { color::convertToGray(*z, out, *mono, ttShort); });
    AutoPtr<dng_image> smallWeights = makeImage(*z, 1, 2, 3, ttFloat);
    // A 1 × 2 weight image does not cover the 2 × 2 source, and is refused with dng_error_unknown.
    expectDngError(dng_error_unknown, [&] { color::convertToGray(*z, out, *rgb, ttShort, smallWeights.Get()); });
}

TEST(ConvertToGray, SameResultOnOneAndEightThreads)
{
    AutoPtr<dng_image> results[2];
    int i = 0;
    for (int32 threads : {1, 8}) {
        auto z = makeRun(threads);
        AutoPtr<dng_image> src = makeImage(*z, 61, 47, 3, ttShort);
        // Reseeded on each pass so both runs see identical source and weight samples.
        Lcg rng(11);
        fill<uint16>(*src, [&](uint32, uint32, uint32) { return rng.next() & 0xFFFF; });
        AutoPtr<dng_image> w = makeImage(*z, 61, 47, 3, ttFloat);
        fill<float>(*w, [&](uint32, uint32, uint32) { return 0.5f + (float)rng.uniform(); });
        color::convertToGray(*z, results[i++], *src, ttFloat, w.Get());
    }
    EXPECT_TRUE(sameSamples(*results[0], *results[1]));
}

TEST(ConvertToMinChannel, SmallestSampleToEveryOutputPlane)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 1, 2, 3, ttShort);
    const uint16 v[2][3] = {{500, 200, 65535}, {7, 9, 8}};
    for (uint32 c = 0; c < 2; ++c)
        for (uint32 p = 0; p < 3; ++p) at<uint16>(*src, 0, c, p) = v[c][p];
    AutoPtr<dng_image> one;
    // The last argument is the number of output planes.
    color::convertToMinChannel(*z, one, *src, 1);
    ASSERT_EQ(one->Planes(), 1u);
    EXPECT_EQ(one->PixelType(), (uint32)ttShort);
    // Pixel (0, 0) holds 500, 200, 65535, so its minimum is 200; pixel (0, 1) holds 7, 9, 8,
    // giving 7.
    EXPECT_EQ(at<uint16>(*one, 0, 0), 200);
    EXPECT_EQ(at<uint16>(*one, 0, 1), 7);
    AutoPtr<dng_image> three;
    // With three output planes the minimum is written to each.
    color::convertToMinChannel(*z, three, *src, 3);
    ASSERT_EQ(three->Planes(), 3u);
    for (uint32 p = 0; p < 3; ++p) {
        EXPECT_EQ(at<uint16>(*three, 0, 0, p), 200);
        EXPECT_EQ(at<uint16>(*three, 0, 1, p), 7);
    }
}
