#include "sdk/color/colorimetry.h"

#include "sdk/color/matrix_ops.h"
#include "sdk/color/temperature.h"

dng_xy_coord D50_xy_coord() { return dng_xy_coord(0.34567, 0.35850); }
dng_xy_coord D55_xy_coord() { return dng_xy_coord(0.33242, 0.34743); }
dng_xy_coord D65_xy_coord() { return dng_xy_coord(0.31271, 0.32902); }
dng_xy_coord StdA_xy_coord() { return dng_xy_coord(0.44757, 0.40745); }

dng_vector XYtoXYZ(const dng_xy_coord& xy)
{
    // Keep the point inside a sane region so Y = 1 never divides by zero.
    real64 x = Pin(1e-6, xy.x, 0.999999);
    real64 y = Pin(1e-6, xy.y, 0.999999);
    if (x + y > 0.999999) {
        const real64 s = 0.999999 / (x + y);
        x *= s;
        y *= s;
    }
    return MakeVector3(x / y, 1.0, (1.0 - x - y) / y);
}

dng_xy_coord XYZtoXY(const dng_vector& xyz)
{
    const real64 total = xyz[0] + xyz[1] + xyz[2];
    if (!(total > 0.0) || !std::isfinite(total)) return D50_xy_coord();
    return dng_xy_coord(xyz[0] / total, xyz[1] / total);
}

dng_vector PCStoXYZ() { return XYtoXYZ(D50_xy_coord()); }

real64 IlluminantTemperature(uint32 code)
{
    switch (code) {
    case 1: return 5500.0;  // daylight
    case 2: return 4150.0;  // fluorescent
    case 3: return 2850.0;  // tungsten
    case 4: return 5500.0;  // flash
    case 9: return 5500.0;  // fine weather
    case 10: return 6500.0; // cloudy
    case 11: return 7500.0; // shade
    case 12: return 6430.0; // daylight fluorescent
    case 13: return 5000.0; // day white fluorescent
    case 14: return 4150.0; // cool white fluorescent
    case 15: return 3450.0; // white fluorescent
    case 16: return 2940.0; // warm white fluorescent
    case 17: return 2856.0; // standard A
    case 18: return 4874.0; // standard B
    case 19: return 6774.0; // standard C
    case 20: return 5503.0; // D55
    case 21: return 6504.0; // D65
    case 22: return 7504.0; // D75
    case 23: return 5003.0; // D50
    case 24: return 3200.0; // ISO studio tungsten
    default: return 0.0;
    }
}

dng_xy_coord IlluminantToXY(uint32 code)
{
    switch (code) {
    case 17: return StdA_xy_coord();
    case 18: return dng_xy_coord(0.34842, 0.35161);
    case 19: return dng_xy_coord(0.31006, 0.31616);
    case 20: return D55_xy_coord();
    case 21: return D65_xy_coord();
    case 22: return dng_xy_coord(0.29902, 0.31485);
    case 23: return D50_xy_coord();
    default: break;
    }
    const real64 t = IlluminantTemperature(code);
    if (t <= 0.0) return dng_xy_coord();
    return dng_temperature(t, 0.0).Get_xy_coord();
}

dng_matrix MapWhiteMatrix(const dng_xy_coord& fromWhite, const dng_xy_coord& toWhite)
{
    const dng_matrix bradford =
        MakeMatrix3x3(0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296);
    const dng_vector a = bradford * XYtoXYZ(fromWhite);
    const dng_vector b = bradford * XYtoXYZ(toWhite);
    dng_vector ratio(3);
    for (uint32 i = 0; i < 3; ++i) {
        // Cone responses of a real white are positive; keep the scale bounded otherwise.
        ratio[i] = a[i] > 0.0 ? Pin(0.1, b[i] / a[i], 10.0) : 1.0;
    }
    return Invert(bradford) * MakeDiagonal(ratio) * bradford;
}
