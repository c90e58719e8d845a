#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "stacking/median_network.h"

using accumulation::Comparator;
using accumulation::runNetwork;
using accumulation::selectionNetwork;

namespace {

constexpr size_t kLanes = 16;

// Runs the network over one column per lane and checks the wanted ranks of each column against
// std::nth_element of the same values.
void expectRanks(uint32 count, uint32 first, uint32 last, const std::vector<std::vector<int16>>& columns)
{
    const std::vector<Comparator> network = selectionNetwork(count, first, last);
    for (size_t c0 = 0; c0 < columns.size(); c0 += kLanes) {
        std::vector<int16> rows(count * kLanes, 0);
        for (size_t t = 0; t < kLanes && c0 + t < columns.size(); ++t)
            for (uint32 w = 0; w < count; ++w) rows[w * kLanes + t] = columns[c0 + t][w];
        runNetwork<int16, kLanes>(network, rows.data());
        for (size_t t = 0; t < kLanes && c0 + t < columns.size(); ++t)
            for (uint32 rank = first; rank <= last; ++rank) {
                std::vector<int16> v = columns[c0 + t];
                std::nth_element(v.begin(), v.begin() + rank, v.end());
                ASSERT_EQ(rows[rank * kLanes + t], v[rank]) << "count " << count << ", rank " << rank;
            }
    }
}

struct Wanted {
    const char* what;
    uint32 (*first)(uint32 count);
    uint32 (*last)(uint32 count);
};
// The median kernel asks for the middle rank, or with clipped samples for every rank up to it.
const Wanted kWanted[] = {
    {"middle", [](uint32 n) { return n / 2; }, [](uint32 n) { return n / 2; }},
    {"lower half", [](uint32) { return 0u; }, [](uint32 n) { return n / 2; }},
    {"all", [](uint32) { return 0u; }, [](uint32 n) { return n - 1; }},
};

} // namespace

// A network that selects every 0/1 input right selects every input right (the values only pass
// through minima and maxima); up to 16 values every 0/1 input is tried.
TEST(SelectionNetwork, EveryZeroOneInputUpTo16Values)
{
    for (const Wanted& w : kWanted)
        for (uint32 n = 1; n <= 16; ++n) {
            SCOPED_TRACE(w.what);
            std::vector<std::vector<int16>> columns;
            for (uint32 bits = 0; bits < (1u << n); ++bits) {
                std::vector<int16> c(n);
                for (uint32 i = 0; i < n; ++i) c[i] = (int16)((bits >> i) & 1);
                columns.push_back(c);
            }
            expectRanks(n, w.first(n), w.last(n), columns);
        }
}

// Up to 32 values and a few counts past it, with few distinct values (many equal ones), the
// extremes of the key type, and sorted and reversed columns.
TEST(SelectionNetwork, RandomColumnsWithEqualAndExtremeValues)
{
    std::mt19937 random(7);
    std::vector<uint32> counts;
    for (uint32 n = 1; n <= 32; ++n) counts.push_back(n);
    for (uint32 n : {33u, 47u, 64u, 100u}) counts.push_back(n);
    for (const Wanted& w : kWanted)
        for (uint32 n : counts) {
            SCOPED_TRACE(w.what);
            std::vector<std::vector<int16>> columns;
            for (int spread : {2, 5, 65536})
                for (int k = 0; k < 40; ++k) {
                    std::vector<int16> c(n);
                    for (int16& v : c) {
                        const int r = (int)(random() % (uint32)spread);
                        v = spread == 65536 ? (int16)(r - 32768) : (int16)(r == 0 ? -32768 : (r == 1 ? 32767 : r));
                    }
                    columns.push_back(c);
                }
            std::vector<int16> sorted(n);
            for (uint32 i = 0; i < n; ++i) sorted[i] = (int16)(i * 3 - 40);
            columns.push_back(sorted);
            columns.emplace_back(sorted.rbegin(), sorted.rend());
            expectRanks(n, w.first(n), w.last(n), columns);
        }
}

// Pruning keeps only what the wanted ranks depend on: the middle of 16 needs fewer steps than
// sorting all 16, and one value needs none.
TEST(SelectionNetwork, PrunedToTheWantedRanks)
{
    EXPECT_TRUE(selectionNetwork(1, 0, 0).empty());
    EXPECT_LT(selectionNetwork(16, 8, 8).size(), selectionNetwork(16, 0, 15).size());
    EXPECT_LE(selectionNetwork(16, 0, 8).size(), selectionNetwork(16, 0, 15).size());
    for (const Comparator& c : selectionNetwork(23, 11, 11)) EXPECT_LT(c.a, c.b);
}
