#pragma once
// Self-calibrating repair of the row banding that phase-detection pixels leave in cameras
// converted for infrared.
#include <vector>

#include "analysis/pdaf_view.h"

class ZaffrelCtx;

namespace pdaf {

// Repairs a one-plane 16-bit mosaic in place, printing its report; true only when rows were
// repaired. Other images, images too small and implausible patterns are left alone (false).
// name labels the report lines and is the image-file argument of the debug images.
bool repairBanding(const ZaffrelCtx& ctx, const char* name, dng_image& image, uint16 black);

// For every 16-bit value, the nearest value (ties to the lower) that occurs in a row whose phase
// is not flagged.
std::vector<uint16> buildValueMap(const PlaneView<const uint16>& view, FlagSet flags);

} // namespace pdaf
