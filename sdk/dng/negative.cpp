/*
 * Makes negatives for the host, sets an RGGB Bayer mosaic, and turns the stored default-crop
 * rationals into a whole-pixel rectangle clipped to the latest stage image.
 */
#include "sdk/dng/negative.h"

#include <algorithm>
#include <cmath>

#include "sdk/host/host.h"

dng_negative* dng_host::Make_dng_negative() { return new dng_negative(); }

void dng_negative::SetBayerRGGB()
{
    dng_mosaic_info info;
    info.fCFAPatternSize = dng_point(2, 2);
    info.fCFAPattern[0][0] = 0;
    info.fCFAPattern[0][1] = 1;
    info.fCFAPattern[1][0] = 1;
    info.fCFAPattern[1][1] = 2;
    info.fColorPlanes = 3;
    info.fCFAPlaneColor[0] = 0;
    info.fCFAPlaneColor[1] = 1;
    info.fCFAPlaneColor[2] = 2;
    SetMosaicInfo(info);
}

dng_rect dng_negative::DefaultCropArea() const
{
    // Bounds come from stage 3, else stage 2, else the image to save; with none, the bounds are an
    // empty rect.
    const dng_image* ref = fStage3 ? fStage3.Get() : (fStage2 ? fStage2.Get() : fRawToSave.Get());
    dng_rect bounds = ref ? ref->Bounds() : dng_rect();
    auto whole = [](const dng_urational& r, real64 dflt) {
        // A denominator of 0 means unset: the origin falls back to 0 and the size to the whole
        // bounds. Other values round to the nearest pixel, so 10.5 gives 11.
        if (r.d == 0) return dflt;
        return std::floor(r.As_real64() + 0.5);
    };
    const real64 oh = whole(fCropOriginH, 0.0);
    const real64 ov = whole(fCropOriginV, 0.0);
    const real64 sh = whole(fCropSizeH, (real64)bounds.W());
    const real64 sv = whole(fCropSizeV, (real64)bounds.H());
    auto clampi = [](real64 x, int32 lo, int32 hi) {
        return (int32)std::min<real64>(std::max<real64>(x, (real64)lo), (real64)hi);
    };
    const int32 t = clampi(bounds.t + ov, bounds.t, bounds.b);
    const int32 l = clampi(bounds.l + oh, bounds.l, bounds.r);
    // Bottom and right are clamped from top and left, so the rect never inverts: with bounds
    // 0..100, origin 90 and size 20, t is 90 and b is 100.
    const int32 b = clampi(bounds.t + ov + sv, t, bounds.b);
    const int32 r = clampi(bounds.l + oh + sh, l, bounds.r);
    return dng_rect(t, l, b, r);
}
