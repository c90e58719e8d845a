#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "stacking/merge_noise.h"

using namespace accumulation;

// Against a simulation: the variance of the rank-th of n normal samples, over many draws.
TEST(MergeNoise, OrderStatisticVarianceMatchesSimulation)
{
    struct Case {
        uint32 n, rank;
    };
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    for (const Case c : {Case{2, 2}, Case{3, 2}, Case{5, 5}, Case{8, 5}, Case{8, 1}, Case{16, 9}}) {
        SCOPED_TRACE(std::to_string(c.rank) + " of " + std::to_string(c.n));
        constexpr int kDraws = 200000;
        double sum = 0.0, sum2 = 0.0;
        std::vector<double> v(c.n);
        for (int d = 0; d < kDraws; ++d) {
            for (double& x : v) x = normal(rng);
            std::nth_element(v.begin(), v.begin() + (c.rank - 1), v.end());
            const double x = v[c.rank - 1];
            sum += x;
            sum2 += x * x;
        }
        const double mean = sum / kDraws;
        const double simulated = sum2 / kDraws - mean * mean;
        EXPECT_NEAR(orderStatisticVariance(c.n, c.rank), simulated, 0.015 * simulated);
    }
    EXPECT_DOUBLE_EQ(orderStatisticVariance(1, 1), 1.0);
    // The larger of two: 1 - 1/pi exactly; the median of many: pi / (2n).
    EXPECT_NEAR(orderStatisticVariance(2, 2), 1.0 - 1.0 / std::numbers::pi, 1e-6);
    EXPECT_NEAR(orderStatisticVariance(2001, 1001) * 2001.0, std::numbers::pi / 2.0, 0.01);
    EXPECT_THROW(orderStatisticVariance(3, 4), dng_exception);
}

// The merged files' noise profiles carry these doubles as they are: every platform must give
// the same bits (x86-64's and ARM64's C libraries differ in the last ones).
TEST(MergeNoise, OrderStatisticVarianceIsTheSameDoubleEverywhere)
{
    struct Case {
        uint32 n, rank;
        double variance;
    };
    for (const Case c : {Case{8, 5, 0x1.7f5b7d175f02ap-3}, Case{2, 2, 0x1.5d067c91b1b9ep-1},
                         Case{8, 1, 0x1.7dd8bfacc0c88p-2}, Case{10, 1, 0x1.609baacdefddp-2},
                         Case{2001, 1001, 0x1.9b7b131c47d5ep-11}})
        EXPECT_EQ(orderStatisticVariance(c.n, c.rank), c.variance) << c.rank << " of " << c.n;
}

TEST(MergeNoise, FactorsFollowTheRuleOfEachKindOfMerge)
{
    auto equal = [](int n) {
        std::vector<FrameShare> f(n);
        for (FrameShare& s : f) s = {1.0 / n, 1.0 / n, 1.0};
        return f;
    };
    // A bracket of -2, 0 and +2 EV with the 0 EV reference first: weights follow the exposures,
    // level factors bring each frame to the reference's level.
    const std::vector<FrameShare> bracket = {{4.0 / 21, 4.0 / 21, 1.0}, {1.0 / 21, 4.0 / 21, 4.0}, {16.0 / 21, 4.0 / 21, 0.25}};
    const double v2 = 1.0 - 1.0 / std::numbers::pi;
    struct Case {
        const char* name;
        MergeNoiseSetup setup;
        std::vector<FrameShare> frames;
        std::array<double, 3> scale, offset;
    };
    MergeNoiseSetup average, unevenAverage, pixelShift, median, maximum, unevenMaximum, darks;
    unevenAverage.framesMixEverywhere = false;
    pixelShift.coverage = {0.25, 0.5, 0.25};
    median.blendMode = kBlendMedian;
    maximum.blendMode = kBlendMaximum;
    unevenMaximum.blendMode = kBlendMaximum;
    unevenMaximum.framesMixEverywhere = false;
    darks.darkFrames = 2;
    const double m3 = orderStatisticVariance(3, 2);
    const Case cases[] = {
        {"4 equal frames", average, equal(4), {0.25, 0.25, 0.25}, {0.25, 0.25, 0.25}},
        {"weights 3:1", average, {{0.75, 0.75, 1.0}, {0.25, 0.25, 1.0}}, {0.625, 0.625, 0.625}, {0.625, 0.625, 0.625}},
        // Range masks on: the noise where every frame takes part, as without them.
        {"bracket", unevenAverage, bracket, {12.0 / 63, 12.0 / 63, 12.0 / 63}, {48.0 / 441, 48.0 / 441, 48.0 / 441}},
        {"bracket without masks", average, bracket, {12.0 / 63, 12.0 / 63, 12.0 / 63}, {48.0 / 441, 48.0 / 441, 48.0 / 441}},
        {"pixel shift", pixelShift, equal(4), {1.0, 0.5, 1.0}, {1.0, 0.5, 1.0}},
        {"median of 3", median, equal(3), {m3, m3, m3}, {m3, m3, m3}},
        {"larger of 2 at half level", maximum, {{0.5, 0.25, 0.5}, {0.5, 0.25, 0.5}}, {v2 / 2, v2 / 2, v2 / 2}, {v2 / 4, v2 / 4, v2 / 4}},
        {"larger of differing exposures", unevenMaximum, {{0.5, 0.5, 1.0}, {0.5, 0.5, 0.5}}, {1, 1, 1}, {1, 1, 1}},
        {"4 frames less the mean of 2 dark frames", darks, equal(4), {0.25, 0.25, 0.25}, {0.75, 0.75, 0.75}},
        {"a filter run", average, equal(1), {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NoiseFactors f = noiseFactorsOfMerge(c.setup, c.frames);
        for (int p = 0; p < 3; ++p) {
            EXPECT_NEAR(f.scale[p], c.scale[p], 1e-9 + 1e-6 * c.scale[p]) << "plane " << p;
            EXPECT_NEAR(f.offset[p], c.offset[p], 1e-9 + 1e-6 * c.offset[p]) << "plane " << p;
        }
    }
}

TEST(MergeNoise, DemosaicMixesTheColoursAtAGreysLevels)
{
    NoiseFactors merged;
    merged.scale = {0.5, 0.25, 0.5};
    merged.offset = {0.25, 0.125, 0.25};
    // Green keeps its samples at half the sites and takes the mean of two others elsewhere; red
    // and blue take a quarter of a green's noise besides their own.
    const DemosaicNoiseGains gains = {{{0.5, 0.25, 0.0}, {0.0, 0.75, 0.0}, {0.0, 0.25, 0.5}}};
    const std::array<double, 3> neutral = {0.5, 1.0, 0.25};
    const NoiseFactors f = throughDemosaic(merged, gains, neutral);
    // Red: its own S, and green's at twice red's level on a grey.
    EXPECT_DOUBLE_EQ(f.scale[0], 0.5 * 0.5 + 0.25 * 0.25 * 2.0);
    EXPECT_DOUBLE_EQ(f.scale[1], 0.75 * 0.25);
    EXPECT_DOUBLE_EQ(f.scale[2], 0.25 * 0.25 * 4.0 + 0.5 * 0.5);
    EXPECT_DOUBLE_EQ(f.offset[0], 0.5 * 0.25 + 0.25 * 0.125);
    EXPECT_DOUBLE_EQ(f.offset[1], 0.75 * 0.125);
    EXPECT_DOUBLE_EQ(f.offset[2], 0.25 * 0.125 + 0.5 * 0.25);
}

TEST(MergeNoise, ProfileTakesTheFactorsAndTheOutputsLevel)
{
    NoiseFactors f;
    f.scale = {0.5, 0.5, 0.5};
    f.offset = {0.25, 0.25, 0.25};
    // Twice the signal: S doubles, O grows fourfold, on top of the factors.
    const dng_noise_profile one({dng_noise_function(2e-5, 4e-8)});
    dng_noise_profile out = mergedNoiseProfile(one, f, 2.0);
    ASSERT_EQ(out.NumFunctions(), 1u);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(0).Scale(), 2e-5);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(0).Offset(), 4e-8);
    // Planes with their own factors need a function each.
    f.scale = {1.0, 0.5, 1.0};
    out = mergedNoiseProfile(one, f, 1.0);
    ASSERT_EQ(out.NumFunctions(), 3u);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(0).Scale(), 2e-5);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(1).Scale(), 1e-5);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(2).Offset(), 1e-8);
    const dng_noise_profile three({dng_noise_function(1e-5, 1e-8), dng_noise_function(2e-5, 2e-8), dng_noise_function(3e-5, 3e-8)});
    out = mergedNoiseProfile(three, f, 1.0);
    ASSERT_EQ(out.NumFunctions(), 3u);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(2).Scale(), 3e-5);
    EXPECT_DOUBLE_EQ(out.NoiseFunction(1).Scale(), 1e-5);
    // Nothing to scale, or no sound gain: the profile stays as it was.
    EXPECT_EQ(mergedNoiseProfile(dng_noise_profile(), f, 1.0).NumFunctions(), 0u);
    for (double gain : {0.0, -1.0, (double)NAN, (double)INFINITY})
        EXPECT_EQ(mergedNoiseProfile(three, f, gain).NoiseFunction(1).Scale(), 2e-5) << gain;
}
