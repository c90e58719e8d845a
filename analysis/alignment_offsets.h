#pragma once
// Start points of the overlap that an alignment offset leaves between two equal-sized images.
#include "sdk/core/geometry.h"

namespace alignment {

// Per component: first = max(-offset, 0) (the reference-geometry side), second = max(offset, 0)
// (the frame side).
void splitOffset(dng_point& first, dng_point& second, dng_point offset);

} // namespace alignment
