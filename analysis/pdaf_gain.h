#pragma once
// The gain of a banded row phase per 360-column block and column parity: measured from the
// phase's samples against the clean rows around them, pooled along the row, and interpolated
// between the blocks' centres.
#include <vector>

#include "sdk/core/types.h"

namespace pdaf {

constexpr uint32 kBlockWidth = 360;

// One sample of a banded row where the scene is smooth: its signal above black, and the signal
// the clean rows around it give at its place.
struct GainSample {
    float signal;
    float baseline;
};

// A block's gain and its standard error. A block that could not be measured keeps the gain 1.0
// (no correction).
struct BlockGain {
    float gain = 1.0f;
    double error = 0.0;
    bool measured = false;
};

// The gain of a block and column parity from its samples: a least-squares ratio of signal to
// baseline, the tenth of samples at either end of the differences from the median ratio left
// out. Not measured with fewer than 40 samples, a standard error above 0.2 %, or a gain outside
// 0.95 .. 1.05.
BlockGain blockGain(const std::vector<GainSample>& samples);

// The measured gains of one row of blocks (one phase and column parity), each pulled toward
// their trend along the row (the precision-weighted straight line through them, or their
// weighted mean where only two were measured) by the share of its deviation that its own error,
// set against the spread about the trend, leaves unexplained: a gain that drifts across the
// sensor, precise gains and real departures from the trend stay, a noisy block's excursion
// shrinks. Unmeasured blocks stay as they are.
void poolAlongRow(BlockGain* gains, uint32 count);

// Whether the measured gains of one row of blocks (before pooling) show banding: their
// precision-weighted mean lies 0.1 % and three of its standard errors below 1.
bool showsBanding(const BlockGain* gains, uint32 count);

// Gain at column c of a row, interpolated between block centres from the gains of c's column
// parity (blockCount entries). An unmeasured block keeps the gain 1.0 over all its columns, and a
// measured one beside it keeps its own gain out to their common edge.
float gainAtColumn(const BlockGain* gains, uint32 blockCount, uint32 c);

} // namespace pdaf
