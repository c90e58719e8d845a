#include "analysis/alignment_offsets.h"

#include <limits>

namespace alignment {

namespace {
// -p saturates for the most negative value, whose negation does not fit.
int32 negativePart(int32 p)
{
    if (p >= 0) return 0;
    return p == std::numeric_limits<int32>::min() ? std::numeric_limits<int32>::max() : -p;
}
} // namespace

void splitOffset(dng_point& first, dng_point& second, dng_point offset)
{
    first = dng_point(negativePart(offset.v), negativePart(offset.h));
    second = dng_point(offset.v > 0 ? offset.v : 0, offset.h > 0 ? offset.h : 0);
}

} // namespace alignment
