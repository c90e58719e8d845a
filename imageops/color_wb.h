#pragma once
// White balance of the images made for people: where the neutral comes from, and dividing the
// three channels by it or multiplying them back.
#include <array>

#include "sdk/image/image.h"

class ZaffrelCtx;
class dng_negative;

namespace color {

// The neutral (R, G, B) for the negative: from -wb's temperature and tint through the
// negative's colour model, else its camera neutral, else (0.5, 1, 0.5). Prints which.
std::array<double, 3> getWhiteBalance(const ZaffrelCtx& ctx, const dng_negative& negative);

// Divide (apply) or multiply (revert) the three interleaved planes of a 16-bit or float image
// by the run's neutral, in place.
void applyWhiteBalance(const ZaffrelCtx& ctx, dng_image& image);
void revertWhiteBalance(const ZaffrelCtx& ctx, dng_image& image);

} // namespace color
