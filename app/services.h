#pragma once
// Every image service the merge object's stages call.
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
#include "imageops/color_wb.h"
#include "imageops/image_geometry.h"
#include "imageops/pixel_ops.h"
#include "imageops/rotate.h"
#include "imageops/shrink.h"
#include "imageops/upscale.h"
#include "stacking/accumulation.h"

