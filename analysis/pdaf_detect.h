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
// difference from the median of the same-colour rows 2, 4, 6 and 8 above and below to the
// neighbours' summed signal, its outer tenths of differences left out. A neighbour row of phase p
// has its signal above black divided by 1 + referenceDeficits[p][j] in column parity j first
// (0: taken as it is; -1 or below, a row without signal: the row as far on the other side stands
// in for it). Samples above clip, and columns whose neighbour median is above clip or
// less than 500 above black, are not measured. The errors come from the spread of the rows'
// deficits about their phase's, pooled over each row and column parity.
void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip,
                   const PhaseTable& referenceDeficits, PhaseMeasurement& measurement);
void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip,
                   PhaseMeasurement& measurement);
// The deficits alone.
void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip, PhaseTable& table);

// The banded phases, and in which column parities they were found so.
struct BandedPhases {
    FlagSet any = 0;
    FlagSet byParity[2] = {0, 0}; // bit p of [j]: phase p is flagged in the columns of parity j
};

// A phase is flagged in a column parity when it lies there more than 0.001 below the median of
// its row parity's phases that are not in banded and four standard errors clear of the noise,
// alone or taken together with its repeat 24 rows on; then both are flagged, and each must itself
// lie 0.001 and one error below, or two errors where one of them is flagged on its own (its
// banding alone pulls the pair below).
BandedPhases findBandedPhases(const PhaseMeasurement& measurement, FlagSet banded);
// The phases flagged in either column parity, with nothing yet found banded.
FlagSet flagPhases(const PhaseMeasurement& measurement);
// Without errors: the 0.001 rule alone, phase by phase.
FlagSet flagPhases(const PhaseTable& table);

// What detection found, the measurement it found it in, and the deficits as first measured,
// against the neighbours as they are.
struct Detection {
    PhaseMeasurement measurement;
    PhaseTable plainDeficit = {};
    BandedPhases banded;
};

// Measures and flags the phases, then measures them again with the flagged phases' rows lifted
// by their deficits where they serve as neighbours, and flags them against groups that leave the
// flagged phases out, until the flags settle (at most four measurements). A strongly banded row
// darkens the neighbour median of the clean rows around it, which makes the clean phases that do
// not have it as a neighbour look darker than their group and hides part of the banding of the
// banded phases beside it; a phase flagged only for that is clear once its references are whole
// again. A frame where nothing is flagged is measured once.
Detection detectBanding(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip);

// False (after printing why) when more than 12 phases of one row parity are flagged.
bool isCrediblePattern(const char* name, FlagSet flags);

// 12, 24 or 48: the shortest period with which both the flags and the deficits repeat, the
// deficits within 0.0008 or, where their errors are larger, within the noise (three standard
// errors of their difference for flagged phases, four for the others).
uint32 choosePeriod(const PhaseMeasurement& measurement, FlagSet flags);
uint32 choosePeriod(const PhaseTable& table, FlagSet flags);

} // namespace pdaf
