/*
 * Measures how far a shrunken frame differs from the shrunken reference, pixel by pixel, and turns
 * that distance into a keep-or-drop mask against the noise both images' profiles predict.
 * deghostDelta zeroes its output, then reads the two images at start positions shifted apart by
 * the small offset. It takes each sample above its own black, scales it to the reference's range,
 * and writes the selected distance at the frame's position. deghostThreshold then rewrites that
 * delta in place; it needs the two shrunken images at the delta's bounds.
 */
#include <cstdio>
#include <cstdlib>

#include "analysis/alignment_offsets.h"
#include "analysis/deghost.h"
#include "analysis/deghost_distance.h"
#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"

namespace masking {

namespace {

bool isDemosaiced16(const dng_image& image) { return image.PixelType() == ttShort && image.Planes() == 3; }

// The reference's profile must answer every index the frame's profile has.
bool profilesUsable(const dng_noise_profile& reference, const dng_noise_profile& frame)
{
    if (!frame.IsValid() || !reference.IsValid()) return false;
    // Either one function, read for every plane, or at least as many as the frame has: a frame
    // with 3 passes against a reference with 1 or 3, but fails against one with 2.
    return reference.NumFunctions() == 1 || reference.NumFunctions() >= frame.NumFunctions();
}

} // namespace

void deghostDelta(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& frameSmall,
                  const dng_image& referenceSmall, float exposureScale, const dng_point& smallOffset)
{
    // Both images are taken above the single black level the context holds.
    deghostDelta(ctx, out, frameSmall, referenceSmall, exposureScale, smallOffset, blackLevelOf(ctx),
                 blackLevelOf(ctx));
}

void deghostDelta(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& frameSmall,
                  const dng_image& referenceSmall, float exposureScale, const dng_point& smallOffset,
                  uint16 referenceBlack, uint16 frameBlack)
{
    image::prepareImage(hostOf(ctx), out, frameSmall, ttFloat, 1, 1);
    const dng_rect& bounds = frameSmall.Bounds();
    // The overlap loop counts rows and columns from 0, so the bounds must start at the origin.
    if (bounds.t != 0 || bounds.l != 0 || !isDemosaiced16(frameSmall) || !isDemosaiced16(referenceSmall))
        ThrowNotYetImplemented("Deghosting for translated image, unsuported pixel type, or mosaiced image");
    // The reference is read at positions of the frame's bounds.
    if (!(referenceSmall.Bounds() == bounds)) ThrowProgramError("Wrong size image for deghost");

    // Frame pixels without a reference counterpart show no difference.
    out->SetConstant_real32(0.0f);

    dng_point refStart, frameStart;
    // Row i of the overlap reads the reference at refStart.v + i and the frame at frameStart.v +
    // i; columns work the same way.
    alignment::splitOffset(refStart, frameStart, smallOffset);
    // The overlap shrinks by the offset's size. For example, a height of 100 with offset.v = -3
    // leaves 97 rows; int64 and llabs keep the subtraction from overflowing.
    const int64 rows = (int64)bounds.H() - std::llabs((int64)smallOffset.v);
    const int64 cols = (int64)bounds.W() - std::llabs((int64)smallOffset.h);
    // An offset as large as the image leaves no overlap, and out stays all zero.
    if (rows <= 0 || cols <= 0) return;
    const int32 fn = ctx.deghostDistFn;
    // An unknown distance function throws after out is zeroed but before any distance is written.
    detail::requireKnownDistance(fn);

    // With black 1024 and 16-bit range, a reference sample of 33279 maps to 32255 / 64511, about
    // 0.5. The frame's value is also multiplied by exposureScale.
    const detail::Normaliser norm(referenceBlack, frameBlack, MaxValueForPixelType(referenceSmall.PixelType()),
                                  MaxValueForPixelType(frameSmall.PixelType()), exposureScale);
    const dng_pixel_buffer& rb = referenceSmall.Buffer();
    const dng_pixel_buffer& fb = frameSmall.Buffer();
    dng_pixel_buffer& ob = out->Buffer();
    for (int32 i = 0; i < (int32)rows; ++i) {
        for (int32 j = 0; j < (int32)cols; ++j) {
            const uint16* s = rb.ConstPixel_uint16(refStart.v + i, refStart.h + j, rb.fPlane);
            const uint16* t = fb.ConstPixel_uint16(frameStart.v + i, frameStart.h + j, fb.fPlane);
            float x[3], y[3];
            for (int p = 0; p < 3; ++p) {
                x[p] = norm.reference(s[p * rb.fPlaneStep]);
                y[p] = norm.frame(t[p * fb.fPlaneStep]);
            }
            *ob.DirtyPixel_real32(frameStart.v + i, frameStart.h + j, ob.fPlane) = detail::unitDistance(fn, x, y);
        }
    }
}

void deghostThreshold(const ZaffrelCtx& ctx, dng_image& delta, const dng_noise_profile& refProfile,
                      const dng_image& referenceSmall, const dng_noise_profile& frameProfile,
                      const dng_image& frameSmall, float exposureScale)
{
    // Without usable profiles the whole mask is 1.0, so every pixel is kept.
    if (!profilesUsable(refProfile, frameProfile)) {
        std::printf("DNG is missing noise profile. Disabling deghosting.\n");
        std::fflush(stdout);
        delta.SetConstant_real32(1.0f);
        return;
    }
    const dng_rect& bounds = delta.Bounds();
    if (!(referenceSmall.Bounds() == bounds) || !(frameSmall.Bounds() == bounds) || !isDemosaiced16(referenceSmall) ||
        !isDemosaiced16(frameSmall) || delta.PixelType() != ttFloat || delta.Planes() != 1)
        ThrowProgramError("Wrong size image for deghost");

    // Planes the frame's profile does not describe contribute no variance.
    float A[3] = {0, 0, 0}, B[3] = {0, 0, 0}, C[3] = {0, 0, 0}, D[3] = {0, 0, 0};
    const double refRange = (double)MaxValueForPixelType(referenceSmall.PixelType());
    const double frameRange = (double)MaxValueForPixelType(frameSmall.PixelType());
    const uint32 functions = std::min<uint32>(frameProfile.NumFunctions(), 3);
    for (uint32 i = 0; i < functions; ++i) {
        const dng_noise_function& r = refProfile.NoiseFunction(i);
        const dng_noise_function& f = frameProfile.NoiseFunction(i);
        A[i] = (float)(r.Scale() / refRange);
        B[i] = (float)(f.Scale() / frameRange);
        C[i] = (float)r.Offset();
        D[i] = (float)f.Offset();
    }
    const double k = (double)ctx.deghostNoiseScale;
    const float q = (float)(1.0 / k / k);
    const float a = exposureScale;

    const dng_pixel_buffer& rb = referenceSmall.Buffer();
    const dng_pixel_buffer& fb = frameSmall.Buffer();
    dng_pixel_buffer& db = delta.Buffer();
    // A pixel is a ghost when d exceeds k standard deviations, since V < d²/k². For example, with
    // k = 3 and V = 0.0001 (sd 0.01): d = 0.04 gives 0.000178 > V, so 0.0 (ghost); d = 0.02 gives
    // 0.000044, so 1.0.
    for (int32 r = bounds.t; r < bounds.b; ++r) {
        for (int32 c = bounds.l; c < bounds.r; ++c) {
            const uint16* s = rb.ConstPixel_uint16(r, c, rb.fPlane);
            const uint16* t = fb.ConstPixel_uint16(r, c, fb.fPlane);
            float V = 0.0f;
            for (int p = 0; p < 3; ++p) {
                // The frame's values were scaled by the exposure in the delta, so its predicted
                // variance is scaled by its square. The larger of the two planes' sums sets the
                // threshold.
                const float var = ((float)s[p * rb.fPlaneStep] * A[p] + C[p]) +
                                  ((float)t[p * fb.fPlaneStep] * B[p] + D[p]) * a * a;
                if (var > V) V = var;
            }
            float* d = db.DirtyPixel_real32(r, c, db.fPlane);
            // A NaN distance keeps the pixel.
            *d = V < (*d) * (*d) * q ? 0.0f : 1.0f;
        }
    }
}

} // namespace masking
