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

// With errors, a deficit must also stand four errors clear of its group, alone or together with
// its repeat 24 rows on (each of the two then one error and 0.001 below on its own).
TEST(PdafFlags, DeficitsMustStandClearOfTheirNoise)
{
    struct Entry {
        uint32 phase, parity;
        float deficit, error;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::vector<Entry> pairs; // phase below 24: the pair's deficit and error
        FlagSet expected;
    };
    const Case cases[] = {
        {"three errors below", {{9, 0, -0.003f, 0.001f}}, {}, 0},
        {"over four errors below", {{9, 0, -0.003f, 0.0007f}}, {}, flagsOf({9})},
        {"clear of the noise but within 0.001", {{9, 1, -0.0005f, 0.0001f}}, {}, 0},
        {"no error: the 0.001 rule", {{9, 1, -0.0007f, 0.0f}}, {}, flagsOf({9})},
        {"a pair clear of the noise together",
         {{3, 0, -0.0025f, 0.001f}, {27, 0, -0.0025f, 0.001f}},
         {{3, 0, -0.0025f, 0.0006f}},
         flagsOf({3, 27})},
        {"a pair whose repeat does not lean below",
         {{3, 0, -0.0045f, 0.0013f}, {27, 0, -0.0012f, 0.002f}},
         {{3, 0, -0.0025f, 0.0006f}},
         0},
        {"a pair whose repeat is within 0.001",
         {{3, 0, -0.004f, 0.0013f}, {27, 0, -0.0005f, 0.0001f}},
         {{3, 0, -0.0025f, 0.0006f}},
         0},
        // A phase banded on its own pulls its pair below by itself; its repeat joins it only
        // with banding of its own, two errors below.
        {"a pair whose one phase is banded alone",
         {{3, 0, -0.006f, 0.001f}, {27, 0, -0.0012f, 0.001f}},
         {{3, 0, -0.004f, 0.0006f}},
         flagsOf({3})},
        {"a pair whose one phase is banded alone and the other two errors below",
         {{3, 0, -0.006f, 0.001f}, {27, 0, -0.0018f, 0.001f}},
         {{3, 0, -0.004f, 0.0006f}},
         flagsOf({3, 27})},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        pdaf::PhaseMeasurement m;
        setTable(m.deficit, 0.0004f);
        setTable(m.error, 0.0001f);
        for (auto& row : m.pairDeficit) row[0] = row[1] = 0.0004f;
        for (auto& row : m.pairError) row[0] = row[1] = 0.0001f;
        for (const Entry& e : t.entries) {
            m.deficit[e.phase][e.parity] = e.deficit;
            m.error[e.phase][e.parity] = e.error;
        }
        for (const Entry& e : t.pairs) {
            m.pairDeficit[e.phase][e.parity] = e.deficit;
            m.pairError[e.phase][e.parity] = e.error;
        }
        EXPECT_EQ(pdaf::flagPhases(m), t.expected) << std::hex << pdaf::flagPhases(m);
    }
}

// Each column parity is flagged on its own evidence, and the phases found banded before are left
// out of the groups the others are measured from.
TEST(PdafFlags, BandedPhasesByColumnParityAgainstTheUnbandedOnes)
{
    pdaf::PhaseMeasurement m;
    setTable(m.deficit, 0.0f);
    setTable(m.error, 0.0002f);
    for (auto& row : m.pairError) row[0] = row[1] = 0.0002f;
    m.deficit[9][1] = -0.003f; // odd columns only
    m.deficit[4][0] = m.deficit[4][1] = -0.002f;
    pdaf::BandedPhases found = pdaf::findBandedPhases(m, 0);
    EXPECT_EQ(found.any, flagsOf({4, 9}));
    EXPECT_EQ(found.byParity[0], flagsOf({4}));
    EXPECT_EQ(found.byParity[1], flagsOf({4, 9}));

    // Eleven even phases 0.3 % darker and phase 22 0.11 %: the median of all 24 even phases lies
    // 0.055 % down, and 22 stands 0.1 % clear of the group only when the eleven are left out.
    PhaseTable table;
    setTable(table, 0.0f);
    FlagSet eleven = 0;
    for (uint32 p = 0; p < 44; p += 4) {
        table[p][0] = table[p][1] = -0.003f;
        eleven |= FlagSet(1) << p;
    }
    table[22][0] = table[22][1] = -0.0011f;
    std::memcpy(m.deficit, table, sizeof(PhaseTable));
    setTable(m.error, 0.0f);
    EXPECT_EQ(pdaf::flagPhases(m), eleven) << std::hex << pdaf::flagPhases(m);
    EXPECT_EQ(pdaf::findBandedPhases(m, eleven).any, eleven | flagsOf({22}));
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

// Repeats agree within 0.0008 or, where the deficits are noisier, within three errors of their
// difference.
TEST(PdafPeriod, RepeatsAgreeWithinTheirNoise)
{
    const FlagSet simulated = flagsOf({3, 4, 5, 6, 27, 28, 29, 30});
    for (const auto& [error, period] : {std::pair{0.0f, 48u}, std::pair{0.0004f, 48u}, std::pair{0.0006f, 24u}}) {
        SCOPED_TRACE(error);
        pdaf::PhaseMeasurement m;
        setTable(m.deficit, 0.0f);
        setTable(m.error, error);
        m.deficit[3][0] = -0.004f;
        m.deficit[27][0] = -0.0064f; // 3 * sqrt(2) * 0.0006 = 0.0025 apart at most
        EXPECT_EQ(pdaf::choosePeriod(m, simulated), period);
    }
    // Unflagged phases, many and only noise, may lie up to four errors of their difference
    // apart (4 * sqrt(2) * 0.0006 = 0.0034).
    for (const auto& [apart, period] : {std::pair{0.0030f, 24u}, std::pair{0.0036f, 48u}}) {
        SCOPED_TRACE(apart);
        pdaf::PhaseMeasurement m;
        setTable(m.deficit, 0.0f);
        setTable(m.error, 0.0006f);
        m.deficit[13][1] = apart;
        EXPECT_EQ(pdaf::choosePeriod(m, simulated), period);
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

// The deficit is taken on the signal above black, and an outlying tenth of a row's columns at
// either end (an edge in the scene) does not move it.
TEST(PdafMeasure, DeficitAboveBlackUnmovedByOutlyingColumns)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = makeImage(*z, 300, 400, 1, ttShort);
    fill<uint16>(*img, [](uint32 r, uint32 c, uint32) {
        const double above = 3000.0 * (r % 48 == 9 ? 0.99 : 1.0);
        const uint32 k = c / 2;
        const double edge = k % 20 == 0 ? 900.0 : (k % 20 == 10 ? -900.0 : 0.0); // 5 % up, 5 % down
        return std::lround(8000.0 + above + (r % 48 == 9 ? edge : 0.0));
    });
    PhaseTable table;
    const PlaneView<const uint16> view(*img);
    pdaf::measurePhases(*z, view, 8000.0f, 62258.25f, table);
    EXPECT_NEAR(table[9][0], -0.01f, 1e-4f);
    EXPECT_NEAR(table[9][1], -0.01f, 1e-4f);
    EXPECT_EQ(table[20][0], 0.0f);
}

// Rows that each carry their own offset (row noise, strong against a dim signal) spread the phase
// deficits by more than 0.001, which alone would flag them; measured with their errors they are
// noise. A deficit well clear of it is flagged all the same.
TEST(PdafFlags, RowNoiseIsNotBandingButADeepDeficitIs)
{
    auto z = makeRun(2);
    for (const bool banded : {false, true}) {
        SCOPED_TRACE(banded ? "phase 9 banded" : "clean");
        AutoPtr<dng_image> img = makeImage(*z, 960, 400, 1, ttShort);
        Lcg rng(11);
        for (uint32 r = 0; r < 960; ++r) {
            const double u1 = rng.uniform(), u2 = rng.uniform();
            const double offset = 12.0 * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
            for (uint32 c = 0; c < 400; ++c) {
                const double above = (2000.0 + 2.0 * c) * (banded && r % 48 == 9 ? 0.98 : 1.0);
                at<uint16>(*img, r, c) = (uint16)std::lround(8000.0 + above + offset);
            }
        }
        const PlaneView<const uint16> view(*img);
        pdaf::PhaseMeasurement m;
        pdaf::measurePhases(*z, view, 8000.0f, 62258.25f, m);
        EXPECT_NE(pdaf::flagPhases(m.deficit), 0u) << "the 0.001 rule alone flags row noise";
        EXPECT_EQ(pdaf::flagPhases(m), banded ? flagsOf({9}) : 0u);
    }
}

// Strong banding darkens the neighbour median of the clean rows around the banded ones, which
// lifts their phases above the others and leaves the clean phases without a banded neighbour
// looking darker than their group; rows weakly banded beside the strong ones look less banded
// than they are. Measured again with the banded rows lifted by their deficits where they serve
// as neighbours, only the banded phases are flagged, the weak ones too.
TEST(PdafDetect, StrongBandingFlagsOnlyTheBandedPhases)
{
    auto z = makeRun(2);
    AutoPtr<dng_image> img = noisyMosaic(*z, 960, 720, 1024, 12.0, 5);
    for (uint32 r = 0; r < 960; ++r) {
        const uint32 p = r % 24;
        const double f = p == 5 || p == 6 ? 0.96 : p == 8 ? 0.997 : 1.0;
        if (f == 1.0) continue;
        for (uint32 c = 0; c < 720; ++c) {
            uint16& v = at<uint16>(*img, r, c);
            v = (uint16)std::lround((v - 1024) * f + 1024);
        }
    }
    const PlaneView<const uint16> view(*img);
    pdaf::PhaseMeasurement plain;
    pdaf::measurePhases(*z, view, 1024.0f, 62258.25f, plain);
    const FlagSet banded = flagsOf({5, 6, 8, 29, 30, 32});
    // Against the neighbours as they are, clean phases (15, 17, 39, 41, 43 here) are flagged too.
    EXPECT_NE(pdaf::flagPhases(plain) & ~banded, 0u) << std::hex << pdaf::flagPhases(plain);
    const pdaf::Detection d = pdaf::detectBanding(*z, view, 1024.0f, 62258.25f);
    EXPECT_EQ(d.banded.any, banded) << std::hex << d.banded.any;
    EXPECT_EQ(d.banded.byParity[0], banded);
    EXPECT_EQ(d.banded.byParity[1], banded);
    for (uint32 j = 0; j < 2; ++j) {
        EXPECT_NEAR(d.measurement.deficit[8][j], -0.003f, 0.0006f) << j;
        EXPECT_NEAR(d.measurement.deficit[5][j], -0.04f, 0.0015f) << j;
    }
    for (uint32 p = 0; p < 48; ++p) EXPECT_EQ(d.plainDeficit[p][0], plain.deficit[p][0]) << p;
}
