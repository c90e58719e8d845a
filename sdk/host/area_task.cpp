/*
 * Default behaviour of an area task. The tile size is fMaxTileSize clipped to the area, Start and
 * Finish do nothing, and ProcessOnThread walks the area tile by tile in row order, calling Process
 * for each tile with the one thread index.
 */
#include "sdk/host/area_task.h"

#include <algorithm>

dng_point dng_area_task::FindTileSize(const dng_rect& area) const
{
    // With a 256 x 256 maximum and an area 100 rows high and 1000 wide, the result is 100 x 256;
    // an empty area gives 1 x 1.
    const int32 v = std::max<int32>(1, std::min<int32>(fMaxTileSize.v, (int32)area.H()));
    const int32 h = std::max<int32>(1, std::min<int32>(fMaxTileSize.h, (int32)area.W()));
    return dng_point(v, h);
}

void dng_area_task::Start(uint32, const dng_rect&, const dng_point&, dng_memory_allocator*, dng_abort_sniffer*) {}

void dng_area_task::Finish(uint32) {}

void dng_area_task::ProcessOnThread(uint32 threadIndex, const dng_rect& area, const dng_point& tileSize,
                                    dng_abort_sniffer* sniffer, dng_area_task_progress*)
{
    if (area.IsEmpty()) return;
    // Clamped so that a zero or negative tile size cannot stall the loops.
    const int32 tv = std::max<int32>(1, tileSize.v);
    const int32 th = std::max<int32>(1, tileSize.h);
    // Counted in 64 bits so that t + tv cannot overflow near the int32 limit. The last tile each
    // way is cut at the area's edge: 600 columns at 256 give 256, 256 and 88.
    for (int64 t = area.t; t < area.b; t += tv) {
        for (int64 l = area.l; l < area.r; l += th) {
            const dng_rect tile((int32)t, (int32)l, (int32)std::min<int64>(t + tv, area.b),
                                (int32)std::min<int64>(l + th, area.r));
            Process(threadIndex, tile, sniffer);
        }
    }
}
