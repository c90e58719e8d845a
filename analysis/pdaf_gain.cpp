#include "analysis/pdaf_gain.h"

#include <algorithm>
#include <cmath>

#include "analysis/pdaf_median.h"

namespace pdaf {

namespace {

constexpr size_t kMinGainSamples = 40;
constexpr float kMinGain = 0.95f;
constexpr float kMaxGain = 1.05f;
// A gain known no better than this would move a block by about as much as the banding it is
// meant to remove.
constexpr double kMaxGainError = 0.002;
// A row's gains show banding when their mean lies this far below 1, and this many of its
// standard errors.
constexpr double kShownDeficit = 0.001;
constexpr double kShownErrors = 3.0;
// Left out at either end of the differences from the median ratio: what the smoothness tests
// let through of edges and texture.
constexpr float kTrimmedShare = 0.1f;

} // namespace

BlockGain blockGain(const std::vector<GainSample>& samples)
{
    const size_t n = samples.size();
    if (n < kMinGainSamples) return {};
    std::vector<float> v;
    v.reserve(n);
    for (const GainSample& s : samples) v.push_back(s.signal / s.baseline);
    const float median = medianOf(v);

    v.clear();
    for (const GainSample& s : samples) v.push_back(s.signal - median * s.baseline);
    std::vector<float> order = v;
    const size_t u = (size_t)(kTrimmedShare * (float)n);
    std::nth_element(order.begin(), order.begin() + (std::ptrdiff_t)u, order.end());
    const float lo = order[u];
    std::nth_element(order.begin(), order.begin() + (std::ptrdiff_t)(n - 1 - u), order.end());
    const float hi = order[n - 1 - u];

    double sb = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] < lo || v[i] > hi) continue;
        sb += (double)samples[i].signal * samples[i].baseline;
        bb += (double)samples[i].baseline * samples[i].baseline;
    }
    if (!(bb > 0.0)) return {};
    const double gain = sb / bb;
    double spread = 0.0;
    for (size_t i = 0; i < n; ++i) {
        if (v[i] < lo || v[i] > hi) continue;
        const double r = (samples[i].signal - gain * samples[i].baseline) * samples[i].baseline;
        spread += r * r;
    }
    const double error = std::sqrt(spread) / bb;
    if (!(error <= kMaxGainError)) return {};
    if (!(gain >= kMinGain && gain <= kMaxGain)) return {};
    return {(float)gain, error, true};
}

namespace {

// The precision-weighted straight line through the measured gains of a row, by block centre,
// where three or more were measured; their weighted mean (a level line) where two were.
struct RowTrend {
    double level = 0.0; // at the weights' centre
    double slope = 0.0; // per block
    double centre = 0.0;
    double at(uint32 b) const { return level + slope * ((double)b - centre); }
};

RowTrend rowTrend(const BlockGain* gains, uint32 count, uint32 measured)
{
    double weights = 0.0, weightedBlock = 0.0, weightedGain = 0.0;
    for (uint32 b = 0; b < count; ++b) {
        if (!gains[b].measured) continue;
        const double w = 1.0 / (gains[b].error * gains[b].error);
        weights += w;
        weightedBlock += w * b;
        weightedGain += w * gains[b].gain;
    }
    RowTrend trend;
    trend.centre = weightedBlock / weights;
    trend.level = weightedGain / weights;
    if (measured < 3) return trend;
    double moment = 0.0, across = 0.0;
    for (uint32 b = 0; b < count; ++b) {
        if (!gains[b].measured) continue;
        const double w = 1.0 / (gains[b].error * gains[b].error);
        moment += w * ((double)b - trend.centre) * ((double)b - trend.centre);
        across += w * ((double)b - trend.centre) * (gains[b].gain - trend.level);
    }
    if (moment > 0.0) trend.slope = across / moment;
    return trend;
}

} // namespace

void poolAlongRow(BlockGain* gains, uint32 count)
{
    uint32 n = 0;
    double variance = 0.0;
    for (uint32 b = 0; b < count; ++b) {
        if (!gains[b].measured) continue;
        // An exact measure needs no pooling, and its weight would be infinite.
        if (!(gains[b].error > 0.0)) return;
        variance += gains[b].error * gains[b].error;
        ++n;
    }
    if (n < 2) return;
    const RowTrend trend = rowTrend(gains, count, n);
    const uint32 freedom = n - (n < 3 ? 1 : 2);
    double spread = 0.0;
    if (n < 3) {
        // Two blocks: their spread about their plain mean, as the level line's own estimate.
        double sum = 0.0;
        for (uint32 b = 0; b < count; ++b)
            if (gains[b].measured) sum += gains[b].gain;
        for (uint32 b = 0; b < count; ++b)
            if (gains[b].measured) spread += (gains[b].gain - sum / n) * (gains[b].gain - sum / n);
    } else {
        for (uint32 b = 0; b < count; ++b)
            if (gains[b].measured) spread += (gains[b].gain - trend.at(b)) * (gains[b].gain - trend.at(b));
    }
    // The spread about the trend that the blocks' errors do not account for: how much the gain
    // really departs from it along the row.
    const double between = std::max(0.0, spread / freedom - variance / n);
    for (uint32 b = 0; b < count; ++b) {
        if (!gains[b].measured) continue;
        const double kept = between / (between + gains[b].error * gains[b].error);
        gains[b].gain = (float)(trend.at(b) + kept * (gains[b].gain - trend.at(b)));
    }
}

bool showsBanding(const BlockGain* gains, uint32 count)
{
    double weights = 0.0, weighted = 0.0;
    for (uint32 b = 0; b < count; ++b) {
        if (!gains[b].measured) continue;
        if (!(gains[b].error > 0.0)) return gains[b].gain < 1.0f - kShownDeficit;
        const double w = 1.0 / (gains[b].error * gains[b].error);
        weights += w;
        weighted += w * gains[b].gain;
    }
    if (!(weights > 0.0)) return false;
    const double deficit = 1.0 - weighted / weights;
    return deficit > kShownDeficit && deficit > kShownErrors / std::sqrt(weights);
}

float gainAtColumn(const BlockGain* gains, uint32 blockCount, uint32 c)
{
    const uint32 own = std::min(c / kBlockWidth, blockCount - 1);
    if (!gains[own].measured) return 1.0f;
    const float h = ((float)c + 0.5f) / (float)kBlockWidth - 0.5f;
    if (h <= 0.0f) return gains[0].gain;
    if (h >= (float)(blockCount - 1)) return gains[blockCount - 1].gain;
    const uint32 b = (uint32)h;
    if (!gains[b].measured || !gains[b + 1].measured) return gains[own].gain;
    return gains[b].gain + (gains[b + 1].gain - gains[b].gain) * (h - (float)b);
}

} // namespace pdaf
