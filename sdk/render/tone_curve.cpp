/*
 * Holds a monotone cubic Hermite curve: the constructor validates the points, splits them into fX
 * and fY and gives each point a Fritsch-Carlson slope, and Evaluate finds x's segment and blends
 * its end values and slopes.
 */
#include "sdk/render/tone_curve.h"

#include <algorithm>
#include <cmath>

#include "sdk/core/errors.h"

bool dng_tone_curve::IsValidCurve(const std::vector<real32>& pairs)
{
    if (pairs.size() < 4 || pairs.size() % 2 != 0) return false;
    const size_t n = pairs.size() / 2;
    if (pairs[0] != 0.0f || pairs[2 * (n - 1)] != 1.0f) return false;
    for (size_t i = 0; i < n; ++i) {
        const real32 x = pairs[2 * i], y = pairs[2 * i + 1];
        // The negated tests also reject NaN, and with x rising strictly from 0 to 1, each x lies
        // in [0, 1] and no secant below divides by zero.
        if (!(y >= 0.0f && y <= 1.0f)) return false;
        if (i > 0 && !(x > pairs[2 * (i - 1)])) return false;
    }
    return true;
}

dng_tone_curve::dng_tone_curve(const std::vector<real32>& pairs)
{
    if (!IsValidCurve(pairs)) ThrowProgramError("Invalid tone curve");
    const size_t n = pairs.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        fX.push_back(pairs[2 * i]);
        fY.push_back(pairs[2 * i + 1]);
    }
    // Fritsch-Carlson slopes keep the cubic monotone wherever the points are.
    std::vector<real64> d(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) d[i] = (fY[i + 1] - fY[i]) / (fX[i + 1] - fX[i]);
    fSlope.assign(n, 0.0);
    fSlope[0] = d[0];
    fSlope[n - 1] = d[n - 2];
    // Opposite or zero secant slopes on either side give 0, a flat local extremum; otherwise the
    // slope is their mean.
    for (size_t i = 1; i + 1 < n; ++i) fSlope[i] = d[i - 1] * d[i] <= 0.0 ? 0.0 : 0.5 * (d[i - 1] + d[i]);
    for (size_t i = 0; i + 1 < n; ++i) {
        if (d[i] == 0.0) {
            fSlope[i] = fSlope[i + 1] = 0.0;
            continue;
        }
        const real64 a = fSlope[i] / d[i], b = fSlope[i + 1] / d[i];
        const real64 s = a * a + b * b;
        // Slopes outside radius 3 in secant units are pulled onto that circle: a = b = 3 gives s =
        // 18 and t ≈ 0.707, so both become about 2.12 times the secant.
        if (s > 9.0) {
            const real64 t = 3.0 / std::sqrt(s);
            fSlope[i] = t * a * d[i];
            fSlope[i + 1] = t * b * d[i];
        }
    }
}

dng_tone_curve dng_tone_curve::Default()
{
    return dng_tone_curve({0.0f, 0.0f, 0.02f, 0.012f, 0.08f, 0.065f, 0.18f, 0.18f, 0.40f, 0.46f, 0.70f, 0.78f, 1.0f, 1.0f});
}

real64 dng_tone_curve::Evaluate(real64 x) const
{
    if (!(x > 0.0)) return fY.front();
    if (x >= 1.0) return fY.back();
    // For x in (0, 1), i is always a valid segment start; with Default, x = 0.18 gives i = 3, t =
    // 0 and y = 0.18.
    const size_t i = (size_t)(std::upper_bound(fX.begin(), fX.end(), x) - fX.begin()) - 1;
    const real64 h = fX[i + 1] - fX[i];
    const real64 t = (x - fX[i]) / h;
    const real64 t2 = t * t, t3 = t2 * t;
    const real64 y = (2 * t3 - 3 * t2 + 1) * fY[i] + (t3 - 2 * t2 + t) * h * fSlope[i] + (-2 * t3 + 3 * t2) * fY[i + 1] +
                     (t3 - t2) * h * fSlope[i + 1];
    return std::clamp(y, 0.0, 1.0);
}
