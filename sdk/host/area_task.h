#pragma once
// A job over a rectangle, cut into tiles; a host decides which threads process which tiles.
#include <string>

#include "sdk/core/geometry.h"

class dng_memory_allocator;
class dng_abort_sniffer;
class dng_area_task_progress;

class dng_area_task {
public:
    explicit dng_area_task(const char* name = "dng_area_task") : fName(name) {}
    virtual ~dng_area_task() = default;

    virtual uint32 MaxThreads() const { return fMaxThreads; }
    // Tile size for an area: fMaxTileSize clipped to the area, never below 1 x 1.
    virtual dng_point FindTileSize(const dng_rect& area) const;

    virtual void Start(uint32 threadCount, const dng_rect& area, const dng_point& tileSize,
                       dng_memory_allocator* allocator, dng_abort_sniffer* sniffer);
    // Processes every tile of area (in row order) with one thread index.
    virtual void ProcessOnThread(uint32 threadIndex, const dng_rect& area, const dng_point& tileSize,
                                 dng_abort_sniffer* sniffer, dng_area_task_progress* progress);
    virtual void Finish(uint32 threadCount);

    // One tile. Thread indices are below the Start count and never used by two calls at once.
    virtual void Process(uint32 threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) = 0;

    const char* Name() const { return fName.c_str(); }

protected:
    uint32 fMaxThreads = 0xFFFFFFFFu;
    dng_point fMaxTileSize{256, 256};

private:
    std::string fName;
};
