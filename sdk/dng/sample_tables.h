#pragma once
// Per-site tables that stored samples pass through on their way into an image of part of the
// stored area: the image's sample (r, c, p) is the table of cell ((r % repeat.v) * repeat.h +
// c % repeat.h) * planes + p, looked up at the stored sample (r + area.t, c + area.l, p).
#include <vector>

#include "sdk/core/geometry.h"

struct dng_sample_tables {
    dng_rect area;
    dng_point repeat{1, 1};
    uint32 planes = 1;
    std::vector<std::vector<uint16>> tables; // 65536 entries each
};
