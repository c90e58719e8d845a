#pragma once
// The noise of a merged image, as factors on a frame's noise model (variance = S x + O, x the
// signal from black to white), and the noise profile the output carries.
#include <array>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "sdk/core/types.h"
#include "sdk/dng/noise_profile.h"

namespace accumulation {

// What one frame brings to the merge: its weight in a weighted average (the weights of all
// frames sum to 1), the factor its samples are multiplied by in the accumulator, and the
// factor that brings its samples to the merged image's level.
struct FrameShare {
    double weight = 1.0;
    double factor = 1.0;
    double level = 1.0;
};

// Factors on S and O per output plane; offset includes the subtracted dark frame's noise.
struct NoiseFactors {
    std::array<double, 3> scale{1.0, 1.0, 1.0};
    std::array<double, 3> offset{1.0, 1.0, 1.0};
};

struct MergeNoiseSetup {
    int32 blendMode = kBlendAverage; // or kBlendMedian, kBlendMinimum, kBlendMaximum
    bool framesMixEverywhere = true; // false when frames of differing exposure are masked or ranked
    std::array<double, 3> coverage{1.0, 1.0, 1.0}; // share of the frames covering each plane
    uint32 darkFrames = 0;      // dark frames averaged and subtracted
};

// Variance of the rank-th smallest (1-based) of n independent standard normal samples.
double orderStatisticVariance(uint32 n, uint32 rank);

// The rule:
// - a weighted average: a frame of weight w whose samples are multiplied by f adds w f to the
//   factor on S and f^2 to the factor on O (both 1 / N for N equal frames). Where range masks
//   drop the clipped parts of brighter frames (an exposure bracket), this is the noise of the
//   range where every frame takes part, up to the level where the brightest frame clips, which
//   holds the shadows and mid-tones where denoisers need it; above, fewer frames take part and
//   the noise is higher than stated. A plane that only a share c of the frames covers (pixel
//   shift) has both factors divided by c;
// - median, minimum and maximum of frames of equal exposure: the variance of that order
//   statistic of N normal samples (for example 0.68 for the larger of two) on both factors,
//   times the frames' level factor k as k on S and k^2 on O; of differing exposures: the
//   reference frame's own noise at the merged level k0 (k0 on S, k0^2 on O), a fair bound.
// The dark frame, the mean of D, adds its variance (1 / D of a frame's offset noise) times the
// square of the merged level to O. Resampling (demosaic, upscaling, alignment) only lowers the noise of a
// sample and is left out, as are flat-field gains and deghosting masks, which vary from place
// to place.
NoiseFactors noiseFactorsOfMerge(const MergeNoiseSetup& setup, const std::vector<FrameShare>& frames);

// Per output plane p and mosaic colour c: the variance that plane p of a demosaic carries per
// unit of variance in the samples of colour c.
using DemosaicNoiseGains = std::array<std::array<double, 3>, 3>;

// The factors of a merge whose result, or whose frames, a demosaic turned into three planes: each
// plane mixes the noise of every colour's samples, at the level a grey gives them (neutral, the
// camera's response to grey).
NoiseFactors throughDemosaic(const NoiseFactors& merged, const DemosaicNoiseGains& gains, const std::array<double, 3>& neutral);

// The profile of the output: each function's S times scale * gain and O times offset * gain^2,
// where gain is the output's signal (black to white) per unit of the frames' signal. Profiles
// with one function grow to one per plane when the planes' factors differ.
dng_noise_profile mergedNoiseProfile(const dng_noise_profile& frame, const NoiseFactors& factors, double gain);

} // namespace accumulation
