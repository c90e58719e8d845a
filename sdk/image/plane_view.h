#pragma once
// Typed access to an image's samples, by row, column and plane counted from the top-left corner
// of its bounds. PlaneView<const uint16> reads, PlaneView<uint16> writes and needs a mutable
// image. The view shares the image's buffer and must not outlive it.
#include <algorithm>
#include <type_traits>

#include "sdk/core/errors.h"
#include "sdk/image/image.h"

template <typename T>
class PlaneView {
public:
    using Sample = std::remove_const_t<T>;
    using Image = std::conditional_t<std::is_const_v<T>, const dng_image, dng_image>;

    // The image's pixel type must be the sample type's (a mismatch is a program error).
    explicit PlaneView(Image& image)
    {
        const dng_pixel_buffer& b = image.Buffer();
        if (b.fPixelType != PixelTypeOf()) ThrowProgramError("Image sample type does not match its view");
        fBase = static_cast<T*>(b.fData);
        fRowStep = b.fRowStep;
        fColStep = b.fColStep;
        fPlaneStep = b.fPlaneStep;
        fHeight = (int32)image.Height();
        fWidth = (int32)image.Width();
        fPlanes = b.fPlanes;
    }

    // A read view of the image a write view shows.
    template <typename U, typename = std::enable_if_t<std::is_same_v<const U, T> && !std::is_const_v<U>>>
    PlaneView(const PlaneView<U>& writable)
        : fBase(writable.fBase), fRowStep(writable.fRowStep), fColStep(writable.fColStep),
          fPlaneStep(writable.fPlaneStep), fHeight(writable.fHeight), fWidth(writable.fWidth),
          fPlanes(writable.fPlanes)
    {
    }

    int32 Height() const { return fHeight; }
    int32 Width() const { return fWidth; }
    uint32 Planes() const { return fPlanes; }
    int64 RowStep() const { return fRowStep; }
    int64 ColStep() const { return fColStep; }
    int64 PlaneStep() const { return fPlaneStep; }

    // For coordinates known to lie inside; nothing is checked.
    T& operator()(int32 r, int32 c, int32 plane = 0) const { return Pixel(r, c)[plane * fPlaneStep]; }
    // The pixel's first plane; the others follow at PlaneStep().
    T* Pixel(int32 r, int32 c) const { return fBase + r * fRowStep + c * fColStep; }
    // A row's first sample; the row's samples follow at ColStep().
    T* Row(int32 r) const { return fBase + r * fRowStep; }
    // The sample nearest (r, c) inside the image, so that border rules stay inside it whatever
    // its size.
    Sample Clamped(int32 r, int32 c, int32 plane = 0) const
    {
        return (*this)(std::clamp(r, 0, fHeight - 1), std::clamp(c, 0, fWidth - 1), plane);
    }

private:
    template <typename>
    friend class PlaneView;

    static constexpr uint32 PixelTypeOf()
    {
        if constexpr (std::is_same_v<Sample, uint8>) return ttByte;
        else if constexpr (std::is_same_v<Sample, uint16>) return ttShort;
        else if constexpr (std::is_same_v<Sample, uint32>) return ttLong;
        else {
            static_assert(std::is_same_v<Sample, real32>, "a view of 8, 16 or 32-bit integers or 32-bit floats");
            return ttFloat;
        }
    }

    T* fBase = nullptr;
    int64 fRowStep = 0;
    int64 fColStep = 0;
    int64 fPlaneStep = 0;
    int32 fHeight = 0;
    int32 fWidth = 0;
    uint32 fPlanes = 0;
};
