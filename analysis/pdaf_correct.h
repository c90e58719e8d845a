#pragma once
// Correcting the rows of one banded phase against a least-squares baseline through nearby clean
// rows of the same colours.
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

// Even offsets within the smallest reach from 8 to 24 that gives at least 3 (or, at reach 24,
// whatever there is) whose rows belong to a phase outside the repair set.
std::vector<int32> baselineOffsets(uint32 phase, uint32 period, FlagSet repairSet);

// Least-squares weights of a straight line through the offset rows, evaluated at offset 0.
std::vector<float> baselineWeights(const std::vector<int32>& offsets);

// Fills the missing (zero) gains of one block's sequence along the phase by linear interpolation
// (1.0 when none is present), then takes a 5-tap running mean limited to 0.95..1.05.
void smoothGains(std::vector<float>& gains);

// Gain at column c of a row, interpolated between block centres from that row's gains of c's
// column parity (blockCount entries).
float gainAtColumn(const float* gains, uint32 blockCount, uint32 c);

// Corrects the rows of one phase of the repair set in place.
void correctPhase(const ZaffrelCtx& ctx, const PlaneView<uint16>& view, uint32 phase, const RepairPlan& plan);

} // namespace pdaf
