/*
 * Works out a white-balance neutral for a negative and scales the three interleaved samples of
 * every pixel by per-channel factors. getWhiteBalance takes the neutral from the context's
 * temperature and tint, else from the negative's camera neutral, else from a fixed fallback, and
 * prints which source it used. applyWhiteBalance and revertWhiteBalance both read the neutral that
 * wbNeutralOf gives for the context and pass it to scaleRGB, as reciprocals or as is, so a revert
 * undoes an apply.
 */
#include "imageops/color_wb.h"

#include <cstdio>
#include <memory>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "sdk/color/color_spec.h"
#include "sdk/color/temperature.h"
#include "sdk/dng/negative.h"

namespace color {

namespace {

void scaleRGB(const ZaffrelCtx& ctx, dng_image& image, float r, float g, float b)
{
    // The rows are walked as runs of three-sample pixels; fewer planes would run past the image.
    if (image.Planes() != 3) ThrowNotYetImplemented("White balance needs three planes");
    dng_pixel_buffer& buf = image.Buffer();
    const float f[3] = {r, g, b};
    const uint32 width = image.Width();
    // Each worker gets rows [first, end) and walks them as one run of (end - first) * width pixels
    // from the chunk's first row, stepping three samples per pixel.
    parallelize(ctx, "applyWB", image.Height(), [&buf, &f, width](uint32 first, uint32 end) {
        const int32 row = buf.fArea.t + (int32)first;
        const size_t pixels = (size_t)(end - first) * width;
        if (buf.fPixelType == ttFloat) {
            float* p = buf.DirtyPixel_real32(row, buf.fArea.l, buf.fPlane);
            for (size_t i = 0; i < pixels; ++i, p += 3) {
                p[0] *= f[0];
                p[1] *= f[1];
                p[2] *= f[2];
            }
        } else if (buf.fPixelType == ttShort) {
            uint16* p = buf.DirtyPixel_uint16(row, buf.fArea.l, buf.fPlane);
            for (size_t i = 0; i < pixels; ++i, p += 3) {
                for (int c = 0; c < 3; ++c) {
                    // Adding 0.5 before truncating rounds to nearest: 40000 * 1.25 gives 50000.5,
                    // stored as 50000. A result at or past full scale clamps to 65535, and NaN
                    // fails v > 0 and becomes 0.
                    const float v = (float)p[c] * f[c] + 0.5f;
                    p[c] = !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : (uint16)v);
                }
            }
        } else {
            ThrowNotYetImplemented("Unsupported pixel type");
        }
    });
}

} // namespace

namespace {

// A monochrome camera's one plane stands for all three planes of the run, and has no colour to
// balance.
std::array<double, 3> rgbOf(const dng_vector& neutral)
{
    if (neutral.Count() == 1) return {1.0, 1.0, 1.0};
    return {neutral[0], neutral[1], neutral[2]};
}

} // namespace

std::array<double, 3> getWhiteBalance(const ZaffrelCtx& ctx, const dng_negative& negative)
{
    // A temperature of zero means none was asked for. Any other value makes temperature and tint
    // override the camera's own neutral.
    if (ctx.wbTemperature != 0.0f) {
        const dng_xy_coord xy = dng_temperature((double)ctx.wbTemperature, (double)ctx.wbTint).Get_xy_coord();
        // The negative's colour model, set to the requested white, yields the camera-space neutral
        // for that white.
        std::unique_ptr<dng_color_spec> colorModel(negative.MakeColorSpec(SdkString(), dng_fingerprint()));
        colorModel->SetWhiteXY(xy);
        const std::array<double, 3> neutral = rgbOf(colorModel->CameraWhite());
        std::printf("%s: temp=%.1fK, tint=%.1f -> XY=(%.4f, %.4f) -> neutral=(%.4f, %.4f, %.4f)\n",
                    "Using custom white balance from temperature/tint", (double)ctx.wbTemperature,
                    (double)ctx.wbTint, xy.x, xy.y, neutral[0], neutral[1], neutral[2]);
        return neutral;
    }
    if (negative.HasCameraNeutral()) {
        const std::array<double, 3> neutral = rgbOf(negative.CameraNeutral());
        std::printf("%s: (%.2f, %.2f, %.2f)\n", "Using camera white balance from DNG", neutral[0], neutral[1],
                    neutral[2]);
        return neutral;
    }
    // The fallback keeps green and doubles red and blue once applied.
    std::printf("%s: (%.2f, %.2f, %.2f)\n", "Warning: No white balance data available, using defaults", 0.5, 1.0,
                0.5);
    return {0.5, 1.0, 0.5};
}

void applyWhiteBalance(const ZaffrelCtx& ctx, dng_image& image)
{
    const float* n = wbNeutralOf(ctx);
    // Dividing by the neutral equalises a grey: a neutral of (0.5, 1, 0.5) gives factors (2, 1,
    // 2).
    scaleRGB(ctx, image, 1.0f / n[0], 1.0f / n[1], 1.0f / n[2]);
}

void revertWhiteBalance(const ZaffrelCtx& ctx, dng_image& image)
{
    const float* n = wbNeutralOf(ctx);
    // Multiplying by the same neutral restores float samples exactly up to float error. For 16-bit
    // samples, rounding and any clamp done by the apply stay.
    scaleRGB(ctx, image, n[0], n[1], n[2]);
}

} // namespace color
