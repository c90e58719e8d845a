/*
 * Tests dng_color_spec, the model that maps camera values to the profile connection space. Each
 * test fills a dng_negative's profile with matrices, illuminant codes, balance or calibration,
 * builds the spec, and sets a white point by xy. It then checks the camera white, NeutralToXY,
 * CameraToPCS, PCStoCamera or FindXYZtoCamera against identities. One identity is that the camera
 * white maps to the D50 PCS white. Another is that with two calibrations the matrices blend by
 * inverse temperature. Tests also cover a missing matrix, one channel, and four channels.
 */
#include <gtest/gtest.h>

#include <memory>

#include "sdk/color/color_spec.h"
#include "sdk/color/colorimetry.h"
#include "sdk/color/matrix_ops.h"
#include "sdk/color/temperature.h"
#include "sdk/dng/negative.h"

namespace {

// ColorMatrix1 of a real camera (an EOS 550D), and a second, made-up calibration for StdA.
dng_matrix cameraMatrix()
{
    return MakeMatrix3x3(0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039);
}
dng_matrix tungstenMatrix()
{
    return MakeMatrix3x3(0.7700, -0.2100, -0.0500, -0.3500, 1.1200, 0.2600, -0.0500, 0.2000, 0.4800);
}

void expectVectorNear(const dng_vector& a, const dng_vector& b, double tol)
{
    // The sizes are asserted first so the loop never indexes past the shorter vector.
    ASSERT_EQ(a.Count(), b.Count());
    for (uint32 i = 0; i < a.Count(); ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

void expectMatrixNear(const dng_matrix& a, const dng_matrix& b, double tol)
{
    // The comparison covers only the top-left 3 x 3 entries.
    for (uint32 i = 0; i < 3; ++i)
        for (uint32 j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << i << "," << j;
}

} // namespace

TEST(ColorSpec, CameraWhiteAndNeutralRoundTrip)
{
    dng_negative neg;
    neg.fProfile.fColorMatrix1 = cameraMatrix();
    // Code 21 is D65, 6504 K, as the two-illuminant test below also notes.
    neg.fProfile.fCalibrationIlluminant1 = 21;
    std::unique_ptr<dng_color_spec> colorModel(neg.MakeColorSpec(dng_string(), dng_fingerprint()));
    for (const dng_xy_coord& xy : {D50_xy_coord(), D65_xy_coord(), StdA_xy_coord(), dng_temperature(4000, 15).Get_xy_coord()}) {
        colorModel->SetWhiteXY(xy);
        const dng_vector white = colorModel->CameraWhite();
        // The camera white is scaled so its largest entry is exactly 1.
        EXPECT_DOUBLE_EQ(white.MaxEntry(), 1.0);
        const dng_xy_coord back = colorModel->NeutralToXY(white);
        EXPECT_NEAR(back.x, xy.x, 1e-6);
        EXPECT_NEAR(back.y, xy.y, 1e-6);
        // The neutral's scale does not matter.
        const dng_xy_coord scaled = colorModel->NeutralToXY(2.477 * white);
        EXPECT_NEAR(scaled.x, xy.x, 1e-6);
        // Camera white maps onto the D50 white with Y = 1.
        expectVectorNear(colorModel->CameraToPCS() * white, PCStoXYZ(), 1e-9);
        expectVectorNear(colorModel->PCStoCamera() * PCStoXYZ(), white, 1e-9);
    }
}

TEST(ColorSpec, WarmWhiteGivesBlueStarvedNeutral)
{
    dng_negative neg;
    neg.fProfile.fColorMatrix1 = cameraMatrix();
    // With no calibration illuminant set, this uses fColorMatrix1 alone.
    dng_color_spec colorModel(neg, neg.fProfile);
    colorModel.SetWhiteXY(dng_temperature(3000, 0).Get_xy_coord());
    const dng_vector warm = colorModel.CameraWhite();
    colorModel.SetWhiteXY(dng_temperature(7000, 0).Get_xy_coord());
    const dng_vector cool = colorModel.CameraWhite();
    // The warmer white must give a larger red-to-blue ratio than the cooler one.
    EXPECT_GT(warm[0] / warm[2], cool[0] / cool[2]);
    EXPECT_EQ(warm[1], 1.0); // green is the strongest channel of this camera
}

TEST(ColorSpec, TwoIlluminantsBlendByInverseTemperature)
{
    dng_negative neg;
    neg.fProfile.fColorMatrix1 = tungstenMatrix();
    neg.fProfile.fCalibrationIlluminant1 = 17; // 2856 K
    neg.fProfile.fColorMatrix2 = cameraMatrix();
    neg.fProfile.fCalibrationIlluminant2 = 21; // 6504 K
    dng_color_spec colorModel(neg, neg.fProfile);
    // The standard whites' own temperatures differ from the codes' by a kelvin or so.
    expectMatrixNear(colorModel.FindXYZtoCamera(StdA_xy_coord()), tungstenMatrix(), 1e-4);
    expectMatrixNear(colorModel.FindXYZtoCamera(D65_xy_coord()), cameraMatrix(), 1e-4);
    // Beyond either end the nearer matrix applies unchanged.
    EXPECT_EQ(colorModel.FindXYZtoCamera(dng_temperature(2000, 0).Get_xy_coord()), tungstenMatrix());
    EXPECT_EQ(colorModel.FindXYZtoCamera(dng_temperature(10000, 0).Get_xy_coord()), cameraMatrix());
    // At 4000 K: g = (1/4000 - 1/6504) / (1/2856 - 1/6504).
    const dng_xy_coord mid = dng_temperature(4000, 0).Get_xy_coord();
    const double t = dng_temperature(mid).Temperature();
    // For t near 4000 K, g is about (0.000250 - 0.000154) / (0.000350 - 0.000154), or 0.49.
    // m[0][0] is then about 0.49 * 0.77 + 0.51 * 0.6461, or 0.707. t is recomputed from the xy
    // value, so it is not exactly 4000.
    const double g = (1 / t - 1 / 6504.0) / (1 / 2856.0 - 1 / 6504.0);
    const dng_matrix m = colorModel.FindXYZtoCamera(mid);
    EXPECT_NEAR(m[0][0], g * 0.77 + (1 - g) * 0.6461, 1e-12);
    EXPECT_NEAR(m[2][2], g * 0.48 + (1 - g) * 0.6039, 1e-12);
}

TEST(ColorSpec, UnknownSecondIlluminantUsesTheFirstMatrix)
{
    dng_negative neg;
    neg.fProfile.fColorMatrix1 = cameraMatrix();
    neg.fProfile.fColorMatrix2 = tungstenMatrix();
    dng_color_spec colorModel(neg, neg.fProfile);
    // No illuminant codes are set, so the second matrix has no effect.
    EXPECT_EQ(colorModel.FindXYZtoCamera(StdA_xy_coord()), cameraMatrix());
}

TEST(ColorSpec, AnalogBalanceAndCalibrationEnterTheCameraWhite)
{
    dng_negative neg;
    neg.fProfile.fColorMatrix1 = cameraMatrix();
    dng_color_spec plain(neg, neg.fProfile);
    plain.SetWhiteXY(D55_xy_coord());
    neg.fAnalogBalance = MakeVector3(0.5, 1.0, 1.0);
    // Analog balance and camera calibration scale the camera white channel by channel: red by 0.5
    // and blue by 0.8. Green stays 1.0 as the largest entry.
    neg.fProfile.fCameraCalibration1 = MakeDiagonal(MakeVector3(1.0, 1.0, 0.8));
    dng_color_spec balanced(neg, neg.fProfile);
    balanced.SetWhiteXY(D55_xy_coord());
    EXPECT_NEAR(balanced.CameraWhite()[0], 0.5 * plain.CameraWhite()[0], 1e-12);
    EXPECT_NEAR(balanced.CameraWhite()[2], 0.8 * plain.CameraWhite()[2], 1e-12);
    EXPECT_NEAR(balanced.CameraWhite()[1], 1.0, 1e-12);
    expectVectorNear(balanced.CameraToPCS() * balanced.CameraWhite(), PCStoXYZ(), 1e-9);
}

TEST(ColorSpec, ForwardMatrixMapsTheWhiteToD50)
{
    dng_negative neg;
    neg.fProfile.fColorMatrix1 = cameraMatrix();
    neg.fProfile.fCalibrationIlluminant1 = 21;
    // A forward matrix whose rows sum to the D50 white.
    const dng_vector d50 = PCStoXYZ();
    dng_matrix fm = MakeMatrix3x3(0.6, 0.3, 0.1, 0.25, 0.7, 0.05, 0.05, 0.1, 0.85);
    for (uint32 r = 0; r < 3; ++r) {
        const double s = fm[r][0] + fm[r][1] + fm[r][2];
        // Each row is rescaled so that it sums to the matching D50 component. Row 0, for example,
        // sums to 1.0 before scaling and to d50[0] after.
        for (uint32 c = 0; c < 3; ++c) fm[r][c] *= d50[r] / s;
    }
    neg.fProfile.fForwardMatrix1 = fm;
    dng_color_spec colorModel(neg, neg.fProfile);
    colorModel.SetWhiteXY(dng_temperature(3500, 5).Get_xy_coord());
    const dng_vector w = colorModel.CameraWhite();
    expectVectorNear(colorModel.CameraToPCS() * w, d50, 1e-9);
    // Camera to PCS is FM * diag(1 / neutral).
    EXPECT_NEAR(colorModel.CameraToPCS()[0][2], fm[0][2] / w[2], 1e-9);
}

TEST(ColorSpec, ProfileWithoutMatrixIsLinearSRGB)
{
    dng_negative neg;
    dng_color_spec colorModel(neg, neg.fProfile);
    EXPECT_EQ(colorModel.Channels(), 3u);
    colorModel.SetWhiteXY(D65_xy_coord());
    // With no color matrix, a D65 white gives a camera white close to (1, 1, 1). Equal channels
    // map back to D65 xy within 1e-4.
    expectVectorNear(colorModel.CameraWhite(), MakeVector3(1, 1, 1), 5e-4);
    const dng_xy_coord xy = colorModel.NeutralToXY(MakeVector3(1, 1, 1));
    EXPECT_NEAR(xy.x, 0.31271, 1e-4);
    EXPECT_NEAR(xy.y, 0.32902, 1e-4);
}

TEST(ColorSpec, MonochromeNegative)
{
    dng_negative neg;
    neg.SetColorChannels(1);
    dng_color_spec colorModel(neg, neg.fProfile);
    EXPECT_EQ(colorModel.Channels(), 1u);
    colorModel.SetWhiteXY(D65_xy_coord());
    EXPECT_EQ(colorModel.CameraWhite().Count(), 1u);
    expectVectorNear(colorModel.CameraToPCS() * colorModel.CameraWhite(), PCStoXYZ(), 1e-12);
}

TEST(ColorSpec, FourColourCameraUsesPseudoInverse)
{
    dng_negative neg;
    // A 4 x 3 color matrix makes CameraToPCS 3 x 4. The camera white must still map onto the PCS
    // white and back to D55.
    dng_matrix cm(4, 3);
    const double v[4][3] = {{0.6, -0.1, -0.1}, {-0.3, 1.1, 0.25}, {-0.04, 0.15, 0.6}, {0.3, 0.5, -0.05}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) cm[i][j] = v[i][j];
    neg.fProfile.fColorMatrix1 = cm;
    dng_color_spec colorModel(neg, neg.fProfile);
    EXPECT_EQ(colorModel.Channels(), 4u);
    colorModel.SetWhiteXY(D55_xy_coord());
    EXPECT_EQ(colorModel.CameraToPCS().Cols(), 4u);
    expectVectorNear(colorModel.CameraToPCS() * colorModel.CameraWhite(), PCStoXYZ(), 1e-9);
    const dng_xy_coord back = colorModel.NeutralToXY(colorModel.CameraWhite());
    EXPECT_NEAR(back.x, D55_xy_coord().x, 1e-6);
}
