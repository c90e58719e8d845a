#pragma once
// The program's host: runs the DNG layer's area tasks on the program's pools.
#include "sdk/host/host.h"

class Zaffrel;

class MultiThreadedHost : public dng_host {
public:
    MultiThreadedHost(dng_memory_allocator* allocator, dng_abort_sniffer* sniffer, Zaffrel* owner);
    ~MultiThreadedHost() override;

    void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress) override;
    uint32 AreaTaskThreadCount() override;
    dng_jxl_encode_settings JxlSettingsFor(uint32 useCase, const dng_image& image, const dng_negative* negative) override;

private:
    Zaffrel* owner;
};
