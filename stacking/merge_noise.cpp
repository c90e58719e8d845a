/*
 * Turns a frame's noise model (variance = S x + O) into that of a merged output.
 * noiseFactorsOfMerge picks factors on S and O from the blend mode and each frame's share, and
 * calls orderStatisticVariance for median, minimum and maximum. throughDemosaic mixes those
 * factors across colours when a demosaic makes three planes. mergedNoiseProfile then applies them,
 * with the output gain, to the frame's profile. Each step takes the previous one's result, and no
 * state is shared.
 */
#include "stacking/merge_noise.h"

#include <algorithm>
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "sdk/core/errors.h"
#include "stacking/portable_math.h"

namespace accumulation {

// Integrates x^0, x^1 and x^2 against the rank's density on a grid over ±9. The mean and variance
// are ratios to m0, so the constant factors (the binomial and 1/sqrt(2π)) cancel; logFactor only
// keeps d within double range.
double orderStatisticVariance(uint32 n, uint32 rank)
{
    if (n == 0 || rank == 0 || rank > n) ThrowProgramError("Order statistic rank out of range");
    // A single sample is the standard normal itself.
    if (n == 1) return 1.0;
    // The density of the rank-th of n, integrated on a grid fine against its width (about
    // 1 / sqrt(n) for the median); the log form keeps the binomial factor finite. The portable
    // functions make the result, and the noise profiles built on it, the same on every platform.
    double logFactor = 0.0; // log(n! / ((rank - 1)! (n - rank)!))
    for (uint32 k = 2; k <= n; ++k) logFactor += portableLog((double)k);
    for (uint32 k = 2; k < rank; ++k) logFactor -= portableLog((double)k);
    for (uint32 k = 2; k <= n - rank; ++k) logFactor -= portableLog((double)k);
    // For n = 4, 0.05 / 2 = 0.025 is wider than 1/512, so step is 1/512 and half = 4608 (9217
    // points). For n = 10^6, step is 5e-5.
    const double step = std::min(1.0 / 512.0, 0.05 / std::sqrt((double)n));
    const int64 half = (int64)std::ceil(9.0 / step);
    double m0 = 0.0, m1 = 0.0, m2 = 0.0;
    for (int64 i = -half; i <= half; ++i) {
        const double x = (double)i * step;
        const double tail = normalUpperTail(std::fabs(x));
        const double below = x < 0.0 ? tail : 1.0 - tail;
        const double above = x < 0.0 ? 1.0 - tail : tail;
        // Skips points where a tail underflows to 0: with rank 1 the factor rank - 1 is 0, and 0
        // times log(0) = -infinity would be NaN.
        if (!(below > 0.0) || !(above > 0.0)) continue;
        const double logDensity = logFactor + (rank - 1.0) * portableLog(below) +
                                  (double)(n - rank) * portableLog(above) - 0.5 * x * x;
        const double d = portableExp(logDensity);
        m0 += d;
        m1 += d * x;
        m2 += d * x * x;
    }
    // If every point underflowed, the variance falls back to 1.
    if (!(m0 > 0.0)) return 1.0;
    const double mean = m1 / m0;
    // Clamps a tiny negative left by rounding.
    return std::max(0.0, m2 / m0 - mean * mean);
}

NoiseFactors noiseFactorsOfMerge(const MergeNoiseSetup& setup, const std::vector<FrameShare>& frames)
{
    NoiseFactors f;
    if (frames.empty()) return f;
    const size_t n = frames.size();
    double onS = 1.0, onO = 1.0, level = 1.0;
    // Any blend mode other than the three order statistics counts as a weighted average.
    const bool average = setup.blendMode != kBlendMedian && setup.blendMode != kBlendMinimum &&
                         setup.blendMode != kBlendMaximum;
    if (average) {
        onS = onO = level = 0.0;
        for (const FrameShare& s : frames) {
            onS += s.weight * s.factor;
            onO += s.factor * s.factor;
            level += s.factor;
        }
    } else if (!setup.framesMixEverywhere || n == 1) {
        level = frames[0].level;
        onS = level;
        onO = level * level;
    } else {
        level = 0.0;
        for (const FrameShare& s : frames) level += s.level;
        level /= (double)n;
        // The median of 4 takes rank 3, the median of 5 also rank 3; maximum takes rank n and
        // minimum rank 1.
        const uint32 rank = setup.blendMode == kBlendMedian ? (uint32)(n / 2 + 1)
                                                             : (setup.blendMode == kBlendMaximum ? (uint32)n : 1u);
        const double v = orderStatisticVariance((uint32)n, rank);
        onS = v * level;
        onO = v * level * level;
    }
    // With level 1 and 4 dark frames, 0.25 is added to every plane's offset factor.
    const double dark = setup.darkFrames ? level * level / (double)setup.darkFrames : 0.0;
    for (size_t p = 0; p < 3; ++p) {
        // Coverage divides only in average mode, and a coverage of 0 or less counts as 1. A
        // coverage of 0.5 doubles both factors.
        const double c = average && setup.coverage[p] > 0.0 ? setup.coverage[p] : 1.0;
        f.scale[p] = onS / c;
        f.offset[p] = onO / c + dark;
    }
    return f;
}

NoiseFactors throughDemosaic(const NoiseFactors& merged, const DemosaicNoiseGains& gains, const std::array<double, 3>& neutral)
{
    NoiseFactors f;
    for (size_t p = 0; p < 3; ++p) {
        double onS = 0.0, onO = 0.0;
        for (size_t c = 0; c < 3; ++c) {
            // A grey's signal at the sites of colour c is neutral[c] / neutral[p] of plane p's.
            const double ratio = neutral[p] > 0.0 && neutral[c] > 0.0 ? neutral[c] / neutral[p] : 1.0;
            onS += gains[p][c] * merged.scale[c] * ratio;
            onO += gains[p][c] * merged.offset[c];
        }
        f.scale[p] = onS;
        f.offset[p] = onO;
    }
    return f;
}

dng_noise_profile mergedNoiseProfile(const dng_noise_profile& frame, const NoiseFactors& factors, double gain)
{
    // An invalid profile or a gain that is not finite and positive returns the frame's profile
    // unchanged.
    if (!frame.IsValid() || !(gain > 0.0) || !std::isfinite(gain)) return frame;
    const bool samePlanes = factors.scale[0] == factors.scale[1] && factors.scale[1] == factors.scale[2] &&
                            factors.offset[0] == factors.offset[1] && factors.offset[1] == factors.offset[2];
    const uint32 count = frame.NumFunctions() == 1 && !samePlanes ? 3u : frame.NumFunctions();
    std::vector<dng_noise_function> out;
    for (uint32 j = 0; j < count; ++j) {
        const dng_noise_function& in = frame.NoiseFunction(j);
        // Functions past the third take plane 2's factors.
        const size_t p = std::min<size_t>(j, 2);
        const double s = in.Scale() * factors.scale[p] * gain;
        const double o = in.Offset() * factors.offset[p] * gain * gain;
        // One unusable function (non-finite, or S not positive, or O negative) discards the whole
        // result and returns the frame's profile.
        if (!std::isfinite(s) || !std::isfinite(o) || !(s > 0.0) || o < 0.0) return frame;
        out.emplace_back(s, o);
    }
    return dng_noise_profile(std::move(out));
}

} // namespace accumulation
