#pragma once
// Tone curves over [0, 1]: a monotone cubic through control points.
#include <vector>

#include "sdk/core/types.h"

class dng_tone_curve {
public:
    // Points as (x0, y0, x1, y1, ...). Valid when there are at least two points, x rises
    // strictly from 0 to 1 and every y lies in [0, 1].
    static bool IsValidCurve(const std::vector<real32>& pairs);
    explicit dng_tone_curve(const std::vector<real32>& pairs);
    // The curve used when a profile has none: a gentle S around middle grey.
    static dng_tone_curve Default();

    real64 Evaluate(real64 x) const;

private:
    std::vector<real64> fX, fY, fSlope;
};
