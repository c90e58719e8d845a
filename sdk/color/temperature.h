#pragma once
// Correlated colour temperature and tint of a white point, and back, by Robertson's method over
// the published isotemperature lines. Tint follows raw developers: positive values describe a
// greener white, which renders the picture more magenta; one unit is 1/3000 of a CIE 1960 uv
// unit across the Planckian locus.
#include "sdk/core/matrix.h"

class dng_temperature {
public:
    dng_temperature() = default;
    dng_temperature(real64 temperature, real64 tint) : fTemperature(temperature), fTint(tint) {}
    explicit dng_temperature(const dng_xy_coord& xy) { Set_xy_coord(xy); }

    real64 Temperature() const { return fTemperature; }
    real64 Tint() const { return fTint; }
    void SetTemperature(real64 t) { fTemperature = t; }
    void SetTint(real64 t) { fTint = t; }

    // Temperatures are limited to the table (about 1667 K up to infinity). A temperature that
    // is not a number counts as 5000 K and a tint that is not finite as 0.
    dng_xy_coord Get_xy_coord() const;
    void Set_xy_coord(const dng_xy_coord& xy);

private:
    real64 fTemperature = 5000.0;
    real64 fTint = 0.0;
};
