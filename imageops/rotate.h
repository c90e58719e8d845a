#pragma once
// Resampling of an image rotated about its centre by a small angle and moved by a sub-pixel shift.
#include "imageops/column_runs.h"
#include "sdk/core/auto_ptr.h"
#include "sdk/dng/negative.h"
#include "sdk/image/image.h"

class ZaffrelCtx;

namespace image {

enum RotateMethod { Bilinear = 0, Bicubic = 1, Min2x2 = 2 };

// Output pixel p (from the image centre) takes the source at R(angle) p + shift, reading only
// inside area. Returns false, touching nothing, when no sample would move by half a pixel.
// 16-bit images of three planes; the bilinear and minimum methods also take one plane. With
// runs (bilinear and minimum), each output row's run of written samples, the rest of the row
// being 0: the same for every image of the source's bounds, area, angle and shift.
bool rotateImage(const ZaffrelCtx& ctx, RotateMethod method, AutoPtr<dng_image>& out, const dng_image& source,
                 const dng_rect& area, float angle, const dng_point_real64& shift, ColumnRuns* runs = nullptr);

// rotateImage's bilinear turn written over the image itself: each thread holds aside only the
// source rows it reads after they are overwritten (its neighbours' next to its own rows, and its
// own last ones), a narrow band for the small turns of alignment, instead of a second image. A
// turn that would hold more is made in a second image and copied back. The same samples, runs
// and result as rotateImage.
bool rotateImageInPlace(const ZaffrelCtx& ctx, dng_image& image, const dng_rect& area, float angle,
                        const dng_point_real64& shift, ColumnRuns* runs = nullptr);

// Debug series of the negative's stage-3 image turned from -1 to +1 degree.
void testRotation(const ZaffrelCtx& ctx, const char* path, dng_negative& negative);

} // namespace image
