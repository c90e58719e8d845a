#pragma once
// One run of columns per image row: where a resampling wrote samples, where a blend mask holds
// full weight.
#include <vector>

#include "sdk/core/geometry.h"

namespace image {

// Columns [begin, end) of one row, in image coordinates; empty when begin >= end.
struct ColumnRun {
    int32 begin = 0;
    int32 end = 0;
};

// Entry k for image row bounds.t + k.
using ColumnRuns = std::vector<ColumnRun>;

} // namespace image
