#pragma once
// Medians by selection: the middle value of an odd count, the mean of the two middle values of an
// even count.
#include <algorithm>
#include <vector>

namespace pdaf {

// Reorders the values. An empty list has no median; callers check.
inline float medianOf(std::vector<float>& v)
{
    const size_t n = v.size();
    const size_t mid = n / 2;
    std::nth_element(v.begin(), v.begin() + (std::ptrdiff_t)mid, v.end());
    const float upper = v[mid];
    if (n & 1) return upper;
    const float lower = *std::max_element(v.begin(), v.begin() + (std::ptrdiff_t)mid);
    return (lower + upper) * 0.5f;
}

// Median of eight values, the mean of the 4th and 5th smallest, by a fixed min/max network.
inline float medianOf8(float a0, float a1, float a2, float a3, float a4, float a5, float a6, float a7)
{
    float a[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    auto cs = [&a](int i, int j) {
        const float lo = std::min(a[i], a[j]);
        const float hi = std::max(a[i], a[j]);
        a[i] = lo;
        a[j] = hi;
    };
    // Batcher's odd-even merge sort network for 8 inputs (19 comparators).
    cs(0, 1); cs(2, 3); cs(4, 5); cs(6, 7);
    cs(0, 2); cs(1, 3); cs(4, 6); cs(5, 7);
    cs(1, 2); cs(5, 6);
    cs(0, 4); cs(1, 5); cs(2, 6); cs(3, 7);
    cs(2, 4); cs(3, 5);
    cs(1, 2); cs(3, 4); cs(5, 6);
    return (a[3] + a[4]) * 0.5f;
}

} // namespace pdaf
