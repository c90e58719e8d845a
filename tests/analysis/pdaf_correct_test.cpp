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
    const float one[1] = {1.03f};
    for (uint32 c : {0u, 180u, 359u, 500u, 718u}) EXPECT_EQ(pdaf::gainAtColumn(one, 1, c), 1.03f) << c;

    const float two[2] = {1.0f, 1.04f};
    for (uint32 c = 0; c < 180; ++c) ASSERT_EQ(pdaf::gainAtColumn(two, 2, c), 1.0f) << c;
    for (uint32 c = 540; c < 900; ++c) ASSERT_EQ(pdaf::gainAtColumn(two, 2, c), 1.04f) << c;
    EXPECT_NEAR(pdaf::gainAtColumn(two, 2, 360), 1.0f + 0.04f * (360.5f / 360.0f - 0.5f), 1e-6f);
    EXPECT_GT(pdaf::gainAtColumn(two, 2, 180), 1.0f);
    EXPECT_LT(pdaf::gainAtColumn(two, 2, 539), 1.04f);
}

TEST(PdafGains, MissingGainsAreFilledAndTheSequenceSmoothed)
{
    struct Case {
        std::vector<float> in, out;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 1}},
        {{0, 1.02f, 0, 0}, {1.02f, 1.02f, 1.02f, 1.02f}},
        // Filled: 1.0 1.0 1.01 1.02 1.02; the edges count their own value more than once.
        {{0, 1.0f, 0, 1.02f, 0}, {1.002f, 1.006f, 1.01f, 1.014f, 1.018f}},
        {{1.06f, 1.06f, 1.06f}, {1.05f, 1.05f, 1.05f}},
        {{0.9f, 0, 0}, {0.95f, 0.95f, 0.95f}},
    };
    for (const Case& t : cases) {
        std::vector<float> x = t.in;
        pdaf::smoothGains(x);
        ASSERT_EQ(x.size(), t.out.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], t.out[i], 1e-6f) << i;
    }
}

TEST(PdafBaseline, OffsetsReachCleanRowsAndWeightsFitALine)
{
    struct Case {
        uint32 phase, period;
        std::vector<uint32> repair;
        std::vector<int32> offsets;
    };
    const Case cases[] = {
        {3, 24, {3, 4, 5, 6}, {-8, -6, -4, -2, 4, 6, 8}},
        {5, 24, {3, 4, 5, 6}, {-8, -6, -4, 2, 4, 6, 8}},
        // Only +-2 free within 8 on one side: the reach widens until 3 offsets are found.
        {10, 48, {2, 4, 6, 8, 10, 14, 16, 18}, {-10, 2, 10}},
        {0, 12, {0}, {-8, -6, -4, -2, 2, 4, 6, 8}},
    };
    for (const Case& t : cases) {
        pdaf::FlagSet set = 0;
        for (uint32 p : t.repair) set |= pdaf::FlagSet(1) << p;
        const std::vector<int32> offsets = pdaf::baselineOffsets(t.phase, t.period, set);
        EXPECT_EQ(offsets, t.offsets) << t.phase;
        const std::vector<float> w = pdaf::baselineWeights(offsets);
        double sum = 0, moment = 0;
        for (size_t k = 0; k < w.size(); ++k) {
            sum += w[k];
            moment += w[k] * offsets[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);    // a constant is reproduced
        EXPECT_NEAR(moment, 0.0, 1e-5); // and so is a straight line, at offset 0
    }
}
