#pragma once
// The individual demosaic methods behind bayer::demosaic, and the helpers they share.
#include <algorithm>

#include "imageops/bayer_bilinear.h"
#include "sdk/dng.h"
#include "sdk/image/plane_view.h"

class ZaffrelCtx;

namespace bayer::detail {

inline int32 sitePlane(int32 r, int32 c) { return (r & 1) + (c & 1); }
using bilinear::avg2;
using bilinear::avg4;

// Rows counted by the overflow-checked subtraction of the bounds.
inline uint32 rowCount(const dng_image& image) { return image.Bounds().H(); }

// Raised by every pass that is handed more than one plane.
void checkMosaic(const dng_image& mosaic);

void demosaicBL(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);
void demosaicFake(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);

void mhcPassRed(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool clipGuard);
void mhcPassGreen(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool clipGuard);
void mhcPassBlue(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool clipGuard);
struct Rgb16 {
    uint16 v[3];
};
Rgb16 neighbourChroma(const PlaneView<const uint16>& bilinear, int32 r, int32 c);

void demosaicMHC(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);
void demosaicMHCHybrid(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                       const dng_image& bilinear);
void demosaicMHCSafe(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                     const dng_image& bilinear);

void demosaicSmartBlur(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input);
void demosaicVNG(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input);

} // namespace bayer::detail
