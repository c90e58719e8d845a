#pragma once
// Correcting the rows of one banded phase by gains measured against the nearest clean rows of
// the same colours, where the scene around them is smooth.
#include <vector>

#include "analysis/pdaf_view.h"

class ZaffrelCtx;

namespace pdaf {

constexpr uint32 kBlockWidth = 360;

// The rows of the phases in repairSet (a set of phases below period) are p, p + period, ...
struct RepairPlan {
    uint32 period = 48;
    FlagSet repairSet = 0;
    float black = 0.0f;
    uint16 blackLevel = 0;
    float clip = 0.0f;
    const std::vector<uint16>* valueMap = nullptr; // 65536 entries
};

// Even row offsets, nearest first, of the two clean same-colour rows above a row of the phase
// and the two below it, all within 24 rows and outside the repair set.
struct BaselineRows {
    int32 above[2] = {0, 0}; // negative
    int32 below[2] = {0, 0}; // positive
};

// False when either side has fewer than two such rows.
bool baselineRows(uint32 phase, uint32 period, FlagSet repairSet, BaselineRows& rows);

// One sample of a banded row where the scene is smooth: its signal above black, and the signal
// the clean rows around it give at its place.
struct GainSample {
    float signal;
    float baseline;
};

// The gain of a block and column parity from its samples: a least-squares ratio of signal to
// baseline, the tenth of samples at either end of the differences from the median ratio left
// out. 1.0 (no correction) with fewer than 40 samples, a standard error above 0.2 %, or a gain
// outside 0.95 .. 1.05.
float blockGain(const std::vector<GainSample>& samples);

// Gain at column c of a row, interpolated between block centres from the gains of c's column
// parity (blockCount entries).
float gainAtColumn(const float* gains, uint32 blockCount, uint32 c);

// Corrects the rows of one phase of the repair set in place.
void correctPhase(const ZaffrelCtx& ctx, const PlaneView<uint16>& view, uint32 phase, const RepairPlan& plan);

} // namespace pdaf
