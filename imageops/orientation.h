#pragma once
// Turning and mirroring a picture between the stored layouts of the eight TIFF orientations.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace image {

// out becomes the picture that source shows under TIFF orientation `from`, stored as orientation
// `to` stores it: shown under `to`, it stands as source does under `from`. Width and height swap
// when exactly one of the two turns by a quarter (5 to 8). Orientations outside 1..8 count as 1.
void reorient(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 from, uint32 to);

} // namespace image
