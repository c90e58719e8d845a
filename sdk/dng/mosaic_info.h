#pragma once
// The colour filter array description of a mosaic negative.
#include "sdk/core/geometry.h"

class dng_mosaic_info {
public:
    static constexpr uint32 kMaxCFAPattern = 8;

    dng_point fCFAPatternSize;                          // CFARepeatPatternDim (rows, cols); 0 x 0 = none
    uint8 fCFAPattern[kMaxCFAPattern][kMaxCFAPattern] = {}; // colour index per site (0 R, 1 G, 2 B, ...)
    uint32 fColorPlanes = 3;
    uint8 fCFAPlaneColor[4] = {0, 1, 2, 3};
    uint32 fCFALayout = 1;
    uint32 fBayerGreenSplit = 0;

    bool IsColorFilterArray() const { return fCFAPatternSize.v != 0 && fCFAPatternSize.h != 0; }
    bool IsBayer2x2() const { return fCFAPatternSize.v == 2 && fCFAPatternSize.h == 2; }
};
