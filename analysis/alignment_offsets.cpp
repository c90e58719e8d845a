#include "analysis/alignment_offsets.h"

namespace alignment {

void splitOffset(dng_point& first, dng_point& second, dng_point offset)
{
    first.v = offset.v < 0 ? -offset.v : 0;
    first.h = offset.h < 0 ? -offset.h : 0;
    second.v = offset.v > 0 ? offset.v : 0;
    second.h = offset.h > 0 ? offset.h : 0;
}

} // namespace alignment
