#pragma once
// Declarations of the image services the run calls (temporary: replaced by the real headers).
#include <array>
#include <vector>

#include "app/Zaffrel.h"
#include "analysis/TileLayout.h"
#include "analysis/alignment.h"
#include "analysis/deghost.h"
#include "analysis/range_mask.h"
#include "analysis/rescale.h"
#include "analysis/exposure.h"
#include "analysis/flat_field.h"
#include "analysis/mask_utils.h"
#include "analysis/pdaf_repair.h"
#include "analysis/pdaf_simulate.h"
#include "analysis/statistics.h"
#include "imageops/bayer.h"
#include "imageops/image_geometry.h"
#include "imageops/pixel_ops.h"
#include "imageops/rotate.h"
#include "imageops/shrink.h"
#include "imageops/upscale.h"
#include "stacking/accumulation.h"

namespace color {
std::array<double, 3> getWhiteBalance(const ZaffrelCtx& ctx, const dng_negative& negative);
} // namespace color
