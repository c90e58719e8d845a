/*
 * Allocates the single interleaved sample block of dng_simple_image, either from a
 * dng_image_memory store or straight from page memory. The deleter records where the block came
 * from, so the block goes back there. MemoryBytes repeats the constructor's padded size, which
 * lets callers name a matching block ahead of time.
 */
#include "sdk/image/image.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/page_memory.h"

void dng_simple_image::FreeDeleter::operator()(void* p) const
{
    if (memory) memory->Release(p, bytes);
    else platform::freePages(p, bytes);
}

std::size_t dng_simple_image::MemoryBytes(const dng_rect& bounds, uint32 planes, uint32 pixelType)
{
    // As the constructor rounds it: whole rows of samples, padded to 64 bytes.
    uint64 bytes = 0;
    if (__builtin_mul_overflow((uint64)bounds.W() * planes, (uint64)bounds.H() * TagTypeSize(pixelType), &bytes))
        return 0;
    // Example: 3 x 1 pixels with one ttShort plane is 6 bytes, padded to 64. The padded < bytes
    // test catches a wrap near the top of the range.
    const uint64 padded = (bytes + 63) & ~uint64(63);
    return padded < bytes || padded > SIZE_MAX ? 0 : (std::size_t)padded;
}

dng_simple_image::dng_simple_image(const dng_rect& bounds, uint32 planes, uint32 pixelType,
                                   std::shared_ptr<dng_image_memory> memory)
    : fMemory(nullptr, FreeDeleter{0, nullptr})
{
    const uint32 size = TagTypeSize(pixelType);
    if (size == 0) ThrowNotYetImplemented("Image of unsupported pixel type");
    if (planes == 0) ThrowProgramError("Image without planes");
    const uint32 h = bounds.H();
    const uint32 w = bounds.W();
    const uint64 rowSamples = SafeUint64Mult(w, planes);
    // fRowStep is an int32, so a row longer than 0x7FFFFFFF samples could not be addressed.
    if (rowSamples > 0x7FFFFFFFull) ThrowMemoryFull("Image row too long");
    const uint64 bytes = SafeUint64Mult(SafeUint64Mult(rowSamples, h), size);
    void* mem = nullptr;
    size_t padded = 0;
    size_t blockBytes = 0;
    // Empty bounds take no memory: the data pointer stays null and nothing is freed.
    if (bytes) {
        // 64-byte alignment keeps rows friendly to the vectoriser.
        padded = (size_t)((bytes + 63) & ~uint64(63));
        if (padded < bytes) ThrowMemoryFull();
        blockBytes = padded;
        mem = memory ? memory->Acquire(padded, blockBytes) : platform::allocatePages(padded);
        if (!mem) ThrowMemoryNotGiven(bytes, DescribeImageRequest(w, h, planes).c_str());
    }
    // The deleter keeps the store and the size in blockBytes, which a store can return larger than
    // padded, so Release gets back exactly what Acquire handed out.
    fMemory = std::unique_ptr<void, FreeDeleter>(mem, FreeDeleter{blockBytes, std::move(memory)});
    fBuffer.fArea = bounds;
    fBuffer.fPlane = 0;
    fBuffer.fPlanes = planes;
    // Interleaved layout: with width 4 and 3 planes, sample (r, c, p), counted from the corner,
    // sits at r*12 + c*3 + p.
    fBuffer.fRowStep = (int32)rowSamples;
    fBuffer.fColStep = (int32)planes;
    fBuffer.fPlaneStep = 1;
    fBuffer.fPixelType = pixelType;
    fBuffer.fPixelSize = size;
    fBuffer.fData = mem;
}

dng_image* dng_simple_image::Clone() const
{
    auto* copy = new dng_simple_image(Bounds(), Planes(), PixelType(), fMemory.get_deleter().memory);
    // Only the unpadded samples are copied, and the copy takes its block from the same store as
    // this image.
    const uint64 bytes = (uint64)Height() * (uint64)fBuffer.fRowStep * fBuffer.fPixelSize;
    if (bytes) std::memcpy(copy->fBuffer.fData, fBuffer.fData, (size_t)bytes);
    return copy;
}
