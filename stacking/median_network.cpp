// Batcher's odd-even merge sort for any count, pruned to the ranks asked for.
#include "stacking/median_network.h"

namespace accumulation {

std::vector<Comparator> selectionNetwork(uint32 count, uint32 firstWanted, uint32 lastWanted)
{
    // The network of the next power of two without the steps that reach past the last wire: those
    // would only compare a value with the +infinity of a missing wire and leave both in place.
    std::vector<Comparator> full;
    for (uint64 p = 1; p < count; p *= 2)
        for (uint64 k = p; k >= 1; k /= 2)
            for (uint64 j = k % p; j + k < count; j += 2 * k)
                for (uint64 i = 0; i < k && i + j + k < count; ++i)
                    if ((i + j) / (2 * p) == (i + j + k) / (2 * p))
                        full.push_back({(uint32)(i + j), (uint32)(i + j + k), Comparator::Both});

    // From the end backwards: a step is kept when a wire it writes is read later, and then both of
    // its inputs are read.
    std::vector<bool> read(count, false);
    for (uint32 w = firstWanted; w <= lastWanted && w < count; ++w) read[w] = true;
    std::vector<Comparator> kept;
    for (size_t s = full.size(); s-- > 0;) {
        Comparator c = full[s];
        const bool lo = read[c.a], hi = read[c.b];
        if (!lo && !hi) continue;
        c.kind = lo && hi ? Comparator::Both : (lo ? Comparator::MinOnly : Comparator::MaxOnly);
        read[c.a] = read[c.b] = true;
        kept.push_back(c);
    }
    return {kept.rbegin(), kept.rend()};
}

} // namespace accumulation
