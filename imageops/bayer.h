#pragma once
// Mosaic operations: demosaic by method number, remosaic, the colour-site mask and the
// downscaled interpolation used for previews. A mosaic is read as R G / G B from its top-left
// sample (the sample at (r, c) belongs to plane (r & 1) + (c & 1)) unless the operation is told
// where red sits in the 2 x 2 cell.
#include <functional>

#include "sdk/dng.h"

class ZaffrelCtx;

namespace bayer {

// Demosaics a one-plane 16-bit mosaic into a three-plane 16-bit image. A non-zero override
// picks the method instead of the context's; only without one are the input and the result
// offered to the debug hook, and the refining steps' images only with an image file. Methods 1
// and 3 to 7; any other number raises 100015.
void demosaic(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& mosaic,
              int methodOverride);

// The same for a mosaic whose red site lies at redSite in its 2 x 2 cell ((0, 1) for G R / B G,
// (1, 0) for G B / R G, (1, 1) for B G / G R): planes 0, 1, 2 of the result are red, green, blue.
void demosaic(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& mosaic,
              int methodOverride, const dng_point& redSite);

// One plane holding, at each pixel, the plane of its colour site. 16-bit and float only.
void remosaic(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& image);
// The same for a mosaic whose red site lies at redSite in its 2 x 2 cell.
void remosaic(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& image, const dng_point& redSite);

// One-plane 16-bit image whose pixel (r, c) holds the mean of the one-plane mosaic's samples in
// the cell x cell window from (r, c) (moved inward where it would leave the image), less black
// (16-bit units; a float mosaic is read as 0 .. 1). A window as large as the colour pattern holds
// every colour in the same share wherever it stands, so the result does not change with the
// pattern's phase: frames an odd number of pixels apart show the scene alike.
void cellMean(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic, uint32 cell, uint16 black);

// Fills an existing three-plane 16-bit mask: 65535 at the top-left pixel of each factor x factor
// block, in the plane of that block's site, and fill everywhere else.
void createBayerColorMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, uint16 fill, int factor);
// The same for a mosaic whose red site lies at redSite in its 2 x 2 cell.
void createBayerColorMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, uint16 fill, int factor,
                          const dng_point& redSite);

// A three-plane 16-bit image of the mosaic downscaled by factor, interpolated by the negative's
// colour filter description.
void demosaicWithSdk(const ZaffrelCtx& ctx, dng_negative& negative, AutoPtr<dng_image>& output,
                     const dng_image& mosaic, uint32 factor);
// The same in two steps: makes the output image now and returns the interpolation, which reads
// only the mosaic (not the negative) and may run later on another thread while the mosaic
// stays as it is. A float mosaic's samples are read as value x floatScale + floatOffset.
std::function<void()> prepareDemosaicWithSdk(const ZaffrelCtx& ctx, const dng_negative& negative,
                                             AutoPtr<dng_image>& output, const dng_image& mosaic, uint32 factor,
                                             real32 floatScale = 65535.0f, real32 floatOffset = 0.0f);

} // namespace bayer
