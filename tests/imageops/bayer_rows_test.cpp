// The row kernels of the demosaic methods against their first, pixel-by-pixel form: every
// sample of every plane must be the same, on textured mosaics of odd and even sizes, cut into
// slices of every length by the thread count, and for all four positions of red in the cell.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "imageops/bayer.h"
#include "imageops/bayer_detail.h"
#include "imageops/bayer_fixtures.h"
#include "imageops/bayer_reference.h"
#include "imageops/image_geometry.h"

using namespace bayer_test;
namespace detail = bayer::detail;
namespace reference = bayer_reference;

namespace {

struct Size {
    uint32 h, w;
};
const Size kSizes[] = {{3, 3}, {4, 5}, {5, 4}, {7, 9}, {9, 7}, {13, 17}, {34, 33}, {33, 34}, {41, 39}};
const int32 kThreads[] = {1, 3, 7};

// Smooth colour, noise, sharp stripes and a few clipped samples: every branch of the filters
// (the clip guard, the chroma pull, strong and weak gradients) is taken somewhere.
AutoPtr<dng_image> texturedMosaic(Zaffrel& z, uint32 h, uint32 w, uint32 seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> noise(-1500, 1500), pick(0, 99);
    return mosaicFrom(z, h, w, [&](int32 r, int32 c) {
        const int32 k = (r & 1) + (c & 1);
        double v = 18000.0 + 9000.0 * std::sin(r * 0.7 + k) * std::cos(c * 0.45) + 2500.0 * k;
        if ((c / 3 + r / 5) % 4 == 0) v += 22000.0;
        v += noise(gen);
        const int p = pick(gen);
        if (p < 4) v = 65535.0;
        else if (p < 6) v = 65521.0;
        else if (p < 8) v = 0.0;
        return quantize(v);
    });
}

AutoPtr<dng_image> rgbLike(Zaffrel& z, const dng_image& m) { return makeImage(z, m.Height(), m.Width(), 3); }

// The whole default method in its first form: bilinear, the guarded MHC pulled toward the
// neighbours' chroma, then the VNG refinement.
AutoPtr<dng_image> referenceDefault(Zaffrel& z, const dng_image& m)
{
    AutoPtr<dng_image> L = rgbLike(z, m), S = rgbLike(z, m), out = rgbLike(z, m);
    reference::bilinearImage(*L, m);
    reference::mhcPasses(*S, m, true);
    reference::protectRows(*S, *L, 0, m.Height(), false);
    reference::vngImage(*out, *S);
    return out;
}

// As the dispatcher does for red off the top-left: a mirrored row above and column to the left,
// demosaiced as R G / G B and cut back.
AutoPtr<dng_image> referenceDefaultAtPhase(Zaffrel& z, const dng_image& m, int32 pv, int32 ph)
{
    const int32 H = (int32)m.Height(), W = (int32)m.Width();
    AutoPtr<dng_image> padded = mosaicFrom(z, H + pv, W + ph, [&](int32 r, int32 c) {
        const int32 sr = r < pv ? 1 : r - pv, sc = c < ph ? 1 : c - ph;
        return px(m, sr, sc);
    });
    AutoPtr<dng_image> full = referenceDefault(z, *padded), out;
    image::cropImage(z, out, *full, dng_rect(pv, ph, pv + H, ph + W));
    return out;
}

::testing::AssertionResult samePixels(const dng_image& expected, const dng_image& actual)
{
    if (!(expected.Bounds() == actual.Bounds()) || actual.Planes() != 3)
        return ::testing::AssertionFailure() << "shape differs";
    for (int32 r = 0; r < (int32)expected.Height(); ++r)
        for (int32 c = 0; c < (int32)expected.Width(); ++c)
            for (uint32 k = 0; k < 3; ++k)
                if (px(expected, r, c, k) != px(actual, r, c, k))
                    return ::testing::AssertionFailure() << "at " << r << "," << c << " plane " << k << ": "
                                                         << px(actual, r, c, k) << " instead of " << px(expected, r, c, k);
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(DemosaicRows, EveryStageGivesTheSamplesOfItsPixelByPixelForm)
{
    for (int32 threads : kThreads) {
        auto z = makeRun(threads);
        for (const Size& s : kSizes) {
            SCOPED_TRACE(testing::Message() << s.h << "x" << s.w << " on " << threads << " threads");
            AutoPtr<dng_image> m = texturedMosaic(*z, s.h, s.w, s.h * 100 + s.w);

            AutoPtr<dng_image> bl, expectedBl = rgbLike(*z, *m);
            detail::demosaicBL(*z, bl, *m);
            reference::bilinearImage(*expectedBl, *m);
            EXPECT_TRUE(samePixels(*expectedBl, *bl)) << "bilinear";

            for (bool guard : {false, true}) {
                AutoPtr<dng_image> passes = rgbLike(*z, *m), expected = rgbLike(*z, *m);
                detail::mhcPassRed(*passes, *m, 0, s.h, guard);
                detail::mhcPassGreen(*passes, *m, 0, s.h, guard);
                detail::mhcPassBlue(*passes, *m, 0, s.h, guard);
                reference::mhcPasses(*expected, *m, guard);
                EXPECT_TRUE(samePixels(*expected, *passes)) << "MHC passes, guard " << guard;
            }
            AutoPtr<dng_image> mhc, expectedMhc = rgbLike(*z, *m);
            detail::demosaicMHC(*z, mhc, *m);
            reference::mhcPasses(*expectedMhc, *m, false);
            EXPECT_TRUE(samePixels(*expectedMhc, *mhc)) << "MHC";

            for (bool perChannel : {false, true}) {
                AutoPtr<dng_image> got, expected = rgbLike(*z, *m);
                if (perChannel) detail::demosaicMHCHybrid(*z, got, *m, *expectedBl);
                else detail::demosaicMHCSafe(*z, got, *m, *expectedBl);
                reference::mhcPasses(*expected, *m, true);
                reference::protectRows(*expected, *expectedBl, 0, s.h, perChannel);
                EXPECT_TRUE(samePixels(*expected, *got)) << (perChannel ? "hybrid" : "safe");
                if (!perChannel) {
                    AutoPtr<dng_image> vng, expectedVng = rgbLike(*z, *m);
                    detail::demosaicVNG(*z, nullptr, vng, *got);
                    reference::vngImage(*expectedVng, *got);
                    EXPECT_TRUE(samePixels(*expectedVng, *vng)) << "VNG";
                }
            }

            AutoPtr<dng_image> fused;
            bayer::demosaic(*z, nullptr, fused, *m, 7);
            EXPECT_TRUE(samePixels(*referenceDefault(*z, *m), *fused)) << "default method";
        }
    }
}

TEST(DemosaicRows, DefaultMethodGivesTheSamplesOfItsPixelByPixelFormAtEveryRedSite)
{
    auto z = makeRun(3);
    for (const Size& s : {Size{9, 7}, Size{34, 33}, Size{41, 39}}) {
        AutoPtr<dng_image> m = texturedMosaic(*z, s.h, s.w, 7 + s.w);
        for (int32 pv : {0, 1})
            for (int32 ph : {0, 1}) {
                AutoPtr<dng_image> out;
                bayer::demosaic(*z, nullptr, out, *m, 7, dng_point(pv, ph));
                EXPECT_TRUE(samePixels(*referenceDefaultAtPhase(*z, *m, pv, ph), *out))
                    << s.h << "x" << s.w << " red at " << pv << "," << ph;
            }
    }
}

// With the refinement's input asked for as a debug image the stages run one after another on
// whole images; the result must be the one the row bands give.
TEST(DemosaicRows, DefaultMethodIsTheSameWithItsStagesAsWholeImages)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zaffrel_rows_" + std::to_string(testsupport::processId()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ZaffrelCtx opts;
    opts.threads = 3;
    opts.saveMaskPattern = "demosaic-vng-before";
    opts.outputPath = (dir / "out.dng").string();
    {
        Zaffrel staged(opts);
        auto banded = makeRun(3);
        AutoPtr<dng_image> m = texturedMosaic(staged, 41, 39, 5);
        AutoPtr<dng_image> a, b;
        bayer::demosaic(staged, (dir / "in.dng").string().c_str(), a, *m, 7);
        bayer::demosaic(*banded, nullptr, b, *m, 7);
        EXPECT_TRUE(std::filesystem::exists(dir / "in-demosaic-vng-before.TIFF"));
        EXPECT_TRUE(samePixels(*a, *b));
    }
    std::filesystem::remove_all(dir);
}
