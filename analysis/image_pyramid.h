#pragma once
// The levels of an alignment pyramid, level 0 at full resolution.
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

using ImagePyramid = std::vector<AutoPtr<dng_image>>;
