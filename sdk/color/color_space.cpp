/*
 * Provides two output spaces, each built once as a function-local static and returned by Get():
 * sRGB and a grey space with a 2.2 power curve. Encode and Decode both clamp to [0, 1] and send
 * NaN to 0.
 */
#include "sdk/color/color_space.h"

#include <cmath>

#include "sdk/color/colorimetry.h"
#include "sdk/color/matrix_ops.h"

dng_space_sRGB::dng_space_sRGB()
{
    const dng_matrix toXYZ = MakeMatrix3x3(0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750,
                                           0.0193339, 0.1191920, 0.9503041);
    // The sRGB-to-XYZ matrix under D65 is composed with MapWhiteMatrix(D65, D50) and inverted,
    // giving a matrix from D50 PCS values to linear sRGB.
    fFromPCS = Invert(MapWhiteMatrix(D65_xy_coord(), D50_xy_coord()) * toXYZ);
}

const dng_space_sRGB& dng_space_sRGB::Get()
{
    static const dng_space_sRGB space;
    return space;
}

real64 dng_space_sRGB::Encode(real64 x) const
{
    // Written as !(x > 0.0) so that NaN also returns 0.
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return 1.0;
    // Below the breakpoint the curve is linear, and above it a 1/2.4 power with offset applies.
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

real64 dng_space_sRGB::Decode(real64 y) const
{
    if (!(y > 0.0)) return 0.0;
    if (y >= 1.0) return 1.0;
    return y <= 0.04045 ? y / 12.92 : std::pow((y + 0.055) / 1.055, 2.4);
}

dng_space_GrayGamma22::dng_space_GrayGamma22()
{
    // Luminance: Y scaled so that the D50 white gives 1.
    fFromPCS = dng_matrix(1, 3);
    // Only column 1 (Y) is nonzero, so the single plane is the PCS luminance.
    fFromPCS[0][1] = 1.0;
}

const dng_space_GrayGamma22& dng_space_GrayGamma22::Get()
{
    static const dng_space_GrayGamma22 space;
    return space;
}

real64 dng_space_GrayGamma22::Encode(real64 x) const
{
    if (!(x > 0.0)) return 0.0;
    if (x >= 1.0) return 1.0;
    return std::pow(x, 1.0 / 2.2);
}

real64 dng_space_GrayGamma22::Decode(real64 y) const
{
    if (!(y > 0.0)) return 0.0;
    if (y >= 1.0) return 1.0;
    return std::pow(y, 2.2);
}
