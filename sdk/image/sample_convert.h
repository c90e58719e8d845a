#pragma once
// Conversions of single samples between the pixel types, shared by the image copies and the
// passes that convert as they go.
#include "sdk/core/types.h"

// A float sample (1.0 = white) as a 16-bit one, rounded, with NaN and values below 0 at 0.
inline uint16 FloatToUint16Sample(real32 v)
{
    if (!(v > 0.0f)) return 0;
    if (v > 1.0f) v = 1.0f;
    return (uint16)(v * 65535.0f + 0.5f);
}
