#pragma once
// One frame of a median stack: held in memory, or spilled to a scratch file of raw rows.
#include <memory>

#include "app/TempFile.h"
#include "sdk/core/auto_ptr.h"
#include "sdk/core/geometry.h"
#include "sdk/core/string.h"
#include "sdk/image/image.h"
#include "sdk/io/stream.h"

struct CachedImage {
    AutoPtr<dng_image> image;
    float scale = 0.0f;
    uint16 black = 0;
    dng_point offset;
    TempFile scratchGuard;
    SdkString scratchPath;
    uint32 pixelType = 0;
    int32 rowStep = 0;
    // 16-bit frames: the raw sample value from which a sample counts as clipped and is left out
    // of the median (a bracket's brighter frames); 0 leaves every sample in.
    uint32 clippedFrom = 0;
    // The scratch file made before the frame comes, its pages being filled ahead on a thread of
    // its own (accumulation::prepareMedianScratch). Declared after the guard: closed before
    // the guard deletes the file.
    std::unique_ptr<dng_file_stream> scratchStream;
};
