#pragma once
// Measuring IR PDAF row banding: per-phase deficits, the banded phases, whether they form a
// plausible phase-detection pattern, and the period with which the pattern repeats.
#include "analysis/pdaf_view.h"

class ZaffrelCtx;

namespace pdaf {

// Fills all 96 entries of the table. Samples above clip, and columns whose neighbour median is
// above clip or less than 500 above black, are not measured.
void measurePhases(const ZaffrelCtx& ctx, const PlaneView<const uint16>& view, float black, float clip, PhaseTable& table);

// Phases more than 0.001 below the median of their row parity in either column parity.
FlagSet flagPhases(const PhaseTable& table);

// False (after printing why) when more than 12 phases of one row parity are flagged.
bool isCrediblePattern(const char* name, FlagSet flags);

// 12, 24 or 48: the shortest period with which both the flags and the deficits repeat.
uint32 choosePeriod(const PhaseTable& table, FlagSet flags);

} // namespace pdaf
