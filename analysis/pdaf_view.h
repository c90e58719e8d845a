#pragma once
// What the banding operations share: the row phase (a row's index from the top of the bounds,
// modulo 48) they measure and repair by, and the view of the one-plane 16-bit mosaic they address.
#include "sdk/dng.h"
#include "sdk/image/plane_view.h"

namespace pdaf {

constexpr uint32 kRowPhases = 48;

// D(p, j): relative deficit of row phase p in column parity j (-0.005: 0.5 % darker than the
// same-colour rows above and below).
using PhaseTable = float[kRowPhases][2];
// Bit p set: row phase p is banded.
using FlagSet = uint64;

inline bool isFlagged(FlagSet flags, uint32 phase) { return (flags >> phase) & 1u; }

} // namespace pdaf
