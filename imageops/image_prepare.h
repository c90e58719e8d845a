#pragma once
// The keep-or-make rule for output images.
#include "sdk/core/auto_ptr.h"
#include "sdk/host/host.h"
#include "sdk/image/image.h"

namespace image {

// out keeps its image when bounds (like's times scale), planes and pixel type match; otherwise
// the host makes a new one, and only then is the old one deleted. 0 for pixelType or planes
// means like's own.
void prepareImage(dng_host& host, AutoPtr<dng_image>& out, const dng_image& like, uint32 pixelType = 0,
                  uint32 planes = 0, uint32 scale = 1);

} // namespace image
