#pragma once
// Whole-image copies: cloning (with pixel-type conversion), cropping and whole-pixel shifting.
#include "sdk/core/auto_ptr.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace image {

// out becomes a copy of source in pixelType (0: the source's); out is kept when it fits.
void cloneImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 pixelType = 0);

// out becomes a new image with bounds (0, 0, area height, area width) holding source's area.
void cropImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, const dng_rect& area);

// out becomes a new image like source whose sample (r, c) is source's (r + offset.v, c + offset.h)
// where both lie inside; the vacated border is left unwritten.
void shiftImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, const dng_point& offset);

// The same with the vacated border filled from the nearest moved row and column, so that no edge
// appears where the content does not have one; all 0 when nothing of the source stays inside.
void moveImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, const dng_point& offset);

} // namespace image
