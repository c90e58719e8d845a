/*
 * Builds a camera colour model from a profile and a negative, and derives the camera white and
 * camera-to-PCS matrices for a white point once SetWhiteXY is called. The constructor validates
 * and keeps one or two calibration sets (colour matrix, camera calibration and forward matrix,
 * each with an illuminant temperature) plus the analog balance. FindXYZtoCamera blends the two
 * sets by inverse temperature through BlendWeight. NeutralToXY works the other way, iterating
 * FindXYZtoCamera until a white point reproduces a given neutral. CameraWhite, CameraToPCS and
 * PCStoCamera are filled in only by SetWhiteXY.
 */
#include "sdk/color/color_spec.h"

#include <cmath>

#include "sdk/color/colorimetry.h"
#include "sdk/color/matrix_ops.h"
#include "sdk/color/temperature.h"
#include "sdk/dng/negative.h"

namespace {

// Optional matrices with the wrong shape or non-finite entries are dropped rather than rejected.
bool fits(const dng_matrix& m, uint32 rows, uint32 cols)
{
    return m.Rows() == rows && m.Cols() == cols && IsFinite(m);
}

// Linear sRGB (D65) to XYZ.
dng_matrix sRGBtoXYZ()
{
    return MakeMatrix3x3(0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522, 0.0721750, 0.0193339, 0.1191920,
                         0.9503041);
}

dng_matrix blend(const dng_matrix& a, const dng_matrix& b, real64 g)
{
    if (a.IsEmpty()) return b;
    if (b.IsEmpty() || g >= 1.0) return a;
    if (g <= 0.0) return b;
    return g * a + (1.0 - g) * b;
}

} // namespace

dng_color_spec::dng_color_spec(const dng_negative& negative, const dng_camera_profile_data& profile)
{
    const dng_matrix& cm1 = profile.fColorMatrix1;
    // The monochrome case returns early with every matrix empty, and SetWhiteXY handles fChannels
    // 1 without them.
    if (negative.ColorChannels() == 1 && (cm1.IsEmpty() || cm1.Rows() == 1)) {
        fChannels = 1;
        return;
    }
    if (cm1.NotEmpty() && (cm1.Rows() == 3 || cm1.Rows() == 4) && cm1.Cols() == 3 && IsFinite(cm1)) {
        // The row count (3 or 4) becomes the channel count that every other matrix is checked
        // against: calibrations n x n, forward matrices 3 x n.
        fChannels = cm1.Rows();
        fColorMatrix1 = cm1;
        fTemperature1 = IlluminantTemperature(profile.fCalibrationIlluminant1);
        const uint32 n = fChannels;
        if (fits(profile.fColorMatrix2, n, 3)) {
            fColorMatrix2 = profile.fColorMatrix2;
            fTemperature2 = IlluminantTemperature(profile.fCalibrationIlluminant2);
        }
        if (fits(profile.fCameraCalibration1, n, n)) fCameraCalibration1 = profile.fCameraCalibration1;
        if (fits(profile.fCameraCalibration2, n, n)) fCameraCalibration2 = profile.fCameraCalibration2;
        if (fits(profile.fForwardMatrix1, 3, n)) fForwardMatrix1 = profile.fForwardMatrix1;
        if (fits(profile.fForwardMatrix2, 3, n)) fForwardMatrix2 = profile.fForwardMatrix2;
        // Two calibrations are blended only when both illuminants are known and differ;
        // otherwise the first set alone applies.
        if (fColorMatrix2.NotEmpty() && (fTemperature1 <= 0.0 || fTemperature2 <= 0.0 || fTemperature1 == fTemperature2)) {
            fColorMatrix2.Clear();
            fCameraCalibration2.Clear();
            fForwardMatrix2.Clear();
        }
    } else {
        fChannels = 3;
        // With no usable ColorMatrix1, the inverse of sRGB-to-XYZ is used, so the camera channels
        // are taken as linear sRGB.
        fColorMatrix1 = Invert(sRGBtoXYZ());
        fTemperature1 = IlluminantTemperature(21);
    }
    if (fCameraCalibration1.IsEmpty()) fCameraCalibration1 = dng_matrix::Identity(fChannels);
    if (fColorMatrix2.NotEmpty() && fCameraCalibration2.IsEmpty()) fCameraCalibration2 = dng_matrix::Identity(fChannels);
    // Forward matrices serve only when every calibration that is used has one.
    if (fForwardMatrix1.IsEmpty() || (fColorMatrix2.NotEmpty() && fForwardMatrix2.IsEmpty())) {
        fForwardMatrix1.Clear();
        fForwardMatrix2.Clear();
    }
    dng_vector ab(fChannels);
    for (uint32 i = 0; i < fChannels; ++i) ab[i] = 1.0;
    // The analog balance is used only when its count matches and every entry is finite and
    // positive; otherwise all ones apply.
    if (negative.fAnalogBalance.Count() == fChannels && IsFinite(negative.fAnalogBalance)) {
        bool positive = true;
        for (uint32 i = 0; i < fChannels; ++i) positive = positive && negative.fAnalogBalance[i] > 0.0;
        if (positive) ab = negative.fAnalogBalance;
    }
    fAnalogBalance = MakeDiagonal(ab);
}

real64 dng_color_spec::BlendWeight(const dng_xy_coord& white) const
{
    if (fColorMatrix2.IsEmpty()) return 1.0;
    const real64 t = dng_temperature(white).Temperature();
    const real64 inv1 = 1.0 / fTemperature1, inv2 = 1.0 / fTemperature2;
    // Interpolates in inverse temperature and pins the result to [0, 1]. Example: with
    // temperatures 2500 and 5000 and a white at 4000, (0.00025 - 0.0002) / (0.0004 - 0.0002) =
    // 0.25 is the weight of set 1.
    return Pin(0.0, (1.0 / t - inv2) / (inv1 - inv2), 1.0);
}

dng_matrix dng_color_spec::FindXYZtoCamera(const dng_xy_coord& white, dng_matrix* forwardMatrix) const
{
    const real64 g = BlendWeight(white);
    const dng_matrix cm = blend(fColorMatrix1, fColorMatrix2, g);
    const dng_matrix cc = blend(fCameraCalibration1, fCameraCalibration2, g);
    if (forwardMatrix) *forwardMatrix = blend(fForwardMatrix1, fForwardMatrix2, g);
    // The camera calibration is applied after the colour matrix, and the analog balance is applied
    // last.
    return fAnalogBalance * cc * cm;
}

dng_xy_coord dng_color_spec::NeutralToXY(const dng_vector& neutral) const
{
    // Monochrome specs and neutrals of the wrong size or with non-finite entries give D50.
    if (fChannels == 1 || neutral.Count() != fChannels || !IsFinite(neutral)) return D50_xy_coord();
    dng_xy_coord last = D50_xy_coord();
    for (int pass = 0; pass < 30; ++pass) {
        // Each pass uses the matrix blended for the previous guess. Iteration stops when x and y
        // move less than 1e-7 in total; after 30 passes, the last guess is returned.
        const dng_matrix toXYZ = Invert(FindXYZtoCamera(last));
        dng_xy_coord next = XYZtoXY(toXYZ * neutral);
        if (std::fabs(next.x - last.x) + std::fabs(next.y - last.y) < 1e-7) return next;
        // Past the first passes, settle oscillation between two blends by halving the step.
        if (pass > 10) next = dng_xy_coord(0.5 * (last.x + next.x), 0.5 * (last.y + next.y));
        last = next;
    }
    return last;
}

void dng_color_spec::SetWhiteXY(const dng_xy_coord& white)
{
    // An invalid or non-finite white falls back to D50.
    fWhiteXY = white.IsValid() && std::isfinite(white.x) && std::isfinite(white.y) ? white : D50_xy_coord();
    if (fChannels == 1) {
        fCameraWhite = dng_vector(1);
        fCameraWhite[0] = 1.0;
        // For one channel, the 3 x 1 matrix is the PCStoXYZ column, so a value of 1 maps to that
        // white.
        fCameraToPCS = dng_matrix(3, 1);
        const dng_vector pcs = PCStoXYZ();
        for (uint32 i = 0; i < 3; ++i) fCameraToPCS[i][0] = pcs[i];
        fPCStoCamera = Invert(fCameraToPCS);
        return;
    }
    dng_matrix forward;
    const dng_matrix xyzToCamera = FindXYZtoCamera(fWhiteXY, &forward);
    const dng_vector raw = xyzToCamera * XYtoXYZ(fWhiteXY);
    const real64 peak = raw.MaxEntry();
    if (!(peak > 0.0) || !std::isfinite(peak)) ThrowMatrixMath("Camera white is not positive");
    // Scaled so the largest entry is 1. Example: raw 0.4 0.8 0.6 becomes 0.5 1 0.75.
    fCameraWhite = (1.0 / peak) * raw;
    // A channel that sees nothing of the white would divide by zero below.
    for (uint32 i = 0; i < fChannels; ++i) fCameraWhite[i] = Pin(0.001, fCameraWhite[i], 1.0);

    if (forward.NotEmpty()) {
        const real64 g = BlendWeight(fWhiteXY);
        const dng_matrix invABCC = Invert(fAnalogBalance * blend(fCameraCalibration1, fCameraCalibration2, g));
        dng_vector reference = invABCC * fCameraWhite;
        // Undoes the analog balance and calibration on the camera white and takes reciprocals,
        // floored at 1e-6. The diagonal therefore turns the white into all ones before the forward
        // matrix is applied.
        for (uint32 i = 0; i < fChannels; ++i) reference[i] = 1.0 / std::fmax(reference[i], 1e-6);
        fCameraToPCS = forward * MakeDiagonal(reference) * invABCC;
    } else {
        // Multiplying by peak undoes the normalisation, so CameraWhite maps back to
        // XYtoXYZ(fWhiteXY) before that white is mapped to D50.
        const dng_matrix cameraToXYZ = peak * Invert(xyzToCamera);
        fCameraToPCS = MapWhiteMatrix(fWhiteXY, D50_xy_coord()) * cameraToXYZ;
    }
    fPCStoCamera = Invert(fCameraToPCS);
}
