/*
 * Checks the image:: helpers that allocate, copy, convert, crop and shift dng_image objects held
 * in AutoPtr outputs. prepareImage decides whether an output can be kept or must be rebuilt from a
 * model image. cloneImage converts between 8-bit, 16-bit and float with clamping and rounding, and
 * cropImage copies an area to a fresh image at the origin. shiftImage moves content by an offset
 * while keeping the source bounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imageops/image_geometry.h"
#include "imageops/image_prepare.h"
#include "support/synthetic_images.h"

using namespace testimg;

TEST(PrepareImage, KeepsFittingImageWithItsSamplesAndReplacesOtherType)
{
    auto z = makeRun();
    AutoPtr<dng_image> like = makeImage(*z, 4, 5, 3, ttShort);
    AutoPtr<dng_image> out = makeImage(*z, 4, 5, 3, ttShort);
    at<uint16>(*out, 2, 3, 1) = 4242;
    dng_image* held = out.Get();
    // Going by these expectations, a type or plane count of 0 takes the model's, and the last
    // argument scales the bounds. An output that fits is kept with its samples untouched.
    image::prepareImage(*z->host, out, *like, 0, 0, 1);
    EXPECT_EQ(out.Get(), held);
    EXPECT_EQ(at<uint16>(*out, 2, 3, 1), 4242);

    // A different pixel type forces a new image, which keeps the model's three planes and its
    // bounds.
    image::prepareImage(*z->host, out, *like, ttFloat, 0, 1);
    EXPECT_NE(out.Get(), held);
    EXPECT_EQ(out->PixelType(), (uint32)ttFloat);
    EXPECT_EQ(out->Planes(), 3u);
    EXPECT_EQ(out->Bounds(), like->Bounds());

    image::prepareImage(*z->host, out, *like, ttFloat, 1, 2);
    // A factor of 2 doubles the model's 4 × 5 to 8 × 10, and a plane count of 1 overrides the
    // model's 3.
    EXPECT_EQ(out->Bounds(), dng_rect(0, 0, 8, 10));
    EXPECT_EQ(out->Planes(), 1u);
}

TEST(PrepareImage, OwnImageAsModel)
{
    auto z = makeRun();
    AutoPtr<dng_image> out = makeImage(*z, 6, 7, 1, ttShort);
    dng_image* held = out.Get();
    image::prepareImage(*z->host, out, *out, 0, 0, 1);
    EXPECT_EQ(out.Get(), held);
    // The model is the image being replaced, yet the new float image keeps the old 6 × 7 bounds,
    // so the model's bounds are taken before the old image goes.
    image::prepareImage(*z->host, out, *out, ttFloat, 0, 1);
    EXPECT_EQ(out->Bounds(), dng_rect(0, 0, 6, 7));
    EXPECT_EQ(out->PixelType(), (uint32)ttFloat);
}

TEST(CloneImage, SameTypeCopiesEverySampleAndReusesOutput)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> src = makeImage(*z, 9, 11, 3, ttShort);
    fill<uint16>(*src, [](uint32 r, uint32 c, uint32 p) { return r * 1000 + c * 10 + p; });
    AutoPtr<dng_image> out = makeImage(*z, 9, 11, 3, ttShort);
    dng_image* held = out.Get();
    // Type 0 keeps the source type, so the fitting 16-bit output is reused and overwritten.
    image::cloneImage(*z, out, *src, 0);
    EXPECT_EQ(out.Get(), held);
    EXPECT_TRUE(sameSamples(*out, *src));
}

TEST(CloneImage, ConversionsClampAndRound)
{
    auto z = makeRun();
    struct Case {
        float in;
        uint16 out;
    };
    // 0.5 × 65535 = 32767.5 rounds up to 32768, and 1/65535 maps back to 1. NaN and anything at or
    // below 0 give 0, and anything above 1, infinity included, gives 65535.
    const Case cases[] = {{1.0000001f, 65535}, {-0.2f, 0}, {0.5f, 32768}, {0.0f, 0}, {2.5f, 65535},
                          {std::numeric_limits<float>::quiet_NaN(), 0}, {-std::numeric_limits<float>::infinity(), 0},
                          {std::numeric_limits<float>::infinity(), 65535}, {1.0f / 65535.0f, 1}};
    const uint32 n = sizeof(cases) / sizeof(cases[0]);
    AutoPtr<dng_image> src = makeImage(*z, 1, n, 1, ttFloat);
    for (uint32 i = 0; i < n; ++i) at<float>(*src, 0, i) = cases[i].in;
    AutoPtr<dng_image> out;
    image::cloneImage(*z, out, *src, ttShort);
    ASSERT_EQ(out->PixelType(), (uint32)ttShort);
    for (uint32 i = 0; i < n; ++i) EXPECT_EQ(at<uint16>(*out, 0, i), cases[i].out) << "input " << cases[i].in;
}

TEST(CloneImage, IntegerToFloat)
{
    auto z = makeRun();
    AutoPtr<dng_image> src16 = makeImage(*z, 2, 2, 1, ttShort);
    fill<uint16>(*src16, [](uint32 r, uint32 c, uint32) { return r == 0 && c == 0 ? 65535 : r * 2 + c; });
    AutoPtr<dng_image> out;
    image::cloneImage(*z, out, *src16, ttFloat);
    // 16-bit samples are scaled by 1/65535, so 65535 becomes exactly 1 and 3 becomes exactly 3 ×
    // (1/65535).
    EXPECT_EQ(at<float>(*out, 0, 0), 1.0f);
    EXPECT_EQ(at<float>(*out, 1, 1), 3.0f * (1.0f / 65535.0f));

    AutoPtr<dng_image> src8 = makeImage(*z, 1, 2, 1, ttByte);
    at<uint8>(*src8, 0, 0) = 255;
    at<uint8>(*src8, 0, 1) = 51;
    image::cloneImage(*z, out, *src8, ttFloat);
    EXPECT_EQ(at<float>(*out, 0, 0), 1.0f);
    // Byte samples are scaled by 1/255 in the same way.
    EXPECT_EQ(at<float>(*out, 0, 1), 51.0f * (1.0f / 255.0f));
}

TEST(CropImage, CopiesAreaToOriginInANewImage)
{
    auto z = makeRun(4);
    AutoPtr<dng_image> src = makeImage(*z, 10, 12, 3, ttShort);
    fill<uint16>(*src, [](uint32 r, uint32 c, uint32 p) { return r * 100 + c * 3 + p; });
    AutoPtr<dng_image> out = makeImage(*z, 5, 4, 3, ttShort);
    dng_image* held = out.Get();
    // The rect is (top, left, bottom, right), so the area is rows 3..7 and columns 6..9, giving 5
    // × 4.
    image::cropImage(*z, out, *src, dng_rect(3, 6, 8, 10));
    // Although the held output already has the crop's size, a new image is expected.
    EXPECT_NE(out.Get(), held);
    ASSERT_EQ(out->Bounds(), dng_rect(0, 0, 5, 4));
    for (uint32 r = 0; r < 5; ++r)
        for (uint32 c = 0; c < 4; ++c)
            for (uint32 p = 0; p < 3; ++p) EXPECT_EQ(at<uint16>(*out, r, c, p), at<uint16>(*src, r + 3, c + 6, p));
}

TEST(CropImage, EmptyAreaGivesEmptyImage)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 4, 4, 1, ttFloat);
    AutoPtr<dng_image> out;
    // Top equal to bottom gives zero rows but one column; the result is still an allocated float
    // image.
    image::cropImage(*z, out, *src, dng_rect(2, 2, 2, 3));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Height(), 0u);
    EXPECT_EQ(out->Width(), 1u);
    EXPECT_EQ(out->PixelType(), (uint32)ttFloat);
}

TEST(CropImage, AreaOutsideTheSourceIsRefused)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 4, 4, 1, ttShort);
    AutoPtr<dng_image> out = makeImage(*z, 1, 1, 1, ttShort);
    dng_image* held = out.Get();
    const std::string err =
        expectDngError(dng_error_unknown, [&] { image::cropImage(*z, out, *src, dng_rect(2, 2, 6, 4)); });
    EXPECT_NE(err.find("Crop area outside the image"), std::string::npos);
    // The refused call leaves the caller's output in place.
    EXPECT_EQ(out.Get(), held);
}

TEST(ShiftImage, ZeroOffsetIsACopy)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 7, 5, 3, ttFloat);
    fill<float>(*src, [](uint32 r, uint32 c, uint32 p) { return r * 0.1f + c * 0.01f + p; });
    AutoPtr<dng_image> out;
    image::shiftImage(*z, out, *src, dng_point(0, 0));
    EXPECT_TRUE(sameSamples(*out, *src));
}

TEST(ShiftImage, MovesContentByTheOffset)
{
    // Runs with one and eight threads, so splitting the work must not change where any sample
    // lands.
    for (int32 threads : {1, 8}) {
        auto z = makeRun(threads);
        const uint32 H = 9, W = 13;
        AutoPtr<dng_image> src = makeImage(*z, H, W, 1, ttShort);
        fill<uint16>(*src, [](uint32 r, uint32 c, uint32) { return 1 + r * 100 + c; });
        const dng_point offsets[] = {{2, -3}, {-2, 3}, {-1, -4}, {3, 5}};
        for (const dng_point& o : offsets) {
            AutoPtr<dng_image> out;
            image::shiftImage(*z, out, *src, o);
            ASSERT_EQ(out->Bounds(), src->Bounds());
            for (int32 r = 0; r < (int32)H; ++r)
                for (int32 c = 0; c < (int32)W; ++c) {
                    // Output (r, c) reads source (r + o.v, c + o.h): with o = (2, -3), output (0,
                    // 3) holds source (2, 0), which is 201. Only pixels whose source lies inside
                    // the image are checked.
                    const int32 sr = r + o.v, sc = c + o.h;
                    if (sr >= 0 && sr < (int32)H && sc >= 0 && sc < (int32)W) {
                        EXPECT_EQ(at<uint16>(*out, r, c), at<uint16>(*src, sr, sc)) << r << "," << c;
                    }
                }
        }
    }
}

TEST(ShiftImage, OffsetAsLargeAsTheImageCopiesNothing)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 4, 6, 1, ttShort);
    fill<uint16>(*src, [](uint32, uint32, uint32) { return 7; });
    AutoPtr<dng_image> out;
    // A vertical shift of 4 in a 4-row image leaves no source row to copy; the call still succeeds
    // and keeps the source bounds.
    image::shiftImage(*z, out, *src, dng_point(4, 0));
    EXPECT_EQ(out->Bounds(), src->Bounds());
    // The same holds for a horizontal shift of -9 in a 6-column image.
    image::shiftImage(*z, out, *src, dng_point(0, -9));
    EXPECT_EQ(out->Bounds(), src->Bounds());
}
