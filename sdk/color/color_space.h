#pragma once
// Final colour spaces of rendered images: the matrix from the profile connection space
// (XYZ, D50) to the space's linear values, and its transfer curve.
#include "sdk/core/matrix.h"

class dng_color_space {
public:
    virtual ~dng_color_space() = default;
    // 3 x 3 for RGB spaces, 1 x 3 for grey spaces.
    virtual const dng_matrix& MatrixFromPCS() const = 0;
    // Linear value in [0, 1] to the encoded value in [0, 1].
    virtual real64 Encode(real64 linear) const = 0;
    virtual real64 Decode(real64 encoded) const = 0;
    uint32 Planes() const { return MatrixFromPCS().Rows(); }
    bool IsMonochrome() const { return Planes() == 1; }
};

class dng_space_sRGB final : public dng_color_space {
public:
    static const dng_space_sRGB& Get();
    const dng_matrix& MatrixFromPCS() const override { return fFromPCS; }
    real64 Encode(real64 linear) const override;
    real64 Decode(real64 encoded) const override;

private:
    dng_space_sRGB();
    dng_matrix fFromPCS;
};

class dng_space_GrayGamma22 final : public dng_color_space {
public:
    static const dng_space_GrayGamma22& Get();
    const dng_matrix& MatrixFromPCS() const override { return fFromPCS; }
    real64 Encode(real64 linear) const override;
    real64 Decode(real64 encoded) const override;

private:
    dng_space_GrayGamma22();
    dng_matrix fFromPCS;
};
