#include <gtest/gtest.h>

#include <cstring>

#include "analysis/pdaf_detect.h"
#include "analysis/pdaf_fixtures.h"

using namespace pdaftest;
using pdaf::FlagSet;
using pdaf::PhaseTable;

namespace {

FlagSet flagsOf(std::initializer_list<uint32> phases)
{
    FlagSet f = 0;
    for (uint32 p : phases) f |= FlagSet(1) << p;
    return f;
}

constexpr uint32 kSimulatedPhases[] = {3, 4, 5, 6, 27, 28, 29, 30};

void setTable(PhaseTable& t, float v)
{
    for (auto& row : t) row[0] = row[1] = v;
}

} // namespace

TEST(PdafFlags, PhasesFarBelowTheirRowParityAreFlagged)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<uint32, uint32, float>> entries; // phase, column parity, deficit
        FlagSet expected;
    };
    const Case cases[] = {
        {"all equal", {}, 0},
        {"spread within 0.001", {{3, 0, -0.0005f}, {8, 1, 0.0013f}, {17, 0, -0.0004f}}, 0},
        {"one phase, one column parity", {{5, 1, -0.0015f}}, flagsOf({5})},
        {"both parities of rows", {{4, 0, -0.002f}, {27, 1, -0.003f}}, flagsOf({4, 27})},
        // Odd phases are compared only with odd phases: raising them all leaves the evens clear.
        {"group medians per row parity",
         {{1, 0, 0.01f}, {3, 0, 0.01f}, {5, 0, 0.01f}, {7, 0, 0.01f}, {9, 0, 0.01f}, {11, 0, 0.01f},
          {13, 0, 0.01f}, {15, 0, 0.01f}, {17, 0, 0.01f}, {19, 0, 0.01f}, {21, 0, 0.01f}, {23, 0, 0.01f},
          {25, 0, 0.01f}},
         flagsOf({27, 29, 31, 33, 35, 37, 39, 41, 43, 45, 47})},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        PhaseTable table;
        setTable(table, 0.0004f);
        for (const auto& [p, j, d] : t.entries) table[p][j] = d;
        EXPECT_EQ(pdaf::flagPhases(table), t.expected);
    }
}

TEST(PdafFlags, CredibleOnlyWithAtMostTwelvePhasesPerRowParity)
{
    FlagSet evens13 = 0, odds13 = 0, evens12 = 0, odds12 = 0;
    for (uint32 k = 0; k < 13; ++k) {
        evens13 |= FlagSet(1) << (2 * k);
        odds13 |= FlagSet(1) << (2 * k + 1);
        if (k < 12) {
            evens12 |= FlagSet(1) << (2 * k);
            odds12 |= FlagSet(1) << (2 * k + 1);
        }
    }
    const std::string refusal13 =
        "*** Skipping IR PDAF repair for \"f.dng\": 13 of 48 row phases flagged; not a credible PDAF pattern\n";
    const std::string refusal26 =
        "*** Skipping IR PDAF repair for \"f.dng\": 26 of 48 row phases flagged; not a credible PDAF pattern\n";
    struct Case {
        FlagSet flags;
        bool credible;
        std::string out;
    };
    const Case cases[] = {{flagsOf({3, 4, 5, 6, 27, 28, 29, 30}), true, ""},
                          {evens12 | odds12, true, ""},
                          {evens13, false, refusal13},
                          {odds13, false, refusal13},
                          {evens13 | odds13, false, refusal26 + refusal26}};
    for (const Case& t : cases) {
        bool credible = !t.credible;
        const std::string out = stdoutOf([&] { credible = pdaf::isCrediblePattern("f.dng", t.flags); });
        EXPECT_EQ(credible, t.credible) << std::hex << t.flags;
        EXPECT_EQ(out, t.out);
    }
}

TEST(PdafPeriod, ShortestPeriodWhoseFlagsAndDeficitsRepeat)
{
    const FlagSet simulated = flagsOf({3, 4, 5, 6, 27, 28, 29, 30});
    const FlagSet every12 = flagsOf({3, 15, 27, 39, 8, 20, 32, 44});
    struct Case {
        const char* what;
        FlagSet flags;
        std::vector<std::tuple<uint32, uint32, float>> entries;
        uint32 period;
    };
    const Case cases[] = {
        {"simulated, equal repeats", simulated, {{3, 0, -0.004f}, {27, 0, -0.004f}}, 24},
        {"simulated, repeats within 0.0008", simulated, {{3, 0, -0.004f}, {27, 0, -0.0047f}}, 24},
        {"simulated, repeats differ by 0.001", simulated, {{3, 0, -0.004f}, {27, 0, -0.005f}}, 48},
        {"unflagged phases count too", simulated, {{10, 1, 0.0f}, {34, 1, 0.001f}}, 48},
        {"12-periodic", every12, {{3, 0, -0.004f}, {15, 0, -0.004f}, {27, 0, -0.004f}, {39, 0, -0.004f}}, 12},
        {"12-periodic flags, deficits differ by 0.001 between 12-repeats",
         every12,
         {{3, 0, -0.004f}, {15, 0, -0.005f}, {27, 0, -0.004f}, {39, 0, -0.005f}},
         24},
        {"12-periodic flags, deficits differ everywhere",
         every12,
         {{3, 0, -0.004f}, {15, 0, -0.005f}, {27, 0, -0.006f}, {39, 0, -0.005f}},
         48},
        {"flags differ between halves", flagsOf({3, 4}), {}, 48},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        PhaseTable table;
        setTable(table, 0.0f);
        for (const auto& [p, j, d] : t.entries) table[p][j] = d;
        EXPECT_EQ(pdaf::choosePeriod(table, t.flags), t.period);
    }
}

TEST(PdafMeasure, DeficitOfDarkenedPhasesAgainstTheirNeighbours)
{
    auto z = makeRun(3, [](ZaffrelCtx& o) { o.timing = true; });
    // A smooth ramp with no noise: every phase measures 0 but those changed below.
    AutoPtr<dng_image> img = makeImage(*z, 400, 400, 1, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32) { return 5000 + 3 * r + 2 * c; });
    for (uint32 r = 0; r < 400; ++r) {
        for (uint32 c = 0; c < 400; ++c) {
            uint16& v = at<uint16>(*img, r, c);
            if (r % 48 == 9 && (c & 1)) v = (uint16)std::lround(v * 0.99); // phase 9, odd columns only
            if (r % 48 == 2) v = (uint16)std::lround(v * 0.99);              // measured from row 50 on
        }
    }
    PhaseTable table;
    const PlaneView<const uint16> view(*img);
    const std::string out = stdoutOf([&] { pdaf::measurePhases(*z, view, 0.0f, 62258.25f, table); });
    EXPECT_NE(out.find("ms: pdafDetect\n"), std::string::npos) << out;
    EXPECT_NEAR(table[9][1], -0.01f, 0.0003f);
    EXPECT_NEAR(table[9][0], 0.0f, 1e-6f);
    EXPECT_NEAR(table[2][0], -0.01f, 0.0003f);
    for (uint32 p : {20u, 30u, 33u, 41u}) EXPECT_NEAR(table[p][0], 0.0f, 1e-6f) << p;
    EXPECT_EQ(pdaf::flagPhases(table), flagsOf({2, 9}));
}

TEST(PdafMeasure, ClippedPhasesMeasureZero)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 300, 400, 1, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32, uint32) { return r % 48 == 20 ? 62259 : r % 48 == 33 ? 62258 : 30000; });
    PhaseTable table;
    const PlaneView<const uint16> view(*img);
    pdaf::measurePhases(*z, view, 0.0f, 62258.25f, table);
    EXPECT_EQ(table[20][0], 0.0f);
    EXPECT_EQ(table[20][1], 0.0f);
    EXPECT_NEAR(table[33][0], 32258.0f / 30000.0f, 1e-5f); // at the clip level itself still measured
}

TEST(PdafMeasure, NearBlackPhasesMeasureZero)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 240, 400, 1, ttShort);
    // Less than 500 above black everywhere except rows of phase 4 and its neighbours' phases.
    fill<uint16>(*img, [](uint32 r, uint32, uint32) { return r % 2 == 0 ? 1400 : 1499; });
    PhaseTable table;
    const PlaneView<const uint16> view(*img);
    pdaf::measurePhases(*z, view, 1000.0f, 62258.25f, table);
    for (uint32 p = 0; p < 48; ++p) {
        EXPECT_EQ(table[p][0], 0.0f) << p;
        EXPECT_EQ(table[p][1], 0.0f) << p;
    }
    pdaf::measurePhases(*z, view, 999.0f, 62258.25f, table);
    EXPECT_EQ(table[5][0], 0.0f); // (1499 - 1499) / 1499, now measured
    EXPECT_EQ(pdaf::flagPhases(table), 0u);
}
