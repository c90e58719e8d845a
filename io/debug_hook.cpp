/*
 * Forwards the operations' mask queries and named images to the I/O object of the merge that the
 * context gives.
 */
#include "io/debug_hook.h"

#include "app/Zaffrel.h"
#include "io/ZaffrelIO.h"

bool isMaskSelected(const ZaffrelCtx& ctx, const char* maskName)
{
    return mergeObject(ctx).io->isMaskSelected(maskName);
}

void saveMask(const ZaffrelCtx& ctx, const char* imageFile, const char* maskName, const dng_image& image)
{
    mergeObject(ctx).io->saveMask(imageFile, maskName, image);
}
