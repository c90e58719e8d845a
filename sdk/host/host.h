#pragma once
// The host: makes images and negatives, runs area tasks, and holds the DNG writing options.
#include <memory>
#include <optional>

#include "sdk/core/auto_ptr.h"
#include "sdk/host/area_task.h"
#include "sdk/image/image.h"

class dng_negative;

// JPEG XL encoder settings for one image.
struct dng_jxl_encode_settings {
    real32 distance = 1.0f;
    uint32 effort = 7;
    uint32 decodeSpeed = 0;
    bool lossless = false;
    bool noParallelRunner = false;
};

// JPEG XL uses: the main raw image, other raw-sized planes, and a cache image.
enum : uint32 {
    kJxlUseRawImage = 0,
    kJxlUseRawOther = 1,
    kJxlUseCacheImage = 15,
};

class dng_host : private dng_uncopyable {
public:
    explicit dng_host(dng_memory_allocator* allocator = nullptr, dng_abort_sniffer* sniffer = nullptr);
    virtual ~dng_host();

    dng_memory_allocator* Allocator() const { return fAllocator; }
    dng_abort_sniffer* Sniffer() const { return fSniffer; }

    // Runs every tile on the calling thread.
    virtual void PerformAreaTask(dng_area_task& task, const dng_rect& area, dng_area_task_progress* progress = nullptr);
    virtual uint32 AreaTaskThreadCount() { return 1; }
    virtual dng_jxl_encode_settings JxlSettingsFor(uint32 useCase, const dng_image& image, const dng_negative* negative);

    // A dng_simple_image; samples are not cleared. Raises 100005 when memory runs out or the
    // image would pass the memory budget. Its sample memory comes from, and returns to, the
    // host's store of image memory.
    virtual dng_image* Make_dng_image(const dng_rect& bounds, uint32 planes, uint32 pixelType);
    // Gives the memory kept for reuse back to the system (when no more images of the per-frame
    // sizes will be made).
    void ReleaseKeptImageMemory() { fImageMemory->Clear(); }
    // The same, but keeps the memory of one image of this size if there is such a block: an image
    // about to be made that would otherwise start on fresh pages.
    void ReleaseKeptImageMemoryBut(const dng_rect& bounds, uint32 planes, uint32 pixelType)
    {
        fImageMemory->Clear(dng_simple_image::MemoryBytes(bounds, planes, pixelType));
    }
    // From now on an image that no kept block fits exactly takes a larger kept block rather than
    // fresh pages (for the writer's images, once the merge's are done with).
    void ReuseKeptImageMemoryForAnySize() { fImageMemory->TakeLargerBlocks(); }
    const dng_image_memory& ImageMemory() const { return *fImageMemory; }
    // For other large buffers that should take kept blocks (the writer's encoded tiles).
    const std::shared_ptr<dng_image_memory>& SharedImageMemory() const { return fImageMemory; }

    // The most bytes that the images this host makes may hold at one time; 0: no ceiling.
    void SetMemoryBudget(uint64 bytes);
    const dng_memory_budget* MemoryBudget() const { return fBudget.get(); }
    virtual dng_negative* Make_dng_negative();

    void SetSaveDNGVersion(uint32 version) { fSaveDNGVersion = version; }
    uint32 SaveDNGVersion() const { return fSaveDNGVersion; }
    void SetSaveLinearDNG(bool on) { fSaveLinearDNG = on; }
    bool SaveLinearDNG() const { return fSaveLinearDNG; }
    void SetKeepStage2(bool on) { fKeepStage2 = on; }
    bool KeepStage2() const { return fKeepStage2; }

    // Settings the program configured for the raw image; empty when none.
    void SetJxlEncodeSettings(const dng_jxl_encode_settings* settings)
    {
        if (settings) fJxlSettings = *settings;
        else fJxlSettings.reset();
    }
    const dng_jxl_encode_settings* JxlEncodeSettings() const { return fJxlSettings ? &*fJxlSettings : nullptr; }

private:
    dng_memory_allocator* fAllocator;
    dng_abort_sniffer* fSniffer;
    uint32 fSaveDNGVersion = 0x01070100;
    bool fSaveLinearDNG = false;
    bool fKeepStage2 = false;
    std::optional<dng_jxl_encode_settings> fJxlSettings;
    std::shared_ptr<dng_memory_budget> fBudget;
    std::shared_ptr<dng_image_memory> fImageMemory = std::make_shared<dng_image_memory>();
};

// DNG version as four bytes packed into one number, most significant first.
constexpr uint32 DNGVersion(uint8 a, uint8 b, uint8 c, uint8 d)
{
    return ((uint32)a << 24) | ((uint32)b << 16) | ((uint32)c << 8) | d;
}
