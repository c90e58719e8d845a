#include "sdk/host/host.h"

#include <new>

dng_host::dng_host(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer)
    : fAllocator(allocator), fSniffer(sniffer)
{
}

dng_host::~dng_host() = default;

void dng_host::PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress)
{
    const dng_point tile = task.FindTileSize(area);
    task.Start(1, area, tile, fAllocator, fSniffer);
    task.ProcessOnThread(0, area, tile, fSniffer, progress);
    task.Finish(1);
}

dng_jxl_encode_settings dng_host::JxlSettingsFor(uint32 useCase, const dng_image&, const dng_negative*)
{
    dng_jxl_encode_settings s;
    if (useCase == kJxlUseCacheImage) {
        s.distance = 2.0f;
        s.effort = 7;
        s.decodeSpeed = 4;
        s.lossless = false;
    }
    return s;
}

dng_image* dng_host::Make_dng_image(const dng_rect& bounds, uint32 planes, uint32 pixelType)
{
    try {
        return new dng_simple_image(bounds, planes, pixelType, fImageMemory);
    } catch (const std::bad_alloc&) {
        ThrowMemoryFull();
    }
}
