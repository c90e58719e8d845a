#pragma once
// ICC profiles (version 2.1, display class) of RGB spaces given by a matrix to the profile
// connection space and one transfer curve for the three channels, for files that state their
// space to the programs that open them.
#include <vector>

#include "sdk/core/matrix.h"
#include "sdk/core/types.h"

enum class dng_icc_curve {
    linear, // the samples are linear light
    sRGB,   // the sRGB transfer curve
};

// rgbToPCS: 3 x 3, linear RGB to XYZ (D50); its columns are the primaries and RGB (1, 1, 1) is
// the space's white. description: plain ASCII, stated as the profile's name.
std::vector<uint8> MatrixCurveICCProfile(const dng_matrix& rgbToPCS, dng_icc_curve curve, const char* description);
