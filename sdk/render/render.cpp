/*
 * Renders a negative's stage-3 image in two steps. Prepare reads everything it needs from the
 * negative into a dng_render_plan: the crop, the output size, black and white levels, per-channel
 * clip values, a camera-to-final matrix scaled by exposure, and an encoding table. RenderPrepared
 * takes ownership of that plan. If the output size differs from the crop, it first resamples the
 * crop into a float image and rescales the levels to match. A dng_render_task then converts each
 * tile on the host: normalise, clip, apply the matrix, look up the table, and scale to 8 or 16
 * bits.
 */
#include "sdk/render/render.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "sdk/color/color_spec.h"
#include "sdk/color/colorimetry.h"
#include "sdk/color/matrix_ops.h"
#include "sdk/dng/negative.h"
#include "sdk/host/host.h"
#include "sdk/render/resample.h"
#include "sdk/render/tone_curve.h"

namespace {

// The table's step is 1/16384 over [0, 1]. The table holds kLutSize + 1 entries, so lookup's read
// of i + 1 stays in range even when i is kLutSize - 1.
constexpr uint32 kLutSize = 16384;

// Per pixel: camera values (in [0, 1] of the white level) clipped at the camera white, a
// matrix to the final space's linear values, then one table for exposure, tone and encoding.
class dng_render_task : public dng_area_task {
public:
    dng_render_task(const dng_image& src, const dng_rect& srcArea, dng_image& dst)
        : dng_area_task("dng_render_task"), fSrc(src), fSrcArea(srcArea), fDst(dst)
    {
    }

    uint32 fChannels = 3;
    real64 fBlack = 0.0;   // in the source's sample units
    real64 fScale = 1.0;   // 1 / (white - black)
    // Upper clamp for each camera channel after normalisation, taken from the camera white. Only
    // the first fChannels entries are read.
    real64 fClip[4] = {1, 1, 1, 1};
    // Rows are output planes and columns are camera channels. Only the first fOutPlanes rows and
    // fChannels columns are read.
    real64 fMatrix[3][4] = {};
    uint32 fOutPlanes = 3;
    // Exactly 255 selects 8-bit output in runType. Any other value writes 16-bit samples.
    real32 fOutMax = 255.0f;
    std::vector<real32> fLut; // kLutSize + 1 entries over [0, 1]

    void Process(uint32, const dng_rect& tile, dng_abort_sniffer*) override
    {
        switch (fSrc.PixelType()) {
        case ttByte: runType<uint8>(tile); break;
        case ttShort: runType<uint16>(tile); break;
        case ttLong: runType<uint32>(tile); break;
        case ttFloat: runType<real32>(tile); break;
        default: ThrowNotYetImplemented("Unsupported pixel type for rendering");
        }
    }

private:
    // Interpolates linearly between neighbouring entries. For x = 0.50003, f ≈ 8192.49, so i =
    // 8192 and t ≈ 0.49. NaN and values of zero or less fail the first test and return fLut[0].
    real32 lookup(real64 x) const
    {
        if (!(x > 0.0)) return fLut[0];
        if (x >= 1.0) return fLut[kLutSize];
        const real64 f = x * kLutSize;
        const uint32 i = (uint32)f;
        const real32 t = (real32)(f - i);
        return fLut[i] + t * (fLut[i + 1] - fLut[i]);
    }

    // Colour previews (three camera colours to three planes) get loops of fixed length; the
    // arithmetic is the same in every instance.
    template <typename S>
    void runType(const dng_rect& tile)
    {
        const bool bytes = fOutMax == 255.0f;
        if (fChannels == 3 && fOutPlanes == 3) {
            if (bytes) run<S, uint8, 3, 3>(tile);
            else run<S, uint16, 3, 3>(tile);
        } else {
            if (bytes) run<S, uint8, 0, 0>(tile);
            else run<S, uint16, 0, 0>(tile);
        }
    }

    // kChannels and kOutPlanes 0: the task's own counts.
    template <typename S, typename D, uint32 kChannels, uint32 kOutPlanes>
    void run(const dng_rect& tile)
    {
        // A template count of 0 falls back to the task's runtime count, so the general instance
        // serves any channel and plane numbers.
        const uint32 channels = kChannels ? kChannels : fChannels;
        const uint32 outPlanes = kOutPlanes ? kOutPlanes : fOutPlanes;
        const dng_pixel_buffer& sb = fSrc.Buffer();
        dng_pixel_buffer& db = fDst.Buffer();
        const dng_rect& dbounds = fDst.Bounds();
        const int64 sCol = sb.fColStep, sPlane = sb.fPlaneStep;
        const int64 dCol = db.fColStep, dPlane = db.fPlaneStep;
        const real32 outMax = fOutMax;
        // An empty tile writes nothing.
        if (tile.IsEmpty()) return;
        for (int32 r = tile.t; r < tile.b; ++r) {
            // The destination's top-left maps to fSrcArea's top-left. With dbounds.t = 0,
            // fSrcArea.t = 100 and r = 5, row 105 is read.
            const int32 sr = fSrcArea.t + (r - dbounds.t);
            const S* src = (const S*)sb.ConstPixel(sr, fSrcArea.l + (tile.l - dbounds.l), 0);
            D* dst = (D*)db.DirtyPixel(r, tile.l, 0);
            for (int32 c = tile.l; c < tile.r; ++c, src += sCol, dst += dCol) {
                real64 cam[4];
                for (uint32 p = 0; p < channels; ++p) {
                    const real64 v = (real64)src[p * sPlane];
                    const real64 x = (v - fBlack) * fScale;
                    // NaN becomes 0. Every other value is held to [0, camera white] so that
                    // highlights clip before the matrix mixes channels.
                    cam[p] = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, fClip[p]);
                }
                for (uint32 q = 0; q < outPlanes; ++q) {
                    real64 y = 0.0;
                    for (uint32 p = 0; p < channels; ++p) y += fMatrix[q][p] * cam[p];
                    // Adding 0.5 makes the truncating cast round to nearest, and the min caps the
                    // result at the type's maximum.
                    const real32 e = lookup(y) * outMax + 0.5f;
                    dst[q * dPlane] = (D)std::min(e, sizeof(D) == 1 ? 255.0f : 65535.0f);
                }
            }
        }
    }

    const dng_image& fSrc;
    dng_rect fSrcArea;
    dng_image& fDst;
};

} // namespace

// What Render reads from the negative, taken before the heavy work.
struct dng_render_plan {
    // Not owned. It must stay unchanged until RenderPrepared returns.
    const dng_image* stage3 = nullptr;
    dng_rect crop;
    uint32 channels = 0;
    uint32 outH = 0, outW = 0, outPlanes = 0;
    real64 typeMax = 1.0, black = 0.0, white = 1.0;
    real64 clip[4] = {1, 1, 1, 1};
    real64 matrix[3][4] = {};
    std::vector<real32> lut;
};

// The final space defaults to sRGB until SetFinalSpace is called.
dng_render::dng_render(dng_host& host, const dng_negative& negative)
    : fHost(host), fNegative(negative), fFinalSpace(&dng_space_sRGB::Get())
{
}

dng_render::~dng_render() = default;

dng_image* dng_render::Render()
{
    Prepare();
    return RenderPrepared();
}

void dng_render::Prepare()
{
    const dng_image* stage3 = fNegative.Stage3Image();
    if (!stage3) ThrowProgramError("Negative has no stage 3 image to render");
    // The default crop is clipped to the image. If that leaves nothing, the whole image is used,
    // and an empty image throws.
    dng_rect crop = fNegative.DefaultCropArea() & stage3->Bounds();
    if (crop.IsEmpty()) crop = stage3->Bounds();
    if (crop.IsEmpty()) ThrowProgramError("Nothing to render");
    if (fFinalPixelType != ttByte && fFinalPixelType != ttShort)
        ThrowNotYetImplemented("Unsupported final pixel type for rendering");

    // Colour: one plane is grey whatever the profile says.
    const uint32 srcPlanes = stage3->Planes();
    std::unique_ptr<dng_color_spec> colorModel;
    dng_matrix cameraToPCS;
    dng_vector cameraWhite;
    // One plane maps straight to the PCS with a unit camera white, without building a colour spec.
    if (srcPlanes == 1) {
        cameraToPCS = dng_matrix(3, 1);
        const dng_vector pcs = PCStoXYZ();
        for (uint32 i = 0; i < 3; ++i) cameraToPCS[i][0] = pcs[i];
        cameraWhite = dng_vector(1);
        cameraWhite[0] = 1.0;
    } else {
        colorModel.reset(fNegative.MakeColorSpec(dng_string(), dng_fingerprint()));
        // A colour spec with more channels than the image has planes would make the task read past
        // the last plane, so it throws.
        if (colorModel->Channels() > srcPlanes) ThrowProgramError("Stage 3 image has fewer planes than the camera has colours");
        dng_xy_coord white = fWhiteXY;
        // The camera neutral is used only when its count matches the spec's channels. Otherwise
        // the fallbacks are tried in the order shown.
        if (!white.IsValid() && fNegative.CameraNeutral().Count() == colorModel->Channels())
            white = colorModel->NeutralToXY(fNegative.CameraNeutral());
        if (!white.IsValid()) white = fNegative.fCameraWhiteXY;
        if (!white.IsValid()) white = IlluminantToXY(fNegative.fProfile.fCalibrationIlluminant1);
        if (!white.IsValid()) white = D50_xy_coord();
        colorModel->SetWhiteXY(white);
        cameraToPCS = colorModel->CameraToPCS();
        cameraWhite = colorModel->CameraWhite();
    }
    auto plan = std::make_unique<dng_render_plan>();
    plan->stage3 = stage3;
    plan->crop = crop;
    // Channels are the columns of cameraToPCS. Output planes are the rows of the product with the
    // final space's matrix.
    const uint32 channels = cameraToPCS.Cols();
    plan->channels = channels;
    const dng_matrix toFinal = fFinalSpace->MatrixFromPCS() * cameraToPCS;
    const uint32 outPlanes = toFinal.Rows();
    plan->outPlanes = outPlanes;

    // Size: the crop, shrunk so that its longer side fits the maximum.
    uint32 outH = crop.H(), outW = crop.W();
    // A 4000 x 3000 crop with a maximum of 1024 gives s = 0.256, so the output is 1024 x 768. A
    // maximum of 0 or a smaller crop keeps the crop's size.
    const uint32 longSide = std::max(outH, outW);
    if (fMaximumSize && longSide > fMaximumSize) {
        const real64 s = (real64)fMaximumSize / longSide;
        outH = std::max<uint32>(1, (uint32)std::lround(outH * s));
        outW = std::max<uint32>(1, (uint32)std::lround(outW * s));
    }
    plan->outH = outH;
    plan->outW = outW;

    // Levels in the units of whatever image the task reads.
    const bool floatStage3 = stage3->PixelType() == ttFloat;
    // Float stage-3 images are taken as spanning 0..1 with black at 0.
    const real64 typeMax = floatStage3 ? 1.0 : (real64)MaxValueForPixelType(stage3->PixelType());
    real64 black = floatStage3 ? 0.0 : (real64)fNegative.Stage3BlackLevel();
    real64 white = floatStage3 ? 1.0 : (real64)fNegative.WhiteLevel(0);
    // A white level outside (black, type maximum] falls back to the type maximum. A black level
    // that then reaches white is reset to 0, so white - black stays positive.
    if (!floatStage3 && !(white > black && white <= typeMax)) white = typeMax;
    if (black >= white) black = 0.0;
    plan->typeMax = typeMax;
    plan->black = black;
    plan->white = white;

    for (uint32 p = 0; p < channels; ++p) plan->clip[p] = cameraWhite[p];
    // 2 raised to the summed stops. A total of +1 doubles every matrix entry, and folding it into
    // the matrix leaves the task no separate multiply.
    const real64 exposure = std::exp2(fNegative.BaselineExposure() +
                                      fNegative.fProfile.fBaselineExposureOffset.As_real64() + fExposure);
    for (uint32 q = 0; q < outPlanes; ++q)
        for (uint32 p = 0; p < channels; ++p) plan->matrix[q][p] = toFinal[q][p] * exposure;

    std::unique_ptr<dng_tone_curve> curve;
    if (fApplyToneCurve) {
        const std::vector<real32>& pc = fNegative.fProfile.fToneCurve;
        curve = std::make_unique<dng_tone_curve>(dng_tone_curve::IsValidCurve(pc) ? dng_tone_curve(pc)
                                                                                   : dng_tone_curve::Default());
    }
    // Entry i holds Encode(curve(i / 16384)). An invalid profile curve is replaced by the default
    // curve, and with tone off the linear value is encoded directly.
    plan->lut.resize(kLutSize + 1);
    for (uint32 i = 0; i <= kLutSize; ++i) {
        const real64 x = (real64)i / kLutSize;
        plan->lut[i] = (real32)fFinalSpace->Encode(curve ? curve->Evaluate(x) : x);
    }
    fPlan = std::move(plan);
}

dng_image* dng_render::RenderPrepared()
{
    if (!fPlan) ThrowProgramError("Render not prepared");
    // Moving the plan out leaves fPlan empty, so a second call throws until Prepare runs again.
    std::unique_ptr<dng_render_plan> plan = std::move(fPlan);
    const dng_image* stage3 = plan->stage3;
    const dng_rect crop = plan->crop;
    const uint32 outH = plan->outH, outW = plan->outW, outPlanes = plan->outPlanes, channels = plan->channels;
    const real64 typeMax = plan->typeMax;
    real64 black = plan->black;
    real64 white = plan->white;

    AutoPtr<dng_image> resampled;
    const dng_image* source = stage3;
    dng_rect sourceArea = crop;
    // The resampler writes float samples divided by the source type's range. Black and white are
    // divided by typeMax to stay in the same units: for example, black 1024 in 16 bits becomes
    // about 0.0156.
    if (outH != crop.H() || outW != crop.W()) {
        resampled.Reset(fHost.Make_dng_image(dng_rect(outH, outW), channels, ttFloat));
        ResampleImageArea(fHost, *stage3, crop, *resampled);
        source = resampled.Get();
        sourceArea = resampled->Bounds();
        black /= typeMax;
        white /= typeMax;
    }

    // The result's bounds start at (0, 0), and it has the final pixel type.
    AutoPtr<dng_image> result(fHost.Make_dng_image(dng_rect(outH, outW), outPlanes, fFinalPixelType));
    dng_render_task task(*source, sourceArea, *result);
    task.fChannels = channels;
    task.fBlack = black;
    // Positive, because Prepare keeps white above black.
    task.fScale = 1.0 / (white - black);
    for (uint32 p = 0; p < channels; ++p) task.fClip[p] = plan->clip[p];
    for (uint32 q = 0; q < outPlanes; ++q)
        for (uint32 p = 0; p < channels; ++p) task.fMatrix[q][p] = plan->matrix[q][p];
    task.fOutPlanes = outPlanes;
    task.fOutMax = fFinalPixelType == ttByte ? 255.0f : 65535.0f;
    task.fLut = std::move(plan->lut);
    // Runs Process over the result's bounds in tiles that the host may split across threads.
    fHost.PerformAreaTask(task, result->Bounds());
    // Ownership passes to the caller.
    return result.Release();
}
