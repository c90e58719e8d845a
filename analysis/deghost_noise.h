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
// sample of its rows: the measure sees neither another frame's exposure or position nor the
// ghosts, which are differences between frames. Rows are cut into blocks of 16 such pairs; a
// block's spread of its pairs' differences is its noise where the scene is flat across it, and
// more where detail crosses it, so each signal level takes a low quantile of its blocks' spreads,
// from which the noise of flat blocks follows. The levels' figures are fitted to the model.
dng_noise_profile measureNoise(const dng_image& image, uint16 black, uint32 siteStep);

} // namespace masking
