/*
 * Tests conversion between a colour temperature with tint and an xy chromaticity. It checks zero
 * tint against tabulated Planckian points, the D50 and D65 whites, round trips over a grid of
 * temperatures and tints, the direction and size of a tint step, and that x falls as temperature
 * rises. It also checks finite output for out-of-range input, the illuminant code table and a
 * Bradford white mapping. Distances are taken in the CIE 1960 uv plane, which toUV computes from
 * xy.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "sdk/color/colorimetry.h"
#include "sdk/color/temperature.h"

namespace {

struct UV {
    double u, v;
};
UV toUV(const dng_xy_coord& xy)
{
    // CIE 1960 uv uses u = 4x/d and v = 6y/d. For example, x = y = 1/3 gives d = 19/3, u = 4/19 ≈
    // 0.2105 and v = 6/19 ≈ 0.3158.
    const double d = -2 * xy.x + 12 * xy.y + 3;
    return {4 * xy.x / d, 6 * xy.y / d};
}
double uvDistance(const dng_xy_coord& a, const dng_xy_coord& b)
{
    const UV p = toUV(a), q = toUV(b);
    // This is a plain Euclidean distance in uv, the plane in which the tint test below measures
    // its step.
    return std::hypot(p.u - q.u, p.v - q.v);
}

// Planck's law integrated over the CIE 1931 observer is out of reach here; these are the
// published Planckian chromaticities (CIE 15) for a few temperatures.
struct Planck {
    double t, x, y;
};
const Planck kPlanckian[] = {
    {2856, 0.44757, 0.40745}, {4000, 0.38052, 0.37672}, {5000, 0.34510, 0.35162}, {6500, 0.31352, 0.32363},
};

} // namespace

TEST(Temperature, ZeroTintLiesOnThePlanckianLocus)
{
    for (const Planck& p : kPlanckian) {
        const dng_xy_coord xy = dng_temperature(p.t, 0).Get_xy_coord();
        EXPECT_NEAR(xy.x, p.x, 1e-3) << p.t;
        EXPECT_NEAR(xy.y, p.y, 1e-3) << p.t;
    }
}

TEST(Temperature, DaylightIlluminantsLieNearTheirTemperatures)
{
    // D50 and D65 sit about 0.003 uv above the Planckian locus at their temperatures.
    const dng_xy_coord d50 = dng_temperature(5000, 0).Get_xy_coord();
    // The test uses 6504 K rather than 6500 K because 6504 is the temperature the checks below
    // expect back from the D65 white.
    const dng_xy_coord d65 = dng_temperature(6504, 0).Get_xy_coord();
    EXPECT_LT(uvDistance(d50, D50_xy_coord()), 0.0036);
    EXPECT_LT(uvDistance(d65, D65_xy_coord()), 0.0036);

    const dng_temperature t50(D50_xy_coord());
    EXPECT_NEAR(t50.Temperature(), 5003, 10);
    const dng_temperature t65(D65_xy_coord());
    EXPECT_NEAR(t65.Temperature(), 6504, 15);
    // Greener than the locus: a positive tint, about 3000 x 0.0032.
    EXPECT_GT(t65.Tint(), 6);
    EXPECT_LT(t65.Tint(), 12);
}

TEST(Temperature, RoundTripIsStable)
{
    const double temps[] = {2000, 2856, 3200, 4150, 5000, 5500, 6504, 8000, 12000, 30000};
    const double tints[] = {-50, -10, 0, 7.5, 40};
    for (double t : temps)
        for (double tint : tints) {
            const dng_xy_coord xy = dng_temperature(t, tint).Get_xy_coord();
            const dng_temperature back(xy);
            // Temperature is compared relatively, so the tolerance of 1e-7 of t allows 0.003 K at
            // 30000 K. Tint is compared absolutely.
            EXPECT_NEAR(back.Temperature(), t, t * 1e-7) << t << " " << tint;
            EXPECT_NEAR(back.Tint(), tint, 1e-6) << t << " " << tint;
            const dng_xy_coord again = back.Get_xy_coord();
            EXPECT_NEAR(again.x, xy.x, 1e-10);
            EXPECT_NEAR(again.y, xy.y, 1e-10);
        }
}

TEST(Temperature, PositiveTintMovesTheWhiteTowardsGreen)
{
    // A greener white: dividing by its camera response makes the picture magenta.
    for (double t : {3000.0, 5000.0, 7000.0}) {
        const UV base = toUV(dng_temperature(t, 0).Get_xy_coord());
        const UV plus = toUV(dng_temperature(t, 20).Get_xy_coord());
        const UV minus = toUV(dng_temperature(t, -20).Get_xy_coord());
        EXPECT_GT(plus.v, base.v);
        EXPECT_LT(minus.v, base.v);
        // One tint unit is 1/3000 in uv, so a tint of 20 moves the point 20/3000 ≈ 0.00667 away
        // from the zero-tint point.
        EXPECT_NEAR(std::hypot(plus.u - base.u, plus.v - base.v), 20.0 / 3000.0, 1e-9);
    }
}

TEST(Temperature, WarmerMeansRedder)
{
    // The loop starts at x = 1, which no chromaticity exceeds, so the first temperature passes and
    // each later x must be strictly smaller.
    double lastX = 1.0;
    for (double t = 2000; t <= 20000; t += 500) {
        const dng_xy_coord xy = dng_temperature(t, 0).Get_xy_coord();
        EXPECT_LT(xy.x, lastX) << t;
        lastX = xy.x;
    }
}

TEST(Temperature, OutOfRangeValuesStayFinite)
{
    // The list covers NaN, infinity, non-positive values and extremes at both ends, all with a NaN
    // tint, and each must still give a valid xy.
    for (double t : {(double)NAN, -1.0, 0.0, 100.0, 1e9, (double)INFINITY}) {
        const dng_xy_coord xy = dng_temperature(t, NAN).Get_xy_coord();
        EXPECT_TRUE(std::isfinite(xy.x) && std::isfinite(xy.y)) << t;
        EXPECT_TRUE(xy.IsValid()) << t;
    }
    // A NaN temperature must give the same x as 5000 K at zero tint.
    EXPECT_NEAR(dng_temperature(NAN, 0).Get_xy_coord().x, dng_temperature(5000, 0).Get_xy_coord().x, 1e-15);
}

TEST(Illuminants, CodesGiveTheirWhites)
{
    EXPECT_NEAR(IlluminantToXY(21).x, 0.31271, 1e-9);
    EXPECT_NEAR(IlluminantToXY(23).y, 0.35850, 1e-9);
    // Code 17 must match the 2856 K point of kPlanckian, in x here and in temperature on the next
    // line.
    EXPECT_NEAR(IlluminantToXY(17).x, 0.44757, 1e-9);
    EXPECT_EQ(IlluminantTemperature(17), 2856);
    // Codes 0 and 255 have no white, and IlluminantToXY returns an invalid coordinate for them.
    EXPECT_FALSE(IlluminantToXY(0).IsValid());
    EXPECT_FALSE(IlluminantToXY(255).IsValid());
    // Fluorescent codes come from their temperature on the locus.
    const dng_temperature f(IlluminantToXY(14));
    // Code 14's white lies on the locus, so converting it back gives 4150 K and zero tint.
    EXPECT_NEAR(f.Temperature(), 4150, 1);
    EXPECT_NEAR(f.Tint(), 0, 1e-6);
}

TEST(Illuminants, BradfordMapsWhiteToWhite)
{
    const dng_matrix m = MapWhiteMatrix(D65_xy_coord(), D50_xy_coord());
    dng_vector w = XYtoXYZ(D65_xy_coord());
    dng_vector r(3);
    // The D65 XYZ vector is multiplied by the matrix by hand, and the result must equal D50's XYZ
    // within 1e-9.
    for (uint32 i = 0; i < 3; ++i) r[i] = m[i][0] * w[0] + m[i][1] * w[1] + m[i][2] * w[2];
    const dng_vector d50 = XYtoXYZ(D50_xy_coord());
    for (uint32 i = 0; i < 3; ++i) EXPECT_NEAR(r[i], d50[i], 1e-9);
    // The published Bradford D65 -> D50 matrix.
    EXPECT_NEAR(m[0][0], 1.0478112, 2e-4);
    EXPECT_NEAR(m[0][1], 0.0228866, 2e-4);
    EXPECT_NEAR(m[2][2], 0.7521316, 2e-4);
}
