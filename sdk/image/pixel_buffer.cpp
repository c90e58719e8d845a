/*
 * Gives the sizes and limits of pixel types, and the fills and copies of dng_pixel_buffer. Each
 * operation first tries a fast path for interleaved buffers, where the plane step is 1 and the
 * column step equals the plane count, so a row's samples form one run. Otherwise it walks every
 * sample through DirtyPixel and ConstPixel. CopyArea copies raw bits between matching types and
 * otherwise converts with a fixed rule for each pair of types.
 */
#include "sdk/image/pixel_buffer.h"
#include "sdk/image/sample_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// 0 marks an unsupported type: the image constructor rejects it and MemoryBytes gives 0 for it.
uint32 TagTypeSize(uint32 pixelType)
{
    switch (pixelType) {
    case ttByte: return 1;
    case ttShort: return 2;
    case ttLong: return 4;
    case ttFloat: return 4;
    default: return 0;
    }
}

// Any type other than the three integer ones gives 1, not only ttFloat.
uint32 MaxValueForPixelType(uint32 pixelType)
{
    switch (pixelType) {
    case ttByte: return 255;
    case ttShort: return 65535;
    case ttLong: return 0xFFFFFFFFu;
    default: return 1;
    }
}

namespace {

template <typename T>
void fill(dng_pixel_buffer& buf, const dng_rect& area, uint32 plane, uint32 planes, T value)
{
    // All planes of interleaved pixels: each row is one run of samples, and whole rows of a
    // buffer without padding are one run altogether.
    if (plane == buf.fPlane && planes == buf.fPlanes && buf.fPlaneStep == 1 && buf.fColStep == (int32)planes) {
        const size_t run = (size_t)area.W() * planes;
        // Rows join into one run only when the area spans the full width and the row step has no
        // padding. Example: a 100-wide, 3-plane buffer with row step 300, filled over 10 full
        // rows, takes one fill of 3,000 samples.
        const bool wholeRows = area.l == buf.fArea.l && area.r == buf.fArea.r && buf.fRowStep == (int32)run;
        if (wholeRows) {
            std::fill_n(static_cast<T*>(buf.DirtyPixel(area.t, area.l, plane)), run * area.H(), value);
            return;
        }
        for (int32 r = area.t; r < area.b; ++r) std::fill_n(static_cast<T*>(buf.DirtyPixel(r, area.l, plane)), run, value);
        return;
    }
    // Other layouts, or a subset of the planes, set one sample at a time.
    for (int32 r = area.t; r < area.b; ++r)
        for (int32 c = area.l; c < area.r; ++c)
            for (uint32 p = plane; p < plane + planes; ++p)
                *static_cast<T*>(buf.DirtyPixel(r, c, p)) = value;
}

inline uint16 floatToU16(real32 v) { return FloatToUint16Sample(v); }
inline uint8 floatToU8(real32 v)
{
    // The negated test sends NaN, as well as zero and negatives, to 0. An input of 0.5 gives
    // 0.5*255 + 0.5 = 128.
    if (!(v > 0.0f)) return 0;
    if (v > 1.0f) v = 1.0f;
    return (uint8)(v * 255.0f + 0.5f);
}

template <typename S, typename D, typename F>
void convert(const dng_pixel_buffer& src, dng_pixel_buffer& dst, const dng_rect& area, uint32 sp, uint32 dp,
             uint32 planes, F f)
{
    // Whole pixels side by side in both: each row is one run of samples.
    if (src.fPlaneStep == 1 && dst.fPlaneStep == 1 && src.fColStep == (int32)planes && dst.fColStep == (int32)planes) {
        // Separate rows need not touch in memory, so each row converts as its own run starting at
        // (r, area.l, sp).
        const size_t n = (size_t)area.W() * planes;
        for (int32 r = area.t; r < area.b; ++r) {
            const S* s = static_cast<const S*>(src.ConstPixel(r, area.l, sp));
            D* d = static_cast<D*>(dst.DirtyPixel(r, area.l, dp));
            for (size_t i = 0; i < n; ++i) d[i] = f(s[i]);
        }
        return;
    }
    // Plane p of the source maps to plane dp + p of the destination, one sample at a time.
    for (int32 r = area.t; r < area.b; ++r)
        for (int32 c = area.l; c < area.r; ++c)
            for (uint32 p = 0; p < planes; ++p)
                *static_cast<D*>(dst.DirtyPixel(r, c, dp + p)) = f(*static_cast<const S*>(src.ConstPixel(r, c, sp + p)));
}

} // namespace

void dng_pixel_buffer::SetConstant(const dng_rect& area, uint32 plane, uint32 planes, uint32 value)
{
    if (area.IsEmpty()) return;
    // The case is chosen by sample size, not by type. A float buffer takes the 32-bit value
    // unchanged as its bit pattern, and 8-bit and 16-bit buffers keep only the value's low bits.
    switch (fPixelSize) {
    case 1: fill<uint8>(*this, area, plane, planes, (uint8)value); break;
    case 2: fill<uint16>(*this, area, plane, planes, (uint16)value); break;
    case 4: fill<uint32>(*this, area, plane, planes, value); break;
    default: ThrowNotYetImplemented("SetConstant for unsupported pixel size");
    }
}

void dng_pixel_buffer::SetConstant_real32(const dng_rect& area, uint32 plane, uint32 planes, real32 value)
{
    if (area.IsEmpty()) return;
    // The case is chosen by type. ttLong takes the value without scaling, with negatives set to 0.
    switch (fPixelType) {
    case ttFloat: fill<real32>(*this, area, plane, planes, value); break;
    case ttShort: fill<uint16>(*this, area, plane, planes, floatToU16(value)); break;
    case ttByte: fill<uint8>(*this, area, plane, planes, floatToU8(value)); break;
    case ttLong: fill<uint32>(*this, area, plane, planes, (uint32)(value < 0 ? 0 : value)); break;
    default: ThrowNotYetImplemented("SetConstant for unsupported pixel type");
    }
}

void dng_pixel_buffer::CopyArea(const dng_pixel_buffer& src, const dng_rect& area, uint32 srcPlane, uint32 dstPlane,
                                uint32 planes)
{
    if (area.IsEmpty() || planes == 0) return;
    const uint32 st = src.fPixelType;
    const uint32 dt = fPixelType;
    // The bits copy unchanged when the types match, or when the sample sizes match and neither
    // side is float. This keeps a float's bits out of a ttLong buffer.
    if (st == dt || (src.fPixelSize == fPixelSize && st != ttFloat && dt != ttFloat)) {
        // Same layout: copy each row's run of planes sample by sample, or as one block when both
        // buffers are interleaved with the same steps.
        const bool block = planes == src.fPlanes && planes == fPlanes && src.fPlaneStep == 1 && fPlaneStep == 1 &&
                           src.fColStep == (int32)planes && fColStep == (int32)planes && srcPlane == src.fPlane &&
                           dstPlane == fPlane;
        // Example: 100 pixels of 3 16-bit planes copy as 600 bytes per row.
        const size_t rowBytes = (size_t)area.W() * planes * fPixelSize;
        for (int32 r = area.t; r < area.b; ++r) {
            if (block) {
                std::memcpy(DirtyPixel(r, area.l, dstPlane), src.ConstPixel(r, area.l, srcPlane), rowBytes);
            } else {
                for (int32 c = area.l; c < area.r; ++c)
                    for (uint32 p = 0; p < planes; ++p)
                        std::memcpy(DirtyPixel(r, c, dstPlane + p), src.ConstPixel(r, c, srcPlane + p), fPixelSize);
            }
        }
        return;
    }
    const real32 k16 = 1.0f / 65535.0f;
    const real32 k8 = 1.0f / 255.0f;
    // Each pair of types has its own rule. 8 to 16 bits multiplies by 257, so 255 gives 65535. 16
    // to 8 bits computes (v + 128) / 257, so 65535 gives 255 and 128 gives 0. ttLong to float
    // divides in double, so 0xFFFFFFFF gives 1. ttLong to ttShort keeps the top 16 bits, so
    // 0x12345678 becomes 0x1234. Any pair not listed, such as anything into ttLong, raises.
    if (st == ttShort && dt == ttFloat)
        convert<uint16, real32>(src, *this, area, srcPlane, dstPlane, planes, [k16](uint16 v) { return (real32)v * k16; });
    else if (st == ttByte && dt == ttFloat)
        convert<uint8, real32>(src, *this, area, srcPlane, dstPlane, planes, [k8](uint8 v) { return (real32)v * k8; });
    else if (st == ttFloat && dt == ttShort)
        convert<real32, uint16>(src, *this, area, srcPlane, dstPlane, planes, floatToU16);
    else if (st == ttFloat && dt == ttByte)
        convert<real32, uint8>(src, *this, area, srcPlane, dstPlane, planes, floatToU8);
    else if (st == ttByte && dt == ttShort)
        convert<uint8, uint16>(src, *this, area, srcPlane, dstPlane, planes, [](uint8 v) { return (uint16)(v * 257u); });
    else if (st == ttShort && dt == ttByte)
        convert<uint16, uint8>(src, *this, area, srcPlane, dstPlane, planes, [](uint16 v) { return (uint8)((v + 128u) / 257u); });
    else if (st == ttLong && dt == ttFloat)
        convert<uint32, real32>(src, *this, area, srcPlane, dstPlane, planes, [](uint32 v) { return (real32)((real64)v / 4294967295.0); });
    else if (st == ttLong && dt == ttShort)
        convert<uint32, uint16>(src, *this, area, srcPlane, dstPlane, planes, [](uint32 v) { return (uint16)(v >> 16); });
    else
        ThrowNotYetImplemented("CopyArea between unsupported pixel types");
}
