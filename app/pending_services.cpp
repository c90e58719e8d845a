// Operations whose modules have not landed yet. Each refuses with 100001 naming the option
// that needs it, so a run never silently skips a step; a module that lands removes its part.
#include "app/services.h"
#include "io/ZaffrelIO.h"

void masking::deghostMask(const ZaffrelCtx&, AutoPtr<dng_image>&, const char*, const dng_negative&, const dng_image&,
                          const dng_negative&, const dng_image&, float, const dng_point&)
{
    ThrowNotYetImplemented("-deghost is not available yet");
}
void masking::deghostMaskShifted(const ZaffrelCtx&, AutoPtr<dng_image>&, const char*, const dng_image&,
                                 const dng_image&, const dng_image&, float, const dng_point&)
{
    ThrowNotYetImplemented("-deghost is not available yet");
}
