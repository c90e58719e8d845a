#include <gtest/gtest.h>

#include <numeric>

#include "analysis/pdaf_correct.h"
#include "analysis/pdaf_fixtures.h"
#include "analysis/pdaf_repair.h"

using namespace pdaftest;

TEST(PdafValueMap, NearestValueOfCleanRowsTiesGoingLower)
{
    auto z = makeRun(1);
    AutoPtr<dng_image> img = makeImage(*z, 4, 2, 1, ttShort);
    // Row 1 is flagged: its values (and only its) are not offered.
    const uint16 values[4][2] = {{10, 20}, {15, 16}, {20, 1000}, {10, 10}};
    fill<uint16>(*img, [&](uint32 r, uint32 c, uint32) { return values[r][c]; });
    const PlaneView<const uint16> view(*img);
    const std::vector<uint16> map = pdaf::buildValueMap(view, pdaf::FlagSet(1) << 1);
    ASSERT_EQ(map.size(), 65536u);
    const std::pair<uint16, uint16> cases[] = {{0, 10},    {10, 10},   {14, 10},   {15, 10},    {16, 20},
                                               {20, 20},   {510, 20},  {511, 1000}, {1000, 1000}, {65535, 1000}};
    for (const auto& [v, expected] : cases) EXPECT_EQ(map[v], expected) << v;
}

TEST(PdafGains, BlockGainsInterpolateBetweenBlockCentres)
{
    auto measured = [](float g) { return pdaf::BlockGain{g, 0.001, true}; };
    const pdaf::BlockGain one[1] = {measured(1.03f)};
    for (uint32 c : {0u, 180u, 359u, 500u, 718u}) EXPECT_EQ(pdaf::gainAtColumn(one, 1, c), 1.03f) << c;

    const pdaf::BlockGain two[2] = {measured(1.0f), measured(1.04f)};
    for (uint32 c = 0; c < 180; ++c) ASSERT_EQ(pdaf::gainAtColumn(two, 2, c), 1.0f) << c;
    for (uint32 c = 540; c < 900; ++c) ASSERT_EQ(pdaf::gainAtColumn(two, 2, c), 1.04f) << c;
    EXPECT_NEAR(pdaf::gainAtColumn(two, 2, 360), 1.0f + 0.04f * (360.5f / 360.0f - 0.5f), 1e-6f);
    EXPECT_GT(pdaf::gainAtColumn(two, 2, 180), 1.0f);
    EXPECT_LT(pdaf::gainAtColumn(two, 2, 539), 1.04f);

    // An unmeasured block is left as it is over its whole width, and its measured neighbours
    // keep their own gains out to its edges.
    const pdaf::BlockGain gap[3] = {measured(0.99f), pdaf::BlockGain{}, measured(0.98f)};
    for (uint32 c = 0; c < 360; ++c) ASSERT_EQ(pdaf::gainAtColumn(gap, 3, c), 0.99f) << c;
    for (uint32 c = 360; c < 720; ++c) ASSERT_EQ(pdaf::gainAtColumn(gap, 3, c), 1.0f) << c;
    for (uint32 c = 720; c < 1100; ++c) ASSERT_EQ(pdaf::gainAtColumn(gap, 3, c), 0.98f) << c;
}

// A row of block gains shows banding when their precision-weighted mean lies 0.1 % and three of
// its errors below 1.
TEST(PdafGains, BandingShownByTheMeanOfTheRowsGains)
{
    struct Case {
        const char* what;
        std::vector<pdaf::BlockGain> gains;
        bool shown;
    };
    const pdaf::BlockGain none{};
    const Case cases[] = {
        {"0.3 % darker", {{0.997f, 0.0005, true}, {0.996f, 0.0005, true}, {0.998f, 0.0005, true}}, true},
        {"within 0.1 %", {{0.9993f, 0.0001, true}, {0.9994f, 0.0001, true}}, false},
        {"four errors of the mean", {{0.998f, 0.001, true}, {0.998f, 0.001, true}, {0.998f, 0.001, true}, {0.998f, 0.001, true}}, true},
        {"two errors of the mean", {{0.998f, 0.002, true}, {0.998f, 0.002, true}, {0.998f, 0.002, true}, {0.998f, 0.002, true}}, false},
        {"the precise block counts most", {{0.990f, 0.0019, true}, {1.0002f, 0.0002, true}}, false},
        {"brighter", {{1.004f, 0.0003, true}, {1.003f, 0.0003, true}}, false},
        {"unmeasured blocks count for nothing", {none, {0.995f, 0.0005, true}, none}, true},
        {"nothing measured", {none, none}, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(pdaf::showsBanding(t.gains.data(), (uint32)t.gains.size()), t.shown);
    }
}

// A block's gain is the ratio of its samples to their baselines; outlying samples (what edges
// and texture let through) do not move it, and a block measured too poorly is left alone.
TEST(PdafGains, BlockGainFromSmoothSamplesOrNone)
{
    auto samples = [](size_t n, double ratio, double noise, size_t outliers) {
        std::vector<pdaf::GainSample> v;
        Lcg rng(3);
        for (size_t i = 0; i < n; ++i) {
            const float base = 600.0f + 37.0f * (float)(i % 50);
            double r = ratio * (1.0 + noise * (rng.uniform() - 0.5) * 3.4641);
            if (i % 100 < outliers) r = i % 2 ? 1.4 : 0.6;
            v.push_back({(float)(base * r), base});
        }
        return v;
    };
    struct Case {
        const char* what;
        std::vector<pdaf::GainSample> in;
        bool measured;
        float gain, within;
    };
    const Case cases[] = {
        {"exact", samples(400, 0.992, 0.0, 0), true, 0.992f, 1e-6f},
        {"noisy", samples(4000, 0.992, 0.02, 0), true, 0.992f, 0.0005f},
        {"outliers on both sides", samples(4000, 0.992, 0.02, 8), true, 0.992f, 0.0005f},
        {"too few", samples(39, 0.992, 0.0, 0), false, 1.0f, 0.0f},
        {"known too poorly", samples(200, 0.992, 0.05, 0), false, 1.0f, 0.0f},
        {"implausible", samples(400, 0.94, 0.0, 0), false, 1.0f, 0.0f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        const pdaf::BlockGain g = pdaf::blockGain(t.in);
        EXPECT_EQ(g.measured, t.measured);
        EXPECT_NEAR(g.gain, t.gain, t.within);
        if (t.measured) {
            EXPECT_GE(g.error, 0.0);
            EXPECT_LT(g.error, 0.002);
        }
    }
}

// Along one row of blocks, a gain pulled away from the straight line through the others by no
// more than its error is drawn onto that line, so that a trend along the row stays while the
// noise about it goes; gains that depart from the line by far more than their errors (banding
// that really changes along the row) and exact ones stay; two measured blocks are drawn to their
// common level; a block not measured stays at 1.
TEST(PdafGains, NoisyBlocksArePooledAlongTheRowRealDifferencesStay)
{
    using pdaf::BlockGain;
    struct Case {
        const char* what;
        std::vector<BlockGain> in;
        std::vector<float> out;
        float within;
    };
    const Case cases[] = {
        // The spread about a level is what errors of 0.001 give: all go to it.
        {"noise about a level",
         {{0.9935f, 0.001, true}, {0.9945f, 0.001, true}, {0.9945f, 0.001, true}, {0.9935f, 0.001, true}},
         {0.9940f, 0.9940f, 0.9940f, 0.9940f},
         0.00002f},
        // The spread about the precision-weighted line is within the errors: all go onto the line,
        // which keeps the trend that a common level would flatten.
        {"noise about a trend",
         {{0.9930f, 0.001, true}, {0.9950f, 0.001, true}, {0.9940f, 0.001, true}, {0.9960f, 0.002, true}},
         {0.99339f, 0.99405f, 0.99471f, 0.99537f},
         0.00002f},
        {"real differences",
         {{0.990f, 0.0002, true}, {0.995f, 0.0002, true}, {1.000f, 0.0002, true}},
         {0.990f, 0.995f, 1.000f},
         0.0001f},
        {"exact", {{0.990f, 0.0, true}, {0.995f, 0.0, true}}, {0.990f, 0.995f}, 0.0f},
        {"one measured", {{0.990f, 0.001, true}, {}}, {0.990f, 1.0f}, 0.0f},
        {"unmeasured left at 1",
         {{0.9935f, 0.001, true}, {}, {0.9945f, 0.001, true}},
         {0.9940f, 1.0f, 0.9940f},
         0.0002f},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        std::vector<BlockGain> g = t.in;
        pdaf::poolAlongRow(g.data(), (uint32)g.size());
        for (size_t b = 0; b < g.size(); ++b) {
            EXPECT_NEAR(g[b].gain, t.out[b], t.within) << b;
            EXPECT_EQ(g[b].measured, t.in[b].measured) << b;
        }
    }
}

TEST(PdafBaseline, NearestCleanRowsOnEitherSide)
{
    struct Case {
        uint32 phase, period;
        std::vector<uint32> repair;
        bool found;
        pdaf::BaselineRows rows;
    };
    const Case cases[] = {
        {3, 24, {3, 4, 5, 6}, true, {{-2, -4}, {4, 6}}},
        {5, 24, {3, 4, 5, 6}, true, {{-4, -6}, {2, 4}}},
        {10, 48, {2, 4, 6, 8, 10, 14, 16, 18}, true, {{-10, -12}, {2, 10}}},
        {0, 12, {0}, true, {{-2, -4}, {2, 4}}},
        // Every same-colour row within 24 below is banded.
        {0, 48, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24}, false, {}},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.phase);
        pdaf::FlagSet set = 0;
        for (uint32 p : t.repair) set |= pdaf::FlagSet(1) << p;
        pdaf::BaselineRows rows;
        ASSERT_EQ(pdaf::baselineRows(t.phase, t.period, set, rows), t.found);
        if (!t.found) continue;
        EXPECT_EQ(std::vector<int32>(rows.above, rows.above + 2), std::vector<int32>(t.rows.above, t.rows.above + 2));
        EXPECT_EQ(std::vector<int32>(rows.below, rows.below + 2), std::vector<int32>(t.rows.below, t.rows.below + 2));
    }
}
