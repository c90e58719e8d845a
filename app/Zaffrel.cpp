#include "app/Zaffrel.h"

#include "analysis/TileLayout.h"
#include "app/FrameLayout.h"
#include "io/ZaffrelIO.h"
#include "platform/memory.h"

namespace {
// A hostile file may claim an image of any size: images together may hold at most this much,
// by default three quarters of what the process can have (the machine's memory, a container's
// limit, an address-space limit), so that a claim beyond it is refused with the file and the
// size instead of failing in the allocator or the kernel.
uint64 memoryBudgetBytes(int32 limitMiB)
{
    if (limitMiB > 0) return (uint64)limitMiB << 20;
    return platform::usableMemoryBytes() / 4 * 3;
}
} // namespace

Zaffrel::Zaffrel(const ZaffrelCtx& parsed)
{
    ZaffrelCtx::operator=(parsed);
    dng_xmp_Initialize();
    try {
        io = std::make_unique<ZaffrelIO>(this, threads, timing);
        mainPool.start(threads, timing);
        host = std::make_unique<MultiThreadedHost>(nullptr, nullptr, this);
        host->SetSaveDNGVersion(DNGVersion(1, 7, 1, 0));
        host->SetSaveLinearDNG(true);
        host->SetKeepStage2(true);
        host->SetMemoryBudget(memoryBudgetBytes(memoryLimitMiB));
    } catch (...) {
        if (io) io->preloadPool.stop();
        io.reset();
        mainPool.stop();
        dng_xmp_Terminate();
        throw;
    }
}

Zaffrel::~Zaffrel()
{
    // A load still running on the preload thread reaches the I/O pool through this->io:
    // let it finish while the pointer is still set.
    if (io) io->preloadPool.stop();
    io.reset();
    mainPool.stop();
    dng_xmp_Terminate();
    referenceNegative.Reset();
    medianStore.Reset();
    targetPyramid.reset();
    rotatedImage.Reset();
    rotatedMask.Reset();
    deghostScratch.Reset();
    deghostSmall.Reset();
    imageMask.Reset();
    deghostReference.Reset();
    darkFrame.Reset();
    darkFrameSum.Reset();
    bayerColorMask.Reset();
    weightImage.Reset();
    weightSample.Reset();
    accumulator.Reset();
    referenceTileMedians.clear();
    tileLayout.reset();
    referencePyramid.reset();
}

void Zaffrel::allocateMedianStore(uint32 count)
{
    medianStore.Reset();
    medianStore.Reset(count);
}
