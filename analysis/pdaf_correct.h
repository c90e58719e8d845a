#pragma once
// Correcting the rows of one banded phase by gains measured against the nearest clean rows of
// the same colours, where the scene around them is smooth.
#include <vector>

#include "analysis/pdaf_gain.h"
#include "analysis/pdaf_view.h"

class ZaffrelCtx;

namespace pdaf {

// The rows of the phases in repairSet (a set of phases below period) are p, p + period, ...;
// bandedParity[j] holds those of them whose samples of column parity j are banded (the others'
// stay as they are).
struct RepairPlan {
    uint32 period = 48;
    FlagSet repairSet = 0;
    FlagSet bandedParity[2] = {~FlagSet(0), ~FlagSet(0)};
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

// Corrects the rows of one phase of the repair set in place: the column parities detection found
// banded, and the other where its gains show banding too.
void correctPhase(const ZaffrelCtx& ctx, const PlaneView<uint16>& view, uint32 phase, const RepairPlan& plan);

} // namespace pdaf
