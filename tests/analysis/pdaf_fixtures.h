#pragma once
// Noisy synthetic mosaics and output capture for the banding tests.
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "support/synthetic_images.h"

namespace pdaftest {

using namespace testimg;

// A one-plane 16-bit mosaic: a smooth scene above black, a different level per colour site,
// plus Gaussian noise of the given spread, rounded to whole values.
inline AutoPtr<dng_image> noisyMosaic(Zaffrel& z, uint32 height, uint32 width, uint16 black, double sigma,
                                      uint64 seed = 1)
{
    AutoPtr<dng_image> img = makeImage(z, height, width, 1, ttShort);
    Lcg rng(seed);
    const double site[3] = {1.0, 1.6, 0.7};
    for (uint32 r = 0; r < height; ++r)
        for (uint32 c = 0; c < width; ++c) {
            const double scene = 2500.0 + 1500.0 * std::sin(c * 0.004) * std::cos(r * 0.006) + 2.0 * (double)c;
            const double u1 = rng.uniform(), u2 = rng.uniform();
            const double noise = sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
            const double v = black + scene * site[(r & 1) + (c & 1)] + noise;
            at<uint16>(*img, r, c) = (uint16)std::clamp(std::lround(v), 0l, 65535l);
        }
    return img;
}

inline std::string stdoutOf(const std::function<void()>& f)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Mean of the samples of one row and column parity.
inline double rowMean(const dng_image& img, uint32 r, uint32 parity)
{
    double sum = 0.0;
    uint32 n = 0;
    for (uint32 c = parity; c < img.Width(); c += 2, ++n) sum += at<uint16>(img, r, c);
    return sum / n;
}

inline bool bandedRow(uint32 r)
{
    const uint32 m = r % 24;
    return m >= 3 && m <= 6;
}

struct Residual {
    double rms = 0.0;        // over all banded rows and both column parities
    double worstPhase = 0.0; // largest |mean| over the rows of one phase and column parity
    double phase[24][2] = {}; // mean over the rows of each phase (rows 3 to 6 of 24) and parity
};

// Relative difference between a banded row's mean above black and the same row's mean in the
// clean image.
inline Residual rowResidual(const dng_image& repaired, const dng_image& clean, uint16 black)
{
    double phaseSum[24][2] = {};
    uint32 phaseCount[24] = {};
    double sum2 = 0.0;
    uint32 n = 0;
    for (uint32 r = 0; r < clean.Height(); ++r) {
        if (!bandedRow(r)) continue;
        ++phaseCount[r % 24];
        for (uint32 j = 0; j < 2; ++j) {
            const double d = (rowMean(repaired, r, j) - black) / (rowMean(clean, r, j) - black) - 1.0;
            phaseSum[r % 24][j] += d;
            sum2 += d * d;
            ++n;
        }
    }
    Residual res;
    res.rms = std::sqrt(sum2 / n);
    for (uint32 p = 0; p < 24; ++p)
        for (uint32 j = 0; j < 2; ++j)
            if (phaseCount[p]) {
                res.phase[p][j] = phaseSum[p][j] / phaseCount[p];
                res.worstPhase = std::max(res.worstPhase, std::abs(res.phase[p][j]));
            }
    return res;
}

// Spread of a clean row's mean against its same-colour neighbours two rows away, relative to
// signal: what noise alone gives.
inline double noiseOfRowMeans(const dng_image& clean, uint16 black)
{
    double sum = 0.0;
    uint32 n = 0;
    for (uint32 r = 2; r + 2 < clean.Height(); ++r)
        for (uint32 j = 0; j < 2; ++j) {
            const double mid = rowMean(clean, r, j) - black;
            const double around = 0.5 * (rowMean(clean, r - 2, j) + rowMean(clean, r + 2, j)) - black;
            const double d = mid / around - 1.0;
            sum += d * d;
            ++n;
        }
    return std::sqrt(sum / n);
}

} // namespace pdaftest
