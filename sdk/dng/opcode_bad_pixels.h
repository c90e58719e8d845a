#pragma once
// The bad-pixel repair of FixBadPixelsConstant and FixBadPixelsList on a Bayer mosaic.
#include <vector>

#include "sdk/core/geometry.h"

class dng_image;

// The bad samples of a one-plane image: a flag per sample (row by row over the image's bounds,
// counted from its top left) and where they are.
struct dng_bad_pixels {
    std::vector<bool> isBad;
    std::vector<dng_point> where; // row and column from the image's top left
};

// Marks the samples equal to `value` (compared as stored).
dng_bad_pixels FindConstantPixels(const dng_image& image, uint32 value);

// Replaces every bad sample by the rounded mean of the nearest good samples of its colour: a
// green site first takes its four diagonal neighbours; then any site takes the samples of its own
// site in the 2 x 2 cell two rows or columns away, straight before diagonal, then four, six, ...
// up to 16 away. A sample with no good one in reach keeps its value. `bayerPhase` is the colour
// of the top left sample: 0 red, 1 green on a red row, 2 green on a blue row, 3 blue.
void RepairBadPixels(dng_image& image, uint32 bayerPhase, const dng_bad_pixels& bad);
