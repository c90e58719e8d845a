#pragma once
// The noise of a frame whose file states no NoiseProfile, measured from the frame's own samples,
// so that deghosting can tell a difference between frames from their noise.
#include "sdk/dng.h"

namespace masking {

// The frame's noise as a NoiseProfile states it: one function, the variance of a sample at
// signal x (0 at black, 1 at white) as scale * x + offset. image: the frame's 16-bit samples, a
// one-plane mosaic or three planes as loaded, before anything interpolates or moves them; black:
// the level its signal stands on; siteStep: the columns from a sample to the next of its colour
// (the filter pattern's width). An empty profile when the samples hold no noise to measure (a
// synthetic frame without noise, too few unclipped samples).
//
// Each frame is measured alone, from the differences of neighbouring samples of one colour in a
// few hundred of its rows: the measure sees neither another frame's exposure or position nor the
// ghosts, which are differences between frames. Rows are cut into blocks of 16 such pairs; a
// block's spread of its pairs' differences is its noise where the scene is flat across it, and
// more where detail crosses it. Blocks that show an edge or detail are left out, each signal
// level takes a low quantile of the spreads of the rest, and a line fitted robustly to the
// levels' figures (levels that hold detail alone stray from it) gives the profile.
dng_noise_profile measureNoise(const dng_image& image, uint16 black, uint32 siteStep);

} // namespace masking
