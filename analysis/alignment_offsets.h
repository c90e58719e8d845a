#pragma once
// An alignment offset turned into the two start points of the common overlap.
#include "sdk/core/geometry.h"

namespace alignment {

// Per component p of the offset: first = max(-p, 0) (reference geometry), second = max(p, 0)
// (frame geometry). Never fails.
void splitOffset(dng_point& first, dng_point& second, dng_point offset);

} // namespace alignment
