#pragma once
// The individual demosaic methods behind bayer::demosaic, and the mosaic access they share.
#include <algorithm>

#include "sdk/dng.h"

class ZaffrelCtx;

namespace bayer::detail {

// Read access to a one-plane mosaic. at() clamps coordinates into the image, so border rules
// stay inside it whatever the size; raw() is for reads known to be inside.
struct MosaicView {
    const uint16* base;
    int64 rowStep;
    int64 colStep;
    int32 height;
    int32 width;

    explicit MosaicView(const dng_image& mosaic)
    {
        const dng_pixel_buffer& b = mosaic.Buffer();
        base = b.ConstPixel_uint16(b.fArea.t, b.fArea.l);
        rowStep = b.fRowStep;
        colStep = b.fColStep;
        height = (int32)mosaic.Height();
        width = (int32)mosaic.Width();
    }
    uint16 raw(int32 r, int32 c) const { return base[r * rowStep + c * colStep]; }
    uint16 at(int32 r, int32 c) const
    {
        r = std::clamp(r, 0, height - 1);
        c = std::clamp(c, 0, width - 1);
        return raw(r, c);
    }
};

// Write access to a three-plane 16-bit image (also used read-only).
struct RgbView {
    uint16* base;
    int64 rowStep;
    int64 colStep;
    int64 planeStep;
    int32 height;
    int32 width;

    explicit RgbView(const dng_image& image)
    {
        const dng_pixel_buffer& b = image.Buffer();
        base = const_cast<uint16*>(b.ConstPixel_uint16(b.fArea.t, b.fArea.l, b.fPlane));
        rowStep = b.fRowStep;
        colStep = b.fColStep;
        planeStep = b.fPlaneStep;
        height = (int32)image.Height();
        width = (int32)image.Width();
    }
    uint16* px(int32 r, int32 c) const { return base + r * rowStep + c * colStep; }
    uint16& at(int32 r, int32 c, int32 k) const { return px(r, c)[k * planeStep]; }
};

inline int32 sitePlane(int32 r, int32 c) { return (r & 1) + (c & 1); }
inline uint16 avg2(uint32 a, uint32 b) { return (uint16)((a + b + 1) >> 1); }
inline uint16 avg4(uint32 a, uint32 b, uint32 c, uint32 d) { return (uint16)((a + b + c + d + 2) >> 2); }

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
Rgb16 neighbourChroma(const dng_image& bilinear, int32 r, int32 c);

void demosaicMHC(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);
void demosaicMHCHybrid(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                       const dng_image& bilinear);
void demosaicMHCSafe(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                     const dng_image& bilinear);

void demosaicSmartBlur(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, dng_image& input);
void demosaicVNG(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, dng_image& input);

} // namespace bayer::detail
