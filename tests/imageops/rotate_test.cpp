/*
 * Exercises rotateImage, which turns and shifts an area of a source into a new image with a
 * bilinear, bicubic or 2x2-minimum kernel, and testRotation, which runs it on a negative's stage-3
 * image. Output pixel (r, c) reads the source at r plus the first shift component and c plus the
 * second, turned about the image centre. The tests pin down the kernel arithmetic on whole- and
 * half-pixel shifts and the refusal of too small a motion. They also cover reads limited to the
 * area with zeros elsewhere, the per-row column runs, non-finite input, and equal results on any
 * thread count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "imageops/rotate.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Every plane is a smooth wave between 6000 and 54000, so no sample is 0, and a 0 in an output
// marks a place where nothing was written.
AutoPtr<dng_image> smoothScene(Zaffrel& z, uint32 h, uint32 w)
{
    AutoPtr<dng_image> img = makeImage(z, h, w, 3, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32 p) {
        return 30000.0 + 12000.0 * std::sin(r * 0.11 + p) + 12000.0 * std::cos(c * 0.07 - p);
    });
    return img;
}

} // namespace

TEST(RotateImage, BelowHalfPixelTouchesNothing)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = smoothScene(*z, 20, 30);
    AutoPtr<dng_image> out;
    // At angle 0, a shift of (0.3, 0.3) moves too little: the call returns false and leaves out
    // empty. A shift of (0.4, 0.4) is enough.
    EXPECT_FALSE(image::rotateImage(*z, image::Bilinear, out, *src, src->Bounds(), 0.0f, {0.3, 0.3}));
    EXPECT_FALSE(out);
    EXPECT_TRUE(image::rotateImage(*z, image::Bilinear, out, *src, src->Bounds(), 0.0f, {0.4, 0.4}));
    EXPECT_TRUE(out);

    AutoPtr<dng_image> big = makeImage(*z, 3000, 2000, 3, ttShort);
    AutoPtr<dng_image> none;
    // On a 3000 x 2000 image, an angle of 0.0003 with no shift is refused as well.
    EXPECT_FALSE(image::rotateImage(*z, image::Bilinear, none, *big, big->Bounds(), 0.0003f, {0.0, 0.0}));
    EXPECT_FALSE(none);
}

TEST(RotateImage, HalfPixelShiftAveragesBilinear)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 8, 8, 3, ttShort);
    fill<uint16>(*src, [](uint32 r, uint32, uint32) { return r == 3 ? 100 : (r == 4 ? 201 : 0); });
    AutoPtr<dng_image> out;
    ASSERT_TRUE(image::rotateImage(*z, image::Bilinear, out, *src, src->Bounds(), 0.0f, {0.5, 0.0}));
    // Output row 3 reads source row 3.5, halfway between 100 and 201. The average of 150.5 is
    // stored as 150.
    for (uint32 p = 0; p < 3; ++p) EXPECT_EQ(at<uint16>(*out, 3, 4, p), 150);
}

TEST(RotateImage, WholePixelShiftIsExactForEveryKernel)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = smoothScene(*z, 24, 32);
    for (auto method : {image::Bilinear, image::Bicubic, image::Min2x2}) {
        SCOPED_TRACE((int)method);
        AutoPtr<dng_image> out;
        // A shift of (2, -3) puts source (r + 2, c - 3) at output (r, c), so every kernel lands on
        // whole pixels. The loops stay clear of the borders.
        ASSERT_TRUE(image::rotateImage(*z, method, out, *src, src->Bounds(), 0.0f, {2.0, -3.0}));
        for (uint32 r = 3; r < 18; ++r)
            for (uint32 c = 5; c < 26; ++c)
                for (uint32 p = 0; p < 3; ++p) {
                    // The minimum kernel always takes the 2x2 block at the source position.
                    const uint16 expected =
                        method == image::Min2x2
                            ? std::min({at<uint16>(*src, r + 2, c - 3, p), at<uint16>(*src, r + 3, c - 3, p),
                                        at<uint16>(*src, r + 2, c - 2, p), at<uint16>(*src, r + 3, c - 2, p)})
                            : at<uint16>(*src, r + 2, c - 3, p);
                    ASSERT_EQ(at<uint16>(*out, r, c, p), expected);
                }
        // Rows whose source lies below the image stay 0.
        for (uint32 c = 0; c < 32; ++c) EXPECT_EQ(at<uint16>(*out, 23, c, 0), 0);
    }
}

// A known small rotation of a smooth scene matches the scene evaluated at the rotated positions.
TEST(RotateImage, KnownSmallRotation)
{
    auto z = makeRun(4);
    const uint32 H = 120, W = 160;
    auto scene = [](double r, double c) { return 30000.0 + 12000.0 * std::sin(r * 0.05) + 12000.0 * std::cos(c * 0.04); };
    AutoPtr<dng_image> src = makeImage(*z, H, W, 3, ttShort);
    fill<uint16>(*src, [&](uint32 r, uint32 c, uint32) { return std::lround(scene(r, c)); });
    const float angle = 0.02f;
    for (auto method : {image::Bilinear, image::Bicubic}) {
        AutoPtr<dng_image> out;
        ASSERT_TRUE(image::rotateImage(*z, method, out, *src, src->Bounds(), angle, {0.0, 0.0}));
        const double s = std::sin(angle), c = std::cos(angle);
        double worst = 0.0;
        for (uint32 r = 10; r < H - 10; ++r)
            for (uint32 x = 10; x < W - 10; ++x) {
                const double dr = r - H / 2.0, dx = x - W / 2.0;
                const double sr = s * dx + c * dr + H / 2.0, sc = c * dx - s * dr + W / 2.0;
                worst = std::max(worst, std::fabs(at<uint16>(*out, r, x, 1) - scene(sr, sc)));
            }
        // Bicubic must stay within 40 levels of the exact scene and bilinear within 120, checked
        // on plane 1 with a 10-pixel border left out.
        EXPECT_LT(worst, method == image::Bicubic ? 40.0 : 120.0) << (int)method;
    }
}

TEST(RotateImage, MinimumSpreadsAZeroToItsNeighbourhood)
{
    auto z = makeRun();
    AutoPtr<dng_image> mask = makeImage(*z, 10, 10, 3, ttShort);
    mask->SetConstant(65535);
    for (uint32 p = 0; p < 3; ++p) at<uint16>(*mask, 5, 5, p) = 0;
    AutoPtr<dng_image> out;
    // With a shift of (0.5, 0.5), the minimum at output (r, c) covers source rows r and r + 1 and
    // columns c and c + 1. The single 0 at (5, 5) therefore reaches exactly the outputs at rows 4
    // to 5 and columns 4 to 5.
    ASSERT_TRUE(image::rotateImage(*z, image::Min2x2, out, *mask, mask->Bounds(), 0.0f, {0.5, 0.5}));
    for (uint32 r = 1; r < 8; ++r)
        for (uint32 c = 1; c < 8; ++c) {
            const bool touches = (r == 4 || r == 5) && (c == 4 || c == 5);
            EXPECT_EQ(at<uint16>(*out, r, c, 0), touches ? 0 : 65535) << r << "," << c;
        }
}

TEST(RotateImage, AreaLimitsReadsAndBicubicBorderStaysZero)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = makeImage(*z, 20, 20, 3, ttShort);
    src->SetConstant(1000);
    const dng_rect area(4, 4, 16, 16);
    AutoPtr<dng_image> bl, bc;
    // Both kernels read only rows and columns 4 to 15. A column shift of 0.6 sends output column c
    // to source column c + 0.6.
    ASSERT_TRUE(image::rotateImage(*z, image::Bilinear, bl, *src, area, 0.0f, {0.0, 0.6}));
    ASSERT_TRUE(image::rotateImage(*z, image::Bicubic, bc, *src, area, 0.0f, {0.0, 0.6}));
    for (uint32 r = 0; r < 20; ++r)
        for (uint32 c = 0; c < 20; ++c) {
            const double sc = c + 0.6;
            const bool inRows = r >= 4 && r < 16;
            if (!inRows || sc < 4) {
                EXPECT_EQ(at<uint16>(*bl, r, c, 0), 0) << r << "," << c;
            }
            // Bicubic writes only where one sample before and two after the floor of the position
            // lie inside the area: rows 5 to 13, and columns where floor(c + 0.6) is between 5 and
            // 13. Everything else stays 0.
            const bool cubicInside = r > 4 && r + 2 < 16 && std::floor(sc) > 4 && std::floor(sc) + 2 < 16;
            EXPECT_EQ(at<uint16>(*bc, r, c, 0), cubicInside ? 1000 : 0) << r << "," << c;
        }
    // Inside the area, both bilinear samples hold 1000, so the constant comes back unchanged.
    for (uint32 c = 4; c < 14; ++c) EXPECT_EQ(at<uint16>(*bl, 8, c, 0), 1000) << c;
}

// A one-plane image (a mask that weighs the colours alike) turns as each plane of a three-plane
// one; the bicubic kernel and other plane counts are refused.
TEST(RotateImage, OnePlaneImagesTurnAsEachPlaneOfThree)
{
    auto z = makeRun(3);
    AutoPtr<dng_image> three = smoothScene(*z, 40, 56);
    for (auto method : {image::Bilinear, image::Min2x2})
        for (uint32 p = 0; p < 3; ++p) {
            SCOPED_TRACE(testing::Message() << "method " << (int)method << " plane " << p);
            AutoPtr<dng_image> one = makeImage(*z, 40, 56, 1, ttShort);
            fill<uint16>(*one, [&](uint32 r, uint32 c, uint32) { return at<uint16>(*three, r, c, p); });
            AutoPtr<dng_image> a, b;
            const dng_rect area(2, 3, 37, 50);
            ASSERT_TRUE(image::rotateImage(*z, method, a, *three, area, 0.02f, {0.4, -0.6}));
            ASSERT_TRUE(image::rotateImage(*z, method, b, *one, area, 0.02f, {0.4, -0.6}));
            // A one-plane source gives a one-plane output equal to the matching plane of the
            // three-plane result.
            ASSERT_EQ(b->Planes(), 1u);
            for (uint32 r = 0; r < 40; ++r)
                for (uint32 c = 0; c < 56; ++c) ASSERT_EQ(at<uint16>(*b, r, c), at<uint16>(*a, r, c, p)) << r << "," << c;
        }
    AutoPtr<dng_image> mosaic = makeImage(*z, 10, 10, 1, ttShort);
    mosaic->SetConstant(1);
    AutoPtr<dng_image> two = makeImage(*z, 10, 10, 2, ttShort);
    two->SetConstant(1);
    struct Refused {
        image::RotateMethod method;
        const dng_image* source;
    };
    // Bicubic on one plane and bilinear on two planes are refused, yet the output already exists
    // and holds 0 at its centre.
    for (const Refused& c : {Refused{image::Bicubic, mosaic.Get()}, Refused{image::Bilinear, two.Get()}}) {
        AutoPtr<dng_image> out;
        const std::string err = expectDngError(dng_error_not_yet_implemented, [&] {
            image::rotateImage(*z, c.method, out, *c.source, c.source->Bounds(), 0.0f, {1.0, 0.0});
        });
        EXPECT_NE(err.find("Unexpected plane configuration in rotateImage"), std::string::npos);
        ASSERT_TRUE(out);
        EXPECT_EQ(at<uint16>(*out, 5, 5), 0);
    }
}

// The runs the resampling reports are where it wrote: a source with no zero sample comes out
// non-zero exactly inside each row's run. Both kernels that report them, one plane or three, and
// any thread count give the same runs; so a mask full inside the area turns into its runs.
TEST(RotateImage, RunsAreTheWrittenSamplesOfEveryRow)
{
    auto z1 = makeRun(1);
    auto z5 = makeRun(5);
    AutoPtr<dng_image> src = smoothScene(*z1, 60, 80);
    AutoPtr<dng_image> full = makeImage(*z1, 60, 80, 1, ttShort);
    full->SetConstant(65535);
    struct Case {
        dng_rect area;
        float angle;
        dng_point_real64 shift;
    };
    for (const Case& t : {Case{dng_rect(60, 80), 0.03f, {0.3, -0.7}}, Case{dng_rect(4, 6, 51, 77), -0.05f, {1.5, 2.25}},
                          Case{dng_rect(0, 0, 60, 80), 0.0f, {0.0, -0.5}}, Case{dng_rect(10, 10, 20, 20), 0.2f, {0, 0}}}) {
        SCOPED_TRACE(testing::Message() << "angle " << t.angle << " area " << t.area.t << "," << t.area.l);
        image::ColumnRuns runs, minRuns, oneRuns;
        AutoPtr<dng_image> out, minOut, mask;
        ASSERT_TRUE(image::rotateImage(*z1, image::Bilinear, out, *src, t.area, t.angle, t.shift, &runs));
        ASSERT_TRUE(image::rotateImage(*z5, image::Min2x2, minOut, *src, t.area, t.angle, t.shift, &minRuns));
        // The all-65535 one-plane mask comes out 65535 exactly inside the runs and 0 elsewhere.
        ASSERT_TRUE(image::rotateImage(*z5, image::Min2x2, mask, *full, t.area, t.angle, t.shift, &oneRuns));
        // There is one run per image row, each a half-open column range [begin, end).
        ASSERT_EQ(runs.size(), 60u);
        uint32 written = 0;
        for (uint32 r = 0; r < 60; ++r) {
            EXPECT_EQ(runs[r].begin, minRuns[r].begin) << r;
            EXPECT_EQ(runs[r].end, minRuns[r].end) << r;
            EXPECT_EQ(runs[r].begin, oneRuns[r].begin) << r;
            EXPECT_EQ(runs[r].end, oneRuns[r].end) << r;
            for (uint32 c = 0; c < 80; ++c) {
                const bool inside = (int32)c >= runs[r].begin && (int32)c < runs[r].end;
                written += inside;
                ASSERT_EQ(at<uint16>(*out, r, c, 0) != 0, inside) << r << "," << c;
                ASSERT_EQ(at<uint16>(*mask, r, c), inside ? 65535 : 0) << r << "," << c;
            }
        }
        // This guards against every run being empty, which would pass the row checks without
        // testing anything.
        EXPECT_GT(written, 0u);
    }
}

TEST(RotateImage, NonFiniteAngleOrShiftCountsAsZero)
{
    auto z = makeRun();
    AutoPtr<dng_image> src = smoothScene(*z, 16, 16);
    AutoPtr<dng_image> out;
    testing::internal::CaptureStdout();
    // A NaN angle with no shift counts as no motion and is refused.
    EXPECT_FALSE(image::rotateImage(*z, image::Bilinear, out, *src, src->Bounds(), NAN, {0.0, 0.0}));
    // The infinite row shift is taken as 0 while the column shift of 1 is kept, and a note
    // mentioning non-finite values goes to stdout. Row 8 then reads source column c + 1.
    const bool rotated = image::rotateImage(*z, image::Bilinear, out, *src, src->Bounds(), 0.0f, {INFINITY, 1.0});
    const std::string note = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rotated);
    EXPECT_NE(note.find("non-finite"), std::string::npos);
    for (uint32 c = 2; c < 14; ++c) EXPECT_EQ(at<uint16>(*out, 8, c, 0), at<uint16>(*src, 8, c + 1, 0));
}

TEST(RotateImage, SameResultOnOneAndEightThreadsAndMoreThreadsThanRows)
{
    auto z1 = makeRun(1);
    auto z8 = makeRun(8);
    AutoPtr<dng_image> src = smoothScene(*z1, 50, 70);
    for (auto method : {image::Bilinear, image::Bicubic, image::Min2x2}) {
        AutoPtr<dng_image> a, b;
        ASSERT_TRUE(image::rotateImage(*z1, method, a, *src, src->Bounds(), 0.01f, {0.3, -0.7}));
        ASSERT_TRUE(image::rotateImage(*z8, method, b, *src, src->Bounds(), 0.01f, {0.3, -0.7}));
        EXPECT_TRUE(sameSamples(*a, *b)) << (int)method;
    }
    AutoPtr<dng_image> tiny = smoothScene(*z8, 5, 40);
    AutoPtr<dng_image> a, b;
    // Five rows spread over eight threads leave some threads without a row, and the result must
    // still match one thread.
    ASSERT_TRUE(image::rotateImage(*z1, image::Bilinear, a, *tiny, tiny->Bounds(), 0.0f, {0.0, 1.5}));
    ASSERT_TRUE(image::rotateImage(*z8, image::Bilinear, b, *tiny, tiny->Bounds(), 0.0f, {0.0, 1.5}));
    EXPECT_TRUE(sameSamples(*a, *b));
    // Output column 3 reads source column 4.5, the integer average of columns 4 and 5.
    EXPECT_EQ(at<uint16>(*b, 2, 3, 0), (at<uint16>(*tiny, 2, 4, 0) + at<uint16>(*tiny, 2, 5, 0)) / 2);
}

TEST(TestRotation, SeriesRunsOnTheStageThreeImageAndNeedsOne)
{
    auto z = makeRun(2, [](ZaffrelCtx& o) { o.testMaskPattern = SdkString("rotate-bilinear-0"); });
    dng_negative negative;
    AutoPtr<dng_image> stage3 = smoothScene(*z, 40, 60);
    AutoPtr<dng_image> copy(stage3->Clone());
    // SetStage3Image takes the image from stage3, so the result is compared with the clone made
    // beforehand.
    negative.SetStage3Image(stage3);
    // Angle 0 produces nothing, so the only name selected here is never offered.
    image::testRotation(*z, "input.dng", negative);
    EXPECT_TRUE(sameSamples(*negative.Stage3Image(), *copy));

    dng_negative empty;
    // A negative without a stage-3 image is refused with dng_error_unknown.
    const std::string err = expectDngError(dng_error_unknown, [&] { image::testRotation(*z, "input.dng", empty); });
    EXPECT_NE(err.find("Rotation test needs a demosaiced image"), std::string::npos);
}
