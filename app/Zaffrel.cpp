#include "app/Zaffrel.h"

#include "analysis/TileLayout.h"
#include "io/ZaffrelIO.h"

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
    } catch (...) {
        io.reset();
        mainPool.stop();
        dng_xmp_Terminate();
        throw;
    }
}

Zaffrel::~Zaffrel()
{
    io.reset();
    mainPool.stop();
    dng_xmp_Terminate();
    referenceNegative.Reset();
    medianStore.Reset();
    targetPyramid.reset();
    rotatedImage.Reset();
    rotatedMask.Reset();
    deghostScratch.Reset();
    imageMask.Reset();
    deghostReference.Reset();
    darkFrame.Reset();
    bayerColorMask.Reset();
    weightImage.Reset();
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
