// The noise of frames that state none, measured from their samples: against the noise put into
// synthetic mosaics with detail, edges, slopes and clipped highlights.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/deghost_noise.h"
#include "support/synthetic_images.h"

using namespace testimg;

namespace {

struct Noise {
    double scale, offset; // as a NoiseProfile states them
};

double gaussian(Lcg& rng)
{
    return std::sqrt(-2.0 * std::log(rng.uniform())) * std::cos(6.283185307179586 * rng.uniform());
}

// A chart-like scene over the range above black: 8 x 6 patches of levels from 0.2 % to 70 % of
// the range on a slope, two in three crossed by coarse or fine stripes (detail the noise must
// not be taken for, at brightness levels of their own), and one patch clipped at white.
double sceneSignal(uint32 r, uint32 c, uint32 plane)
{
    const uint32 patch = (r / 80) * 8 + c / 80;
    if (patch == 13) return 2.0;
    const double level = 0.002 + 0.7 * std::pow((double)((patch * 29) % 48) / 47.0, 2.0);
    double s = level * (1.0 + 0.15 * (double)c / 640.0) * (1.0 - 0.1 * (double)plane);
    if (patch % 3 == 1) s *= 1.0 + 0.2 * std::sin((double)c * 0.35 + (double)r * 0.2);
    if (patch % 3 == 2) s *= 1.0 + 0.2 * std::sin((double)c * 1.7 + (double)r * 0.9);
    return s;
}

// The scene's samples with Poisson-Gaussian noise of that profile (variance scale * x + offset
// of the range above black), rounded to 16 bits and clipped.
AutoPtr<dng_image> noisyScene(Zaffrel& z, uint32 planes, uint16 black, const Noise& noise, uint64 seed)
{
    AutoPtr<dng_image> img = makeImage(z, 480, 640, planes, ttShort);
    Lcg rng(seed);
    const double span = 65535.0 - black;
    fill<uint16>(*img, [&](uint32 r, uint32 c, uint32 p) {
        const double x = std::min(sceneSignal(r, c, planes == 1 ? (r & 1) + (c & 1) : p), 1.0);
        const double v = x + std::sqrt(noise.scale * x + noise.offset) * gaussian(rng);
        return std::clamp(std::round(black + v * span), 0.0, 65535.0);
    });
    return img;
}

} // namespace

TEST(DeghostNoise, MeasuresTheNoiseOfTheSamples)
{
    struct Case {
        const char* what;
        uint32 planes;
        uint16 black;
        Noise noise;
    } cases[] = {
        // A camera at high ISO (the real 550D frame's), and one at base ISO.
        {"high ISO mosaic", 1, 8983, {1.3e-4, 1.2e-6}},
        {"base ISO mosaic", 1, 2048, {2e-5, 4e-8}},
        // Black at 0: the noise of the darkest samples is cut off there.
        {"mosaic on black 0", 1, 0, {5e-5, 2e-7}},
        {"three planes", 3, 2048, {5e-5, 2e-7}},
    };
    for (const Case& k : cases) {
        auto z = makeRun();
        AutoPtr<dng_image> img = noisyScene(*z, k.planes, k.black, k.noise, 7);
        const dng_noise_profile p = masking::measureNoise(*img, k.black, 2);
        ASSERT_TRUE(p.IsValid()) << k.what;
        ASSERT_EQ(p.NumFunctions(), 1u) << k.what;
        std::printf("[ figures  ] %s: scale %.3e (put in %.3e), offset %.3e (put in %.3e)\n", k.what,
                    p.NoiseFunction(0).Scale(), k.noise.scale, p.NoiseFunction(0).Offset(), k.noise.offset);
        EXPECT_NEAR(p.NoiseFunction(0).Scale(), k.noise.scale, 0.1 * k.noise.scale) << k.what;
        EXPECT_NEAR(p.NoiseFunction(0).Offset(), k.noise.offset, 0.2 * k.noise.offset) << k.what;
    }
}

// Noise alone at every level (no shot noise): the offset holds it, the scale stays near 0.
TEST(DeghostNoise, NoiseOfOneLevelEverywhere)
{
    auto z = makeRun();
    AutoPtr<dng_image> img = noisyScene(*z, 1, 2048, {0.0, 1e-6}, 3);
    const dng_noise_profile p = masking::measureNoise(*img, 2048, 2);
    ASSERT_TRUE(p.IsValid());
    EXPECT_NEAR(p.NoiseFunction(0).Offset(), 1e-6, 1e-7);
    EXPECT_LT(p.NoiseFunction(0).Scale(), 1e-7);
}

// Nothing to measure: a scene without noise (its samples rounded to 16 bits, as a 14-bit file's
// are to steps of 4), a flat frame, a frame narrower than a block.
TEST(DeghostNoise, RefusesFramesWithoutNoise)
{
    auto z = makeRun();
    AutoPtr<dng_image> clean = makeImage(*z, 480, 640, 1, ttShort);
    fill<uint16>(*clean, [](uint32 r, uint32 c, uint32 p) {
        return 2048 + 4 * std::round(std::min(sceneSignal(r, c, p), 1.0) * (65535 - 2048) / 4);
    });
    EXPECT_FALSE(masking::measureNoise(*clean, 2048, 2).IsValid());
    AutoPtr<dng_image> flat = makeImage(*z, 64, 640, 1, ttShort);
    flat->SetConstant(9000);
    EXPECT_FALSE(masking::measureNoise(*flat, 2048, 2).IsValid());
    AutoPtr<dng_image> narrow = noisyScene(*z, 1, 2048, {5e-5, 2e-7}, 5);
    AutoPtr<dng_image> strip = makeImage(*z, 480, 60, 1, ttShort);
    strip->CopyArea(*narrow, dng_rect(480, 60), 0, 0, 1);
    EXPECT_FALSE(masking::measureNoise(*strip, 2048, 2).IsValid());
}
