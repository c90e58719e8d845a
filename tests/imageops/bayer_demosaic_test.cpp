/*
 * Checks bayer::demosaic on one-plane mosaics in which even-row, even-column sites hold plane 0,
 * sites of mixed parity hold plane 1 and odd-odd sites hold plane 2, as the fixtures build them.
 * Most tests loop over method numbers and a spread of square, odd and very small sizes. Each one
 * demosaics a synthetic scene and compares the three-plane 16-bit result with the known truth,
 * with a remosaic of it, or with a second run. Others fix the error raised for multi-plane input
 * and for unknown methods, method 0 deferring to the run's method, independence from the thread
 * count, reuse of the output and which debug images are offered.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "imageops/bayer.h"
#include "imageops/bayer_detail.h"
#include "imageops/bayer_fixtures.h"
#include "io/ZaffrelIO.h"

using namespace bayer_test;

namespace {

// Method 3 is listed here but left out of the tests that measure interpolation (one colour, ramp,
// smooth, edge, border rows). It only has to keep flat fields flat, keep native samples and match
// across thread counts.
const int kMethods[] = {1, 3, 4, 5, 6, 7};

struct Size {
    uint32 h, w;
};
// Odd heights and widths put the last row or column on either parity of the pattern, and the
// 2-wide and 2-high sizes reach below any full neighbourhood.
const Size kSizes[] = {{2, 2}, {2, 3}, {3, 2}, {3, 3}, {4, 4}, {5, 5}, {5, 8}, {8, 5}, {7, 9}, {16, 16}, {17, 23}};

// Smooth colour field with correlated channels, the kind of scene the MHC filters are built for.
double smoothTruth(int32 r, int32 c, int32 k)
{
    // Every plane is this same ripple and tilt up to a gain and an offset, so the planes differ in
    // level but share their curvature. At (0,0) base is 20000, giving 18000, 22000 and 20000 for
    // planes 0, 1 and 2.
    const double base = 20000.0 + 9000.0 * std::sin(r * 0.21) * std::cos(c * 0.17) + 150.0 * r + 90.0 * c;
    const double gain[3] = {0.9, 1.0, 0.8};
    return base * gain[k] + 2000.0 * k;
}

struct Error {
    double mean;
    double worst;
};

// Gives the mean and the largest absolute error over the three planes of every pixel at least
// border away from each edge, so the border rules do not count. With border 5 on 64x72 that is
// 54x62 pixels, 10044 samples.
Error interiorError(const dng_image& rgb, const PlaneFn& truth, int32 border)
{
    double sum = 0, worst = 0;
    int64 n = 0;
    for (int32 r = border; r < (int32)rgb.Height() - border; ++r)
        for (int32 c = border; c < (int32)rgb.Width() - border; ++c)
            for (int32 k = 0; k < 3; ++k) {
                const double e = std::fabs((double)px(rgb, r, c, k) - truth(r, c, k));
                sum += e;
                worst = std::max(worst, e);
                ++n;
            }
    return {sum / (double)n, worst};
}

} // namespace

// A constant mosaic has the same value under every colour, so each method must return it on every
// plane and pixel, even at 2x2. The output must also keep the input's bounds and be three 16-bit
// planes.
TEST(Demosaic, FlatFieldStaysFlatForEveryMethodAndSize)
{
    auto z = makeRun(2);
    for (int method : kMethods) {
        for (const Size& s : kSizes) {
            AutoPtr<dng_image> m = mosaicFrom(*z, s.h, s.w, [](int32, int32) { return (uint16)31000; });
            AutoPtr<dng_image> out;
            bayer::demosaic(*z, "flat", out, *m, method);
            ASSERT_EQ(out->Planes(), 3u);
            ASSERT_EQ(out->PixelType(), (uint32)ttShort);
            ASSERT_TRUE(out->Bounds() == m->Bounds());
            for (int32 r = 0; r < (int32)s.h; ++r)
                for (int32 c = 0; c < (int32)s.w; ++c)
                    for (uint32 k = 0; k < 3; ++k)
                        ASSERT_EQ(px(*out, r, c, k), 31000) << "method " << method << " size " << s.h << "x" << s.w
                                                            << " at " << r << "," << c << " plane " << k;
        }
    }
}

// A scene of one colour, whose three colours differ: every method that interpolates must give
// that colour at every pixel, the first and last rows and columns included, where a sample of
// another colour taken in as a neighbour shows at once (a coloured line along the frame's edge).
TEST(Demosaic, OneColourSceneKeepsItsColourUpToTheEdgesForEveryMethodAndSize)
{
    auto z = makeRun(2);
    const uint16 colour[3] = {12000, 30000, 21000};
    for (int method : {1, 4, 5, 6, 7}) {
        for (const Size& s : kSizes) {
            if (s.h < 3 || s.w < 3) continue; // smaller mosaics have no defined border rules
            AutoPtr<dng_image> m =
                mosaicFrom(*z, s.h, s.w, [&](int32 r, int32 c) { return colour[(r & 1) + (c & 1)]; });
            AutoPtr<dng_image> out;
            bayer::demosaic(*z, "one-colour", out, *m, method);
            for (int32 r = 0; r < (int32)s.h; ++r)
                for (int32 c = 0; c < (int32)s.w; ++c)
                    for (uint32 k = 0; k < 3; ++k)
                        ASSERT_EQ(px(*out, r, c, k), colour[k]) << "method " << method << " size " << s.h << "x"
                                                                << s.w << " at " << r << "," << c << " plane " << k;
        }
    }
}

// Each pixel must keep its own mosaic sample in the plane it came from, and remosaic reads that
// plane back, so the round trip must be exact even on random data. The seed varies with size and
// method.
TEST(Demosaic, NativeSamplesUnchangedAndRemosaicGivesTheMosaicBack)
{
    auto z = makeRun(3);
    for (int method : kMethods) {
        for (const Size& s : kSizes) {
            AutoPtr<dng_image> m = randomMosaic(*z, s.h, s.w, s.h * 100 + s.w + (uint32)method);
            AutoPtr<dng_image> rgb, back;
            bayer::demosaic(*z, "native", rgb, *m, method);
            bayer::remosaic(*z, back, *rgb);
            EXPECT_TRUE(sameSamples(*back, *m)) << "method " << method << " size " << s.h << "x" << s.w;
        }
    }
}

// Each plane is linear in r and c, so interpolation must reproduce it to within one unit away from
// a 5-pixel frame.
TEST(Demosaic, LinearGradientIsReproducedInTheInterior)
{
    auto z = makeRun(2);
    const PlaneFn ramp = [](int32 r, int32 c, int32 k) { return 1000.0 + 310.0 * r + 170.0 * c + 4000.0 * k; };
    AutoPtr<dng_image> m = mosaicOf(*z, 40, 36, ramp);
    for (int method : {1, 4, 5, 6, 7}) {
        AutoPtr<dng_image> out;
        bayer::demosaic(*z, "ramp", out, *m, method);
        const Error e = interiorError(*out, ramp, 5);
        EXPECT_LE(e.worst, 1.0) << "method " << method;
    }
}

TEST(Demosaic, SmoothImageErrorBoundsPerMethod)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> m = mosaicOf(*z, 64, 72, smoothTruth);
    // Indexed by method number, so entries 0, 2 and 3 stay zero and unused.
    Error err[8] = {};
    for (int method : {1, 4, 5, 6, 7}) {
        AutoPtr<dng_image> out;
        bayer::demosaic(*z, "smooth", out, *m, method);
        err[method] = interiorError(*out, smoothTruth, 5);
    }
    // Bilinear interpolation ignores the other channels' curvature; the gradient-corrected
    // methods use it and land much closer.
    EXPECT_LT(err[1].mean, 60.0);
    EXPECT_LT(err[1].worst, 400.0);
    for (int method : {4, 5, 6, 7}) {
        // Each of these methods must be at least 30% below bilinear in mean error and 15% below it
        // in worst error.
        EXPECT_LT(err[method].mean, 0.7 * err[1].mean) << "method " << method;
        EXPECT_LT(err[method].worst, 0.85 * err[1].worst) << "method " << method;
    }
}

// Every site left of column 6 is 5000 and the rest are 40000. Interpolation may blend across the
// step but must not leave that range, and columns 0-3 and 8-11 must stay exact.
TEST(Demosaic, VerticalEdgeStaysWithinItsLevelsForBilinear)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> m = mosaicFrom(*z, 12, 12, [](int32, int32 c) { return (uint16)(c < 6 ? 5000 : 40000); });
    AutoPtr<dng_image> out;
    bayer::demosaic(*z, "edge", out, *m, 1);
    for (int32 r = 0; r < 12; ++r)
        for (int32 c = 0; c < 12; ++c)
            for (uint32 k = 0; k < 3; ++k) {
                const uint16 v = px(*out, r, c, k);
                EXPECT_GE(v, 5000);
                EXPECT_LE(v, 40000);
                // Away from the edge the level is exact.
                if (c < 4) {
                    EXPECT_EQ(v, 5000);
                }
                if (c > 7) {
                    EXPECT_EQ(v, 40000);
                }
            }
}

// Row 0 holds only plane 0 and plane 1 sites, so its plane 2 must copy row 1. With h=6 the last
// row, 5, is odd and has no plane 0 site, so it copies row 4. With h=7 row 6 is even and has no
// plane 2 site.
TEST(Demosaic, BilinearBorderRowsRepeatTheirNeighbours)
{
    auto z = makeRun(2);
    for (uint32 h : {6u, 7u}) {
        AutoPtr<dng_image> m = randomMosaic(*z, h, 8, h);
        AutoPtr<dng_image> out;
        bayer::demosaic(*z, "rows", out, *m, 1);
        for (int32 c = 0; c < 8; ++c) {
            EXPECT_EQ(px(*out, 0, c, 2), px(*out, 1, c, 2));
            if (h % 2 == 0) EXPECT_EQ(px(*out, h - 1, c, 0), px(*out, h - 2, c, 0));
            else EXPECT_EQ(px(*out, h - 1, c, 2), px(*out, h - 2, c, 2));
        }
    }
}

// Images of two or three planes are not mosaics and must be refused with dng_error_unknown by
// every method tried.
TEST(Demosaic, AlreadyDemosaicedImageIsRefused)
{
    auto z = makeRun(2);
    for (uint32 planes : {2u, 3u}) {
        AutoPtr<dng_image> rgb = makeImage(*z, 6, 6, planes);
        rgb->SetConstant(100);
        for (int method : {1, 4, 5, 7}) {
            AutoPtr<dng_image> out;
            EXPECT_EQ(errorCodeOf([&] { bayer::demosaic(*z, "x", out, *rgb, method); }), dng_error_unknown);
        }
    }
}

// Each unknown number is stored as the run's method, so method 0 reaches it through the context.
// The error must come before out is allocated, and the same number passed directly must fail too.
TEST(Demosaic, UnknownMethodsRaiseUnsupportedBeforeTouchingTheOutput)
{
    for (int method : {2, 8, -1}) {
        auto z = makeRun(2, method);
        AutoPtr<dng_image> m = randomMosaic(*z, 6, 6, 1);
        AutoPtr<dng_image> out;
        EXPECT_EQ(errorCodeOf([&] { bayer::demosaic(*z, "x", out, *m, 0); }), dng_error_unsupported_dng);
        EXPECT_FALSE(out);
        EXPECT_EQ(errorCodeOf([&] { bayer::demosaic(*z, "x", out, *m, method); }), dng_error_unsupported_dng);
    }
}

// Method 0 under a run set to 7 must equal an explicit 7, and under a run set to 4 must give a
// different result.
TEST(Demosaic, MethodZeroUsesTheContextMethod)
{
    auto seven = makeRun(2, 7);
    auto four = makeRun(2, 4);
    AutoPtr<dng_image> m = mosaicOf(*seven, 20, 20, smoothTruth);
    AutoPtr<dng_image> a, b, c;
    bayer::demosaic(*seven, "x", a, *m, 0);
    bayer::demosaic(*seven, "x", b, *m, 7);
    bayer::demosaic(*four, "x", c, *m, 0);
    EXPECT_TRUE(sameSamples(*a, *b));
    EXPECT_FALSE(sameSamples(*a, *c));
}

// An odd 61x47 mosaic, on eight threads with three slices per thread, must give output identical
// bit for bit to one thread, for each method.
TEST(Demosaic, SameResultOnOneAndEightThreads)
{
    auto one = makeRun(1);
    auto eight = makeRun(8);
    eight->slicesPerThread = 3;
    AutoPtr<dng_image> m = randomMosaic(*one, 61, 47, 5);
    for (int method : kMethods) {
        AutoPtr<dng_image> a, b;
        bayer::demosaic(*one, "x", a, *m, method);
        bayer::demosaic(*eight, "x", b, *m, method);
        EXPECT_TRUE(sameSamples(*a, *b)) << "method " << method;
    }
}

// The 9x9 preallocated output has three 16-bit planes, the shape demosaic produces, so the same
// object must be kept.
TEST(Demosaic, ExistingOutputOfTheRightShapeIsReused)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> m = randomMosaic(*z, 9, 9, 3);
    AutoPtr<dng_image> out = makeImage(*z, 9, 9, 3);
    const dng_image* kept = out.Get();
    bayer::demosaic(*z, "x", out, *m, 7);
    EXPECT_EQ(out.Get(), kept);
}

namespace {

// Demosaics a random 8x8 mosaic under a run whose context method is method, passing overrideMethod
// directly (0 defers to the context). Reports whether maskName was offered as a debug image.
bool offered(int method, int overrideMethod, const char* maskName)
{
    return offersDebugImage(maskName, method, [&](Zaffrel& z, const char* imageFile) {
        AutoPtr<dng_image> m = randomMosaic(z, 8, 8, 2);
        AutoPtr<dng_image> out;
        bayer::demosaic(z, imageFile, out, *m, overrideMethod);
    });
}

} // namespace

// The before and after images are expected only when the method comes from the context, not when 1
// is passed directly. The vng image comes with method 7 and not 5, and the blur image with 6 and
// not 7.
TEST(Demosaic, DebugImagesOfferedByName)
{
    EXPECT_TRUE(offered(1, 0, "demosaic-before"));
    EXPECT_TRUE(offered(1, 0, "demosaic-after"));
    EXPECT_FALSE(offered(1, 1, "demosaic-before"));
    EXPECT_FALSE(offered(1, 1, "demosaic-after"));
    EXPECT_TRUE(offered(7, 7, "demosaic-vng-before"));
    EXPECT_TRUE(offered(6, 6, "demosaic-blur-before"));
    EXPECT_FALSE(offered(5, 5, "demosaic-vng-before"));
    EXPECT_FALSE(offered(7, 7, "demosaic-blur-before"));
}
