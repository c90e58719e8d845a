#pragma once
// CIE xy and XYZ, the standard illuminants by EXIF LightSource code, and Bradford adaptation.
#include "sdk/core/matrix.h"
#include "sdk/core/safe_math.h"

// The profile connection space white.
dng_xy_coord D50_xy_coord();
dng_xy_coord D55_xy_coord();
dng_xy_coord D65_xy_coord();
dng_xy_coord StdA_xy_coord();
// XYZ with Y = 1 for a chromaticity.
dng_vector XYtoXYZ(const dng_xy_coord& xy);
// Chromaticity of XYZ; D50 when X + Y + Z is not positive.
dng_xy_coord XYZtoXY(const dng_vector& xyz);
dng_vector PCStoXYZ(); // the D50 white with Y = 1

// Correlated colour temperature of an EXIF LightSource code (0 = unknown or unsupported).
real64 IlluminantTemperature(uint32 code);
// Chromaticity of a code: the CIE value for the standard illuminants, otherwise the
// point on the Planckian locus at the code's temperature. Invalid for unknown codes.
dng_xy_coord IlluminantToXY(uint32 code);

// Chromatic adaptation of XYZ values from one white to another (Bradford cone space).
dng_matrix MapWhiteMatrix(const dng_xy_coord& fromWhite, const dng_xy_coord& toWhite);
