#pragma once
// Synthetic PDAF row banding, to exercise the repair on images without real banding.
#include "sdk/dng.h"

class ZaffrelCtx;

namespace pdaf {

// Darkens rows 3 to 6 of every 24 of a one-plane 16-bit mosaic in place, by a per-row, per-column-
// parity strength that varies by one sine period across the width. Other images raise 100000.
void simulateBanding(const ZaffrelCtx& ctx, dng_image& image, uint16 black);

} // namespace pdaf
