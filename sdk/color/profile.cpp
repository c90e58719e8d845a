#include "sdk/color/color_spec.h"
#include "sdk/dng/negative.h"

dng_color_spec* dng_negative::MakeColorSpec(const dng_string&, const dng_fingerprint&) const
{
    // The negative carries one profile (IFD0's); every id resolves to it.
    return new dng_color_spec(*this, fProfile);
}
