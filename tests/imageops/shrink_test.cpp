/*
 * Tests the shrink of an image by a whole factor, which runs either a halving job or the general
 * resampler. Most tests turn timing on through timedRun and read the captured standard output to
 * learn which path ran. They then check the output bounds, the pixel type and exact sample values.
 * Even factors on fitting 16-bit or float sources halve when fastShrink is on. Odd factors, factor
 * one, 8-bit sources and images that do not start at the origin go to the resampler.
 */
#include <gtest/gtest.h>

#include "imageops/shrink.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

// Runs the shrink with timing on and tells whether the halving job ran.
bool shrinkRanHalving(Zaffrel& z, AutoPtr<dng_image>& out, const dng_image& src, uint32 factor, uint32 type = 0)
{
    // Capture has to start before the call so that the halving job's timing line is caught. Only a
    // line ending in ": shrinkImage" counts, so z must come from timedRun for the answer to mean
    // anything.
    testing::internal::CaptureStdout();
    image::shrinkImage(z, out, src, factor, type);
    return testing::internal::GetCapturedStdout().find(": shrinkImage\n") != std::string::npos;
}

// The first argument to makeRun is the thread count. With fast=false, fastShrink is off, which
// gives the run that the test of disabled halving expects never to halve.
std::unique_ptr<Zaffrel> timedRun(bool fast = true)
{
    return makeRun(2, [fast](ZaffrelCtx& o) {
        o.timing = true;
        o.fastShrink = fast;
    });
}

} // namespace

TEST(Shrink, HalvingTakesExactBoxMeans)
{
    auto z = timedRun();
    AutoPtr<dng_image> src = makeImage(*z, 2, 2, 1, ttShort);
    const uint16 block[4] = {1, 2, 3, 4};
    fill<uint16>(*src, [&](uint32 r, uint32 c, uint32) { return block[2 * r + c]; });
    AutoPtr<dng_image> out;
    EXPECT_TRUE(shrinkRanHalving(*z, out, *src, 2));
    // Type 0 keeps the source's 16-bit type here, and a 2x2 block at factor 2 leaves one pixel.
    ASSERT_EQ(out->Bounds(), dng_rect(1, 1));
    // The mean of 1, 2, 3 and 4 is 2.5, so expecting 3 shows that the half is rounded up rather
    // than truncated.
    EXPECT_EQ(at<uint16>(*out, 0, 0), 3);

    AutoPtr<dng_image> white = makeImage(*z, 2, 2, 3, ttShort);
    white->SetConstant(65535);
    AutoPtr<dng_image> f;
    // The last argument picks the output type: the 16-bit 65535 becomes the float 1.0 in each of
    // the three planes.
    EXPECT_TRUE(shrinkRanHalving(*z, f, *white, 2, ttFloat));
    ASSERT_EQ(f->PixelType(), (uint32)ttFloat);
    for (uint32 p = 0; p < 3; ++p) EXPECT_EQ(at<float>(*f, 0, 0, p), 1.0f);

    AutoPtr<dng_image> fl = makeImage(*z, 4, 2, 1, ttFloat);
    // Four rows by two columns: the top 2x2 block holds 0, 0.25, 0.5 and 0.75, and the bottom
    // block is all 1.0.
    fill<float>(*fl, [](uint32 r, uint32 c, uint32) { return r < 2 ? 0.25f * (float)(2 * r + c) : 1.0f; });
    AutoPtr<dng_image> s;
    EXPECT_TRUE(shrinkRanHalving(*z, s, *fl, 2, ttShort));
    // The top block's mean is 0.375. Scaled to 65535 that is 24575.625, and adding 0.5 before
    // truncation gives 24576.
    EXPECT_EQ(at<uint16>(*s, 0, 0), (uint16)(1.5f * 65535.0f * 0.25f + 0.5f));
    EXPECT_EQ(at<uint16>(*s, 1, 0), 65535);
}

TEST(Shrink, OddSidesAndRemainingFactorsGoToTheResampler)
{
    struct Case {
        uint32 h, w, factor;
        bool halving;
        uint32 outH, outW;
    };
    // Output sides are the source sides divided by the factor and truncated, e.g. 101/4 = 25 and
    // 27/3 = 9. At factor 6, 600x900 halves once to 300x450 and leaves the factor 3 to the
    // resampler.
    const Case cases[] = {
        {101, 100, 2, false, 50, 50}, // odd height: the single halving is left to the resampler
        {101, 100, 4, true, 25, 25},  // halving twice drops the odd row
        {600, 900, 6, true, 100, 150},
        {30, 40, 1, false, 30, 40},
        {27, 33, 3, false, 9, 11},
    };
    for (const Case& c : cases) {
        auto z = timedRun();
        AutoPtr<dng_image> src = makeImage(*z, c.h, c.w, 3, ttShort);
        src->SetConstant(4242);
        AutoPtr<dng_image> out;
        EXPECT_EQ(shrinkRanHalving(*z, out, *src, c.factor), c.halving) << c.h << "x" << c.w << "/" << c.factor;
        ASSERT_EQ(out->Bounds(), dng_rect(c.outH, c.outW));
        EXPECT_EQ(out->Planes(), 3u);
        // Whichever path, a constant stays constant and every output sample is written.
        for (uint32 r = 0; r < c.outH; ++r)
            for (uint32 x = 0; x < c.outW; ++x) ASSERT_EQ(at<uint16>(*out, r, x, 2), 4242);
    }
}

TEST(Shrink, FourTimesBoxMeansThroughTwoHalvings)
{
    auto z = timedRun();
    AutoPtr<dng_image> src = makeImage(*z, 9, 8, 1, ttFloat);
    fill<float>(*src, [](uint32 r, uint32 c, uint32) { return (float)(r * 8 + c) / 128.0f; });
    AutoPtr<dng_image> out;
    EXPECT_TRUE(shrinkRanHalving(*z, out, *src, 4));
    // Nine rows at factor 4 give two output rows, so the ninth source row takes no part in any
    // mean.
    ASSERT_EQ(out->Bounds(), dng_rect(2, 2));
    for (uint32 r = 0; r < 2; ++r)
        for (uint32 c = 0; c < 2; ++c) {
            double sum = 0;
            for (uint32 y = 4 * r; y < 4 * r + 4; ++y)
                for (uint32 x = 4 * c; x < 4 * c + 4; ++x) sum += (double)(y * 8 + x) / 128.0;
            // Each output sample must be the plain mean of its 4x4 source block, with the
            // reference summed in double.
            EXPECT_NEAR(at<float>(*out, r, c), sum / 16.0, 1e-6);
        }
}

// Two halvings that follow each other are made in one pass: the samples must be those of the
// halvings made one after the other, whatever the factor and the sample types. A halving leaves
// out the last row or column of an odd side: the halvings one after the other are made of the
// source cut to a multiple of the factor.
TEST(Shrink, HalvingsMadeAtOnceGiveTheSamplesOfOneAfterTheOther)
{
    auto z = timedRun();
    struct Case {
        uint32 h, w, factor;
    };
    for (const Case& c : {Case{37, 52, 4}, Case{101, 100, 4}, Case{75, 130, 8}, Case{64, 48, 16}}) {
        for (const uint32 from : {(uint32)ttShort, (uint32)ttFloat}) {
            for (const uint32 to : {(uint32)ttShort, (uint32)ttFloat}) {
                SCOPED_TRACE(testing::Message() << c.h << "x" << c.w << "/" << c.factor << " " << from << "->" << to);
                AutoPtr<dng_image> src = makeImage(*z, c.h, c.w, 3, from);
                if (from == ttShort)
                    fill<uint16>(*src, [](uint32 r, uint32 x, uint32 p) { return (r * 7919 + x * 104729 + p * 31) % 65536; });
                else
                    fill<float>(*src, [](uint32 r, uint32 x, uint32 p) { return (float)((r * 37 + x * 11 + p) % 97) / 96.0f; });
                AutoPtr<dng_image> atOnce;
                image::shrinkImage(*z, atOnce, *src, c.factor, to);
                // The cut drops what the halvings leave out: 37x52 at factor 4 becomes 36x52, and
                // 75x130 at factor 8 becomes 72x128.
                const dng_rect cut(c.h / c.factor * c.factor, c.w / c.factor * c.factor);
                AutoPtr<dng_image> stepwise = makeImage(*z, cut.H(), cut.W(), 3, from);
                stepwise->CopyArea(*src, cut, 0, 3);
                // Each call shrinks stepwise into its own holder, and the first call also converts
                // to the target type. The loop adds one halving for each further doubling, so
                // factor 16 takes four calls.
                image::shrinkImage(*z, stepwise, *stepwise, 2, to);
                for (uint32 f = 4; f <= c.factor; f *= 2) image::shrinkImage(*z, stepwise, *stepwise, 2, to);
                EXPECT_TRUE(sameSamples(*atOnce, *stepwise));
            }
        }
    }
}

TEST(Shrink, DisabledOrUnsuitedSourcesNeverHalve)
{
    auto slow = timedRun(false);
    AutoPtr<dng_image> src = makeImage(*slow, 8, 8, 1, ttShort);
    fill<uint16>(*src, [](uint32 r, uint32 c, uint32) { return 1000 * r + 10 * c; });
    AutoPtr<dng_image> out;
    // With fastShrink off, even an 8x8 16-bit image at factor 2 goes to the resampler, yet it
    // still comes out 4x4.
    EXPECT_FALSE(shrinkRanHalving(*slow, out, *src, 2));
    EXPECT_EQ(out->Bounds(), dng_rect(4, 4));

    auto z = timedRun();
    AutoPtr<dng_image> bytes = makeImage(*z, 8, 8, 1, ttByte);
    bytes->SetConstant(9);
    AutoPtr<dng_image> b;
    // An 8-bit source is not halved, but its constant 9 must still reach the 4x4 output.
    EXPECT_FALSE(shrinkRanHalving(*z, b, *bytes, 2));
    EXPECT_EQ(*b->Buffer().ConstPixel_uint8(3, 3), 9);

    // The bounds start at (2,2). The resampler halves the rectangle itself to (1,1)-(5,5), and the
    // pixel is read at that top-left corner.
    AutoPtr<dng_image> offset(z->host->Make_dng_image(dng_rect(2, 2, 10, 10), 1, ttShort));
    offset->SetConstant(77);
    AutoPtr<dng_image> o;
    EXPECT_FALSE(shrinkRanHalving(*z, o, *offset, 2));
    EXPECT_EQ(o->Bounds(), dng_rect(1, 1, 5, 5));
    EXPECT_EQ(*o->Buffer().ConstPixel_uint16(1, 1), 77);
}

// The pyramids shrink an image into its own holder.
TEST(Shrink, SourceHeldByTheOutputStaysValidUntilReplaced)
{
    for (bool fast : {true, false}) {
        for (uint32 factor : {1u, 2u, 3u, 4u}) {
            auto z = makeRun(2, [fast](ZaffrelCtx& o) { o.fastShrink = fast; });
            AutoPtr<dng_image> img = makeImage(*z, 12, 12, 1, ttShort);
            img->SetConstant(5000);
            // The same AutoPtr is both output and source, so the source has to be read in full
            // before the holder is replaced. Factors 1 and 3 test this on the resampler path even
            // when fast is on.
            image::shrinkImage(*z, img, *img, factor, 0);
            ASSERT_EQ(img->Bounds(), dng_rect(12 / factor, 12 / factor)) << fast << " " << factor;
            for (uint32 r = 0; r < 12 / factor; ++r)
                for (uint32 c = 0; c < 12 / factor; ++c) ASSERT_EQ(at<uint16>(*img, r, c), 5000);
        }
    }
}

TEST(Shrink, FittingOutputIsReusedOnTheResamplerPath)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> src = makeImage(*z, 9, 9, 1, ttFloat);
    src->SetConstant_real32(0.5f);
    AutoPtr<dng_image> out = makeImage(*z, 3, 3, 1, ttFloat);
    const dng_image* before = out.Get();
    image::shrinkImage(*z, out, *src, 3, 0);
    // The 3x3 float output already fits 9/3, so the same object must come back rather than a new
    // one.
    EXPECT_EQ(out.Get(), before);
    EXPECT_FLOAT_EQ(at<float>(*out, 1, 1), 0.5f);
}
