#pragma once
// The colour model of a camera profile: camera neutral for a white point, white point
// of a neutral, and the matrix from camera values to the profile connection space (XYZ, D50).
#include "sdk/core/matrix.h"

class dng_negative;
struct dng_camera_profile_data;

class dng_color_spec {
public:
    // Uses the profile's matrices and the negative's AnalogBalance. A profile without a
    // ColorMatrix1 describes a camera whose three channels are linear sRGB calibrated for D65;
    // a negative with one colour channel is monochrome.
    dng_color_spec(const dng_negative& negative, const dng_camera_profile_data& profile);

    uint32 Channels() const { return fChannels; }

    void SetWhiteXY(const dng_xy_coord& white);
    const dng_xy_coord& WhiteXY() const { return fWhiteXY; }
    // The camera's response to the white point, largest entry 1.
    const dng_vector& CameraWhite() const { return fCameraWhite; }
    // Camera values to XYZ (D50); the camera white maps to the D50 white with Y = 1.
    const dng_matrix& CameraToPCS() const { return fCameraToPCS; }
    const dng_matrix& PCStoCamera() const { return fPCStoCamera; }

    // The white point whose camera response is the neutral (found by iteration from D50).
    dng_xy_coord NeutralToXY(const dng_vector& neutral) const;

    // XYZ to camera for a white point: AnalogBalance * CameraCalibration * ColorMatrix, with the
    // two calibrations blended by the white point's temperature.
    dng_matrix FindXYZtoCamera(const dng_xy_coord& white, dng_matrix* forwardMatrix = nullptr) const;

private:
    // Weight of the first calibration for a white point.
    real64 BlendWeight(const dng_xy_coord& white) const;

    uint32 fChannels = 3;
    real64 fTemperature1 = 0.0, fTemperature2 = 0.0;
    dng_matrix fColorMatrix1, fColorMatrix2;
    dng_matrix fForwardMatrix1, fForwardMatrix2;
    dng_matrix fReductionMatrix1, fReductionMatrix2;
    dng_matrix fCameraCalibration1, fCameraCalibration2;
    dng_matrix fAnalogBalance;

    dng_xy_coord fWhiteXY;
    dng_vector fCameraWhite;
    dng_matrix fCameraToPCS, fPCStoCamera;
};
