#pragma once
// ICC profiles (version 2.1, display class) of RGB spaces given by a matrix to the profile
// connection space and one transfer curve for the three channels, for files that state their
// space to the programs that open them.
#include <vector>

#include "sdk/core/matrix.h"
#include "sdk/core/types.h"

// rgbToPCS: 3 x 3, linear RGB to XYZ (D50); its columns are the primaries and linear RGB
// (1, 1, 1) is the space's white. toLinear: the transfer curve, the linear value (0 .. 1) of
// evenly spaced samples from 0 to 1 (2 to 4096 entries, non-decreasing), or empty for linear
// samples. description: plain ASCII, stated as the profile's name.
std::vector<uint8> MatrixCurveICCProfile(const dng_matrix& rgbToPCS, const std::vector<real32>& toLinear,
                                         const char* description);
