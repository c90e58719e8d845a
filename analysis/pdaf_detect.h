#pragma once
// Measuring IR PDAF row banding: per-phase deficits, the banded phases, whether they form a
// plausible phase-detection pattern, and the period with which the pattern repeats.
#include "analysis/pdaf_view.h"

class ZaffrelCtx;

namespace pdaf {

// What one measurement of the 48 phases gives: each phase's deficit with its standard error,
// and the same for each phase taken together with its repeat 24 rows on.
struct PhaseMeasurement {
    PhaseTable deficit = {};
    PhaseTable error = {}; // 0 where the phase has no measured rows
    float pairDeficit[kRowPhases / 2][2] = {};
    float pairError[kRowPhases / 2][2] = {};
};

// Deficits are measured on the signal above black, each row's as the ratio of its summed
// difference from the neighbour median to the neighbours' summed signal, its outer tenths of
// differences left out. Samples above clip, and columns whose neighbour median is above clip or
// less than 500 above black, are not measured. The errors come from the spread of the rows'
// deficits about their phase's, pooled over each row and column parity.
void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip,
                   PhaseMeasurement& measurement);
// The deficits alone.
void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip, PhaseTable& table);

// A phase is flagged when, in either column parity, it lies more than 0.001 below the median of
// its row parity and four standard errors clear of the noise, alone or taken together with its
// repeat 24 rows on; then both are flagged, and each must itself lie 0.001 and one error below.
FlagSet flagPhases(const PhaseMeasurement& measurement);
// Without errors: the 0.001 rule alone, phase by phase.
FlagSet flagPhases(const PhaseTable& table);

// False (after printing why) when more than 12 phases of one row parity are flagged.
bool isCrediblePattern(const char* name, FlagSet flags);

// 12, 24 or 48: the shortest period with which both the flags and the deficits repeat, the
// deficits within 0.0008 or, where their errors are larger, within the noise.
uint32 choosePeriod(const PhaseMeasurement& measurement, FlagSet flags);
uint32 choosePeriod(const PhaseTable& table, FlagSet flags);

} // namespace pdaf
