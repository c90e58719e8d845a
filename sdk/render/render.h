#pragma once
// Develops a negative's stage-3 image inside its default crop into an 8-bit (or 16-bit) image
// in a final colour space: black and white levels, resampling to a maximum size, white
// balance and camera matrices, exposure, tone curve and the space's transfer curve.
#include <memory>

#include "sdk/color/color_space.h"
#include "sdk/core/matrix.h"
#include "sdk/image/image.h"

class dng_host;
class dng_negative;
struct dng_render_plan;

class dng_render {
public:
    dng_render(dng_host& host, const dng_negative& negative);
    ~dng_render();

    // White point; by default the one of the camera neutral (AsShotNeutral), else
    // AsShotWhiteXY, else the profile's first calibration illuminant, else D50.
    void SetWhiteXY(const dng_xy_coord& white) { fWhiteXY = white; }
    const dng_xy_coord& WhiteXY() const { return fWhiteXY; }
    // Stops added to BaselineExposure and the profile's BaselineExposureOffset.
    void SetExposure(real64 ev) { fExposure = ev; }
    // Off: the linear values go straight to the space's transfer curve.
    void SetApplyToneCurve(bool on) { fApplyToneCurve = on; }
    void SetFinalSpace(const dng_color_space& space) { fFinalSpace = &space; }
    const dng_color_space& FinalSpace() const { return *fFinalSpace; }
    // ttByte or ttShort.
    void SetFinalPixelType(uint32 type) { fFinalPixelType = type; }
    uint32 FinalPixelType() const { return fFinalPixelType; }
    // Longest side of the result; 0 keeps the crop's size. The result is never enlarged.
    void SetMaximumSize(uint32 size) { fMaximumSize = size; }
    uint32 MaximumSize() const { return fMaximumSize; }

    // A new image the caller owns, with bounds at (0, 0).
    dng_image* Render();
    // Render in two steps: Prepare reads all it needs from the negative, which may change
    // afterwards (on another thread too); the stage-3 image it found must stay as it is until
    // RenderPrepared returns.
    void Prepare();
    dng_image* RenderPrepared();

private:
    dng_host& fHost;
    const dng_negative& fNegative;
    dng_xy_coord fWhiteXY;
    real64 fExposure = 0.0;
    bool fApplyToneCurve = true;
    const dng_color_space* fFinalSpace;
    uint32 fFinalPixelType = ttByte;
    uint32 fMaximumSize = 0;
    std::unique_ptr<dng_render_plan> fPlan;
};
