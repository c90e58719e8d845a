#pragma once
// Reductions of block ratio samples shared by the exposure methods.
#include <vector>

#include "analysis/exposure.h"

namespace exposure {

// Ascending by ratio, equal ratios by weight.
void sortRatioSamples(std::vector<RatioSample>& samples);

// Weighted median of sorted, non-empty samples, moving linearly from one ratio to the next as
// the half weight passes through a sample; the last ratio when every weight is 0.
float weightedMedian(const std::vector<RatioSample>& sorted);

} // namespace exposure
