/*
 * Starts the I/O object's thread pools and stops them on teardown, and owns the temporary files of
 * converted inputs, one slot per input.
 */
#include "io/ZaffrelIO.h"

#include "app/Zaffrel.h"

ZaffrelIO::ZaffrelIO(Zaffrel* o, int32 threads, bool timing) : owner(o)
{
    try {
        ioPool.start(threads, timing);
        preloadPool.start(1, timing);
        if (owner->flatField) flatFieldPool.start(1, timing);
    } catch (...) {
        flatFieldPool.stop();
        preloadPool.stop();
        ioPool.stop();
        throw;
    }
}

ZaffrelIO::~ZaffrelIO()
{
    // The pools stop before the preloaded negative and the temporary files they may still work on
    // are released.
    preloadPool.stop();
    flatFieldPool.stop();
    ioPool.stop();
    preloadedNegative.Reset();
    singleConversion.reset();
    destroyTempFiles();
}

void ZaffrelIO::resetTempFiles(uint32 n)
{
    auto fresh = std::make_unique<std::vector<TempFile>>(n);
    std::unique_ptr<std::vector<TempFile>> old = std::move(convertedFiles);
    convertedFiles = std::move(fresh);
    if (old) {
        for (auto& f : *old) f.reset();
    }
}

void ZaffrelIO::destroyTempFiles()
{
    if (!convertedFiles) return;
    for (auto& f : *convertedFiles) f.reset();
    convertedFiles.reset();
}
