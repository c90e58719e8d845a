/*
 * Runs area tasks on the calling thread, chooses JPEG XL settings by use, and makes simple images.
 * Each image's byte size is first taken from the optional memory budget, and the charge then
 * travels into the image it paid for.
 */
#include "sdk/host/host.h"

#include <cstdio>
#include <new>

dng_host::dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : fAllocator(allocator), fSniffer(sniffer)
{
}

dng_host::~dng_host() = default;

void dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress)
{
    const dng_point tile = task.FindTileSize(area);
    // Start, ProcessOnThread and Finish must run in this order; one thread, with count 1 and index
    // 0, covers the whole area in the task's tiles.
    task.Start(1, area, tile, fAllocator, fSniffer);
    task.ProcessOnThread(0, area, tile, fSniffer, progress);
    task.Finish(1);
}

dng_jxl_encode_settings dng_host::JxlSettingsFor(uint32 useCase, const dng_image&, const dng_negative*)
{
    dng_jxl_encode_settings s;
    // Only the cache image differs from the struct's defaults: distance 2 instead of 1, and decode
    // speed 4 instead of 0.
    if (useCase == kJxlUseCacheImage) {
        s.distance = 2.0f;
        s.effort = 7;
        s.decodeSpeed = 4;
        s.lossless = false;
    }
    return s;
}

void dng_host::SetMemoryBudget(uint64 bytes)
{
    // A nonzero value makes a new budget object rather than resizing the current one.
    if (bytes == 0) fBudget.reset();
    else fBudget = std::make_shared<dng_memory_budget>(bytes);
}

dng_image* dng_host::Make_dng_image(const dng_rect& bounds, uint32 planes, uint32 pixelType)
{
    const uint32 h = bounds.H(), w = bounds.W();
    // Saturating: a size beyond 64 bits is beyond every budget.
    uint64 bytes = (uint64)h * w;
    // Example: 4000 x 3000 pixels with 3 ttShort planes is 12,000,000 x 6 = 72,000,000 bytes. An
    // unsupported type gives perPixel 0 and so 0 bytes.
    const uint64 perPixel = (uint64)planes * TagTypeSize(pixelType);
    bytes = perPixel && bytes > ~uint64(0) / perPixel ? ~uint64(0) : bytes * perPixel;
    dng_memory_charge charge;
    if (fBudget) {
        fBudget->Take(bytes, DescribeImageRequest(w, h, planes).c_str());
        charge = dng_memory_charge(fBudget, bytes);
    }
    try {
        // A bad_alloc from new becomes the same memory-not-given error the constructor raises when
        // it gets no block.
        dng_image* image = new dng_simple_image(bounds, planes, pixelType, fImageMemory);
        image->HoldCharge(std::move(charge));
        return image;
    } catch (const std::bad_alloc&) {
        ThrowMemoryNotGiven(bytes, DescribeImageRequest(w, h, planes).c_str());
    }
}
