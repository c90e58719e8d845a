#pragma once
// A rectangle of samples in memory, addressed by row, column and plane steps counted in samples.
#include "sdk/core/geometry.h"

enum : uint32 {
    ttByte = 1,
    ttShort = 3,
    ttLong = 4,
    ttFloat = 11,
};

uint32 TagTypeSize(uint32 pixelType);
// Largest sample value of an integer pixel type (255, 65535, 0xFFFFFFFF); 1 for float.
uint32 MaxValueForPixelType(uint32 pixelType);

class dng_pixel_buffer {
public:
    dng_rect fArea;
    uint32 fPlane = 0;
    uint32 fPlanes = 1;
    int32 fRowStep = 0;
    int32 fColStep = 0;
    int32 fPlaneStep = 0;
    uint32 fPixelType = ttShort;
    uint32 fPixelSize = 2;
    void* fData = nullptr;

    const void* ConstPixel(int32 row, int32 col, uint32 plane = 0) const
    {
        return static_cast<const uint8*>(fData) + (int64)fPixelSize * Offset(row, col, plane);
    }
    void* DirtyPixel(int32 row, int32 col, uint32 plane = 0)
    {
        return static_cast<uint8*>(fData) + (int64)fPixelSize * Offset(row, col, plane);
    }
    const uint8* ConstPixel_uint8(int32 r, int32 c, uint32 p = 0) const { return (const uint8*)ConstPixel(r, c, p); }
    uint8* DirtyPixel_uint8(int32 r, int32 c, uint32 p = 0) { return (uint8*)DirtyPixel(r, c, p); }
    const uint16* ConstPixel_uint16(int32 r, int32 c, uint32 p = 0) const { return (const uint16*)ConstPixel(r, c, p); }
    uint16* DirtyPixel_uint16(int32 r, int32 c, uint32 p = 0) { return (uint16*)DirtyPixel(r, c, p); }
    const uint32* ConstPixel_uint32(int32 r, int32 c, uint32 p = 0) const { return (const uint32*)ConstPixel(r, c, p); }
    uint32* DirtyPixel_uint32(int32 r, int32 c, uint32 p = 0) { return (uint32*)DirtyPixel(r, c, p); }
    const real32* ConstPixel_real32(int32 r, int32 c, uint32 p = 0) const { return (const real32*)ConstPixel(r, c, p); }
    real32* DirtyPixel_real32(int32 r, int32 c, uint32 p = 0) { return (real32*)DirtyPixel(r, c, p); }

    // Fills planes [plane, plane + planes) of the area with one value, given as the pixel
    // type's own bits (an integer, or a float's bit pattern).
    void SetConstant(const dng_rect& area, uint32 plane, uint32 planes, uint32 value);
    void SetConstant_real32(const dng_rect& area, uint32 plane, uint32 planes, real32 value);

    // Copies the area from src (planes srcPlane..) into this buffer (planes dstPlane..),
    // converting between pixel types: 16-bit to float is v * (1/65535f), 8-bit to float
    // v * (1/255f), float to integer clamps to [0, 1] (NaN gives 0), scales and adds 0.5.
    void CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32 srcPlane, uint32 dstPlane,
                  uint32 planes);

private:
    int64 Offset(int32 row, int32 col, uint32 plane) const
    {
        return (int64)(row - fArea.t) * fRowStep + (int64)(col - fArea.l) * fColStep +
               (int64)((int32)plane - (int32)fPlane) * fPlaneStep;
    }
};
