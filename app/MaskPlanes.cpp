/*
 * Decides whether the weights and blend masks may keep one plane for all three colours. Pixel
 * shift, range masks, alignment to the accumulator or any listed debug mask rules it out.
 */
#include <cstdio>

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"

bool Zaffrel::weighsColoursAlike() const
{
    if (!accumulator || accumulator->Planes() != 3 || pixelShift || avoidClippedHighlights || alignsToAccumulator())
        return false;
    for (const char* name : {"mask-safe-area", "rotate-mask-before", "rotate-mask-after", "mask-final", "mask-norm-before",
                             "mask-norm-after"})
        if (io->isMaskSelected(name)) return false;
    char name[32];
    // Each input's accumulation mask, numbered from 0, counts too.
    for (size_t i = 0; i < inputPaths.size(); ++i) {
        std::snprintf(name, sizeof name, "mask-accumulation-%d", (int)i);
        if (io->isMaskSelected(name)) return false;
    }
    return true;
}
