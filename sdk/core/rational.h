/*
 * As_real64 returns 0 instead of dividing when the denominator is zero. Set_real64 stores the
 * given denominator and a numerator rounded from x times it, clamped to the numerator's range.
 */
#pragma once
// Unsigned and signed rationals; a zero denominator means "missing".
#include <cmath>

#include "sdk/core/types.h"

struct dng_urational {
    uint32 n = 0;
    uint32 d = 0;
    dng_urational() = default;
    dng_urational(uint32 nn, uint32 dd) : n(nn), d(dd) {}
    bool IsValid() const { return d != 0; }
    bool NotValid() const { return d == 0; }
    real64 As_real64() const { return d ? (real64)n / (real64)d : 0.0; }
    void Set_real64(real64 x, uint32 dd)
    {
        d = dd;
        const real64 v = x * dd;
        // For x = 0.3 and dd = 1000 the numerator is 300. Values at or below zero give 0, and
        // values at or above the uint32 maximum give 0xFFFFFFFF.
        n = v <= 0.0 ? 0u : (v >= 4294967295.0 ? 0xFFFFFFFFu : (uint32)std::floor(v + 0.5));
    }
    bool operator==(const dng_urational&) const = default;
};

struct dng_srational {
    int32 n = 0;
    int32 d = 0;
    dng_srational() = default;
    dng_srational(int32 nn, int32 dd) : n(nn), d(dd) {}
    bool IsValid() const { return d != 0; }
    bool NotValid() const { return d == 0; }
    real64 As_real64() const { return d ? (real64)n / (real64)d : 0.0; }
    void Set_real64(real64 x, int32 dd)
    {
        d = dd;
        const real64 v = x * dd;
        // Rounds half away from zero, so -2.5 becomes -3 and 2.5 becomes 3, then clamps to the
        // int32 range.
        const real64 r = v >= 0.0 ? std::floor(v + 0.5) : std::ceil(v - 0.5);
        n = r >= 2147483647.0 ? 2147483647 : (r <= -2147483648.0 ? (int32)-2147483647 - 1 : (int32)r);
    }
    bool operator==(const dng_srational&) const = default;
};
