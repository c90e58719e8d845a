#pragma once
// Images: the abstract dng_image and the host-made dng_simple_image (one unpadded interleaved block).
#include <memory>

#include "sdk/core/auto_ptr.h"
#include "sdk/core/memory_budget.h"
#include "sdk/image/image_memory.h"
#include "sdk/image/pixel_buffer.h"

class dng_image {
public:
    virtual ~dng_image() = default;

    const dng_rect& Bounds() const { return Buffer().fArea; }
    uint32 Planes() const { return Buffer().fPlanes; }
    uint32 PixelType() const { return Buffer().fPixelType; }
    uint32 PixelSize() const { return Buffer().fPixelSize; }
    uint32 Width() const { return Bounds().W(); }
    uint32 Height() const { return Bounds().H(); }
    dng_point Size() const { return Bounds().Size(); }

    virtual const dng_pixel_buffer& Buffer() const = 0;
    virtual dng_pixel_buffer& Buffer() = 0;

    // Fills every plane of an area (the whole image by default).
    void SetConstant(uint32 value) { Buffer().SetConstant(Bounds(), 0, Planes(), value); }
    void SetConstant(uint32 value, const dng_rect& area) { Buffer().SetConstant(area & Bounds(), 0, Planes(), value); }
    void SetConstant_real32(real32 value) { Buffer().SetConstant_real32(Bounds(), 0, Planes(), value); }
    void SetConstant_real32(real32 value, const dng_rect& area)
    {
        Buffer().SetConstant_real32(area & Bounds(), 0, Planes(), value);
    }

    void CopyArea(const dng_image& src, const dng_rect& area, uint32 srcPlane, uint32 dstPlane, uint32 planes)
    {
        Buffer().CopyArea(src.Buffer(), area, srcPlane, dstPlane, planes);
    }
    void CopyArea(const dng_image& src, const dng_rect& area, uint32 plane, uint32 planes)
    {
        CopyArea(src, area, plane, plane, planes);
    }

    // A new image of the same kind, bounds, planes and type, with the same samples.
    virtual dng_image* Clone() const = 0;

    // The memory budget's share this image holds until it is destroyed (set by the host).
    void HoldCharge(dng_memory_charge&& charge) { fCharge = std::move(charge); }

private:
    dng_memory_charge fCharge;
};

class dng_simple_image final : public dng_image {
public:
    // Samples are not cleared. Raises 100005 when memory runs out. With a memory store the
    // samples come from it and go back to it when the image is destroyed.
    dng_simple_image(const dng_rect& bounds, uint32 planes, uint32 pixelType,
                     std::shared_ptr<dng_image_memory> memory = nullptr);

    const dng_pixel_buffer& Buffer() const override { return fBuffer; }
    dng_pixel_buffer& Buffer() override { return fBuffer; }
    dng_image* Clone() const override;

    // The bytes of sample memory such an image takes (0 for no samples or an unsupported type).
    static std::size_t MemoryBytes(const dng_rect& bounds, uint32 planes, uint32 pixelType);

private:
    struct FreeDeleter {
        std::size_t bytes;
        std::shared_ptr<dng_image_memory> memory;
        void operator()(void* p) const;
    };
    dng_pixel_buffer fBuffer;
    std::unique_ptr<void, FreeDeleter> fMemory;
};
