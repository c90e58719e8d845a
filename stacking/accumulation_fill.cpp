/*
 * Adds, for one frame, the reference's colour at each scene position where the frame's keep mask
 * takes away weight that its blend mask gives, into a float sum and its float weights. All five
 * images must share bounds. The masks are read at the frame's shifted position, and the reference,
 * sum and weights at the merge position. Rows are split across threads.
 */
#include <algorithm>

#include "app/parallelize.h"
#include "sdk/core/errors.h"
#include "stacking/accumulation.h"

namespace accumulation {

void addReferenceWhereExcluded(const ZaffrelCtx& ctx, dng_image& dst, dng_image& weights, const dng_image& reference,
                               const dng_image& blend, const dng_image& keep, const dng_point& offset, float scale,
                               float weight, uint16 black)
{
    const dng_rect& bounds = dst.Bounds();
    if (!(weights.Bounds() == bounds) || !(reference.Bounds() == bounds) || !(blend.Bounds() == bounds) ||
        !(keep.Bounds() == bounds))
        ThrowProgramError("Accumulating different sized images");
    if (dst.PixelType() != ttFloat || weights.PixelType() != ttFloat || reference.PixelType() != ttShort ||
        blend.PixelType() != ttShort || keep.PixelType() != ttShort)
        ThrowProgramError("Accumulating invalid pixel types");
    if (dst.Planes() != 3 || weights.Planes() != 3 || reference.Planes() != 3 || blend.Planes() != 3 ||
        keep.Planes() != 1)
        ThrowProgramError("Accumulating images with different plane counts");

    // Accumulator pixel (r, c) holds the frame's pixel (r + v, c + h).
    const int32 H = (int32)bounds.H(), W = (int32)bounds.W();
    // Only accumulator indices whose shifted frame position stays inside the bounds are visited:
    // with H = 100 and v = 3, rows 0..96 read frame rows 3..99; with v = -3, rows 3..99 read frame
    // rows 0..96.
    const int32 r0 = std::max(0, -offset.v), r1 = std::min(H, H - offset.v);
    const int32 c0 = std::max(0, -offset.h), c1 = std::min(W, W - offset.h);
    if (r0 >= r1 || c0 >= c1) return;
    const float unit = 1.0f / 65535.0f;
    const float s = scale * unit;
    dng_pixel_buffer& db = dst.Buffer();
    dng_pixel_buffer& wb = weights.Buffer();
    const dng_pixel_buffer& rb = reference.Buffer();
    const dng_pixel_buffer& bb = blend.Buffer();
    const dng_pixel_buffer& kb = keep.Buffer();
    parallelize(ctx, "accumulate:referenceWhereExcluded", (uint32)(r1 - r0), [&](uint32 first, uint32 end) {
        for (int32 r = r0 + (int32)first; r < r0 + (int32)end; ++r) {
            const int32 row = bounds.t + r;
            for (int32 c = c0; c < c1; ++c) {
                const int32 col = bounds.l + c;
                const uint16 k = *kb.ConstPixel_uint16(row + offset.v, col + offset.h, kb.fPlane);
                // A keep of 65535 leaves nothing excluded, so the pixel would add zero and is
                // skipped.
                if (k == 65535) continue;
                const float excluded = (float)(65535 - k) * unit;
                for (uint32 p = 0; p < 3; ++p) {
                    // w is blend times exclusion, both in 0..1: blend 65535 with keep 0 gives w =
                    // 1.
                    const float w =
                        (float)*bb.ConstPixel_uint16(row + offset.v, col + offset.h, bb.fPlane + p) * unit * excluded;
                    if (w == 0.0f) continue;
                    // The reference is black-subtracted and scaled to the 0..1 level with no
                    // clamp, so samples below black add negative values.
                    const float x = ((float)*rb.ConstPixel_uint16(row, col, rb.fPlane + p) - (float)black) * s;
                    *db.DirtyPixel_real32(row, col, db.fPlane + p) += w * x;
                    *wb.DirtyPixel_real32(row, col, wb.fPlane + p) += w * weight;
                }
            }
        }
    });
}

} // namespace accumulation
