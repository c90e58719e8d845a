#pragma once
// Order statistics of many small columns at once: a network of compare-exchange steps (a
// minimum and a maximum, no branch) run over rows of lanes, one row per value and one lane per
// column, so that the compiler's vectoriser takes many columns per instruction.
#include <cstddef>
#include <vector>

#include "sdk/core/types.h"

namespace accumulation {

// One step over wires a < b. Both leaves the smaller value on a and the larger on b; MinOnly
// and MaxOnly write only the wire that a later step or the result reads.
struct Comparator {
    enum Kind : uint8 { Both,
                        MinOnly,
                        MaxOnly };
    uint32 a = 0, b = 0;
    Kind kind = Both;
};

// A sorting network for count values without the steps that wires firstWanted..lastWanted do not
// depend on: after it runs, each of those wires holds the value of its rank (0 the smallest).
std::vector<Comparator> selectionNetwork(uint32 count, uint32 firstWanted, uint32 lastWanted);

namespace network_detail {
// Each pass in a function of its own: the compiler vectorises a loop over pointers that it knows
// apart, which restrict says of parameters only. Ternaries, not std::min: a reference chosen in
// the loop keeps it from vectorising.
template <class Key, size_t Lanes>
inline void both(Key* __restrict lo, Key* __restrict hi)
{
    for (size_t t = 0; t < Lanes; ++t) {
        const Key x = lo[t], y = hi[t];
        lo[t] = y < x ? y : x;
        hi[t] = y < x ? x : y;
    }
}
template <class Key, size_t Lanes>
inline void minOnly(Key* __restrict lo, const Key* __restrict hi)
{
    for (size_t t = 0; t < Lanes; ++t) lo[t] = hi[t] < lo[t] ? hi[t] : lo[t];
}
template <class Key, size_t Lanes>
inline void maxOnly(const Key* __restrict lo, Key* __restrict hi)
{
    for (size_t t = 0; t < Lanes; ++t) hi[t] = hi[t] < lo[t] ? lo[t] : hi[t];
}
} // namespace network_detail

// Runs the network over rows[wire * Lanes + lane].
template <class Key, size_t Lanes>
void runNetwork(const std::vector<Comparator>& network, Key* rows)
{
    for (const Comparator& c : network) {
        Key* lo = rows + (size_t)c.a * Lanes;
        Key* hi = rows + (size_t)c.b * Lanes;
        switch (c.kind) {
        case Comparator::Both: network_detail::both<Key, Lanes>(lo, hi); break;
        case Comparator::MinOnly: network_detail::minOnly<Key, Lanes>(lo, hi); break;
        case Comparator::MaxOnly: network_detail::maxOnly<Key, Lanes>(lo, hi); break;
        }
    }
}

} // namespace accumulation
