#include <algorithm>
#include <cstdio>
#include <vector>

#include "analysis/deghost.h"
#include "analysis/deghost_distance.h"
#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/convolution.h"
#include "imageops/image_geometry.h"
#include "imageops/image_prepare.h"
#include "imageops/pixel_ops.h"
#include "imageops/shrink.h"
#include "imageops/upscale.h"
#include "io/debug_hook.h"

namespace masking {

namespace {

// Rec. 709 luma weights in 16-bit fixed point.
constexpr uint32 kLumaWeights[3] = {13932, 46870, 4731};

// Below this width a scale has too few pixels to confirm a ghost at a coarser one.
constexpr uint32 kMinRecursionWidth = 512;

// How far towards each neighbour the comparison's range reaches. The frames of a sequence see the
// scene less than a quarter of a shrunk pixel apart, and their demosaics differ within about a
// sensor pixel of an edge; a wider reach would hide the rim of a moved object.
constexpr float kNeighbourReach = 0.5f;

// The strips that image::shiftImage by offset leaves without source data, clipped to the bounds.
std::vector<dng_rect> vacatedStrips(const dng_rect& bounds, const dng_point& offset)
{
    const int32 H = (int32)bounds.H(), W = (int32)bounds.W();
    auto clip = [&](int32 v) { return std::clamp(v, 0, H); };
    auto clipW = [&](int32 v) { return std::clamp(v, 0, W); };
    std::vector<dng_rect> strips;
    if (offset.v < 0) strips.emplace_back(0, 0, clip(-offset.v), W);
    if (offset.v > 0) strips.emplace_back(clip(H - offset.v), 0, H, W);
    if (offset.h < 0) strips.emplace_back(0, 0, H, clipW(-offset.h));
    if (offset.h > 0) strips.emplace_back(0, clipW(W - offset.h), H, W);
    for (dng_rect& r : strips) {
        r.t += bounds.t;
        r.b += bounds.t;
        r.l += bounds.l;
        r.r += bounds.l;
    }
    return strips;
}

uint32 luma(const uint16* px, int32 planeStep, uint16 black)
{
    uint32 sum = 0;
    for (int p = 0; p < 3; ++p) {
        const uint16 v = px[p * planeStep];
        const uint32 above = v > black ? (uint32)(v - black) : 0u;
        sum += (above * kLumaWeights[p]) >> 16;
    }
    return sum;
}

void saveLevel(const ZaffrelCtx& ctx, const char* name, const char* pattern, int level, const dng_image& image)
{
    char maskName[64];
    std::snprintf(maskName, sizeof maskName, pattern, level);
    saveMask(ctx, name, maskName, image);
}

} // namespace

void posterize(const ZaffrelCtx& ctx, dng_image& image)
{
    const uint32 type = image.PixelType();
    if (type != ttShort && type != ttFloat) ThrowNotYetImplemented("Posterizing unsupported pixel type");
    dng_pixel_buffer& buf = image.Buffer();
    const dng_rect b = image.Bounds();
    const uint32 width = b.W();
    const uint32 planes = image.Planes();
    const float step = ctx.posterizeStep;
    const float step16 = step * 65535.0f;
    parallelize(ctx, "posterize", b.H(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            for (uint32 c = 0; c < width; ++c) {
                for (uint32 p = 0; p < planes; ++p) {
                    void* s = buf.DirtyPixel(b.t + (int32)r, b.l + (int32)c, buf.fPlane + p);
                    if (type == ttShort) {
                        uint16& v = *(uint16*)s;
                        v = (float)v > step16 ? 65535 : 0;
                    } else {
                        float& v = *(float*)s;
                        v = v > step ? 1.0f : 0.0f;
                    }
                }
            }
        }
    });
}

void computePSAbsDelta(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& frame,
                       const dng_image& target, float exposureScale)
{
    image::prepareImage(hostOf(ctx), out, frame, ttShort, 1, 1);
    const dng_rect& bounds = frame.Bounds();
    if (bounds.t != 0 || bounds.l != 0 || frame.PixelType() != ttShort || frame.Planes() != 3 ||
        target.PixelType() != ttShort || target.Planes() != 3)
        ThrowNotYetImplemented("Deghosting for translated image, unsuported pixel type, or mosaiced image");
    // The target is read at every position of the frame.
    if (!(target.Bounds() == bounds)) ThrowProgramError("Unexpected image size for masking");
    if (bounds.IsEmpty()) return;
    const int32 fn = ctx.deghostDistFn;
    detail::requireKnownDistance(fn);

    const detail::Normaliser norm(blackLevelOf(ctx), MaxValueForPixelType(target.PixelType()),
                                  MaxValueForPixelType(frame.PixelType()), exposureScale);
    const dng_pixel_buffer& sb = target.Buffer();
    const dng_pixel_buffer& tb = frame.Buffer();
    dng_pixel_buffer& ob = out->Buffer();
    const int32 width = (int32)bounds.W();
    const int32 height = (int32)bounds.H();
    // The frames of a sequence see the scene at other sensor positions, so the same static edge
    // comes out of each frame's demosaic a little differently, by up to the contrast across
    // it. A frame's colour counts as different only by how far it lies outside the range the
    // target spans half way to its neighbours: a static scene stays inside that range, a moved
    // object leaves it.
    parallelize(ctx, "computePSAbsDelta", bounds.H(), [&](uint32 first, uint32 end) {
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            const int32 r0 = std::max(r - 1, 0), r1 = std::min(r + 1, height - 1);
            for (int32 c = 0; c < width; ++c) {
                const int32 c0 = std::max(c - 1, 0), c1 = std::min(c + 1, width - 1);
                const uint16* t = tb.ConstPixel_uint16(r, c, tb.fPlane);
                float x[3], y[3];
                for (int p = 0; p < 3; ++p) {
                    const float centre = norm.reference(*sb.ConstPixel_uint16(r, c, sb.fPlane + (uint32)p));
                    float lo = centre, hi = centre;
                    for (int32 rr = r0; rr <= r1; ++rr) {
                        const uint16* s = sb.ConstPixel_uint16(rr, c0, sb.fPlane + (uint32)p);
                        for (int32 cc = c0; cc <= c1; ++cc, s += sb.fColStep) {
                            const float v = centre + kNeighbourReach * (norm.reference(*s) - centre);
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                    }
                    y[p] = norm.frame(t[p * tb.fPlaneStep]);
                    x[p] = std::clamp(y[p], lo, hi);
                }
                *ob.DirtyPixel_uint16(r, c, ob.fPlane) = detail::distance16(fn, x, y);
            }
        }
    });
}

void computePSMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& delta, const dng_image& target,
                   const dng_image& input)
{
    image::prepareImage(hostOf(ctx), out, delta, ttShort, 1, 1);
    const dng_rect& bounds = delta.Bounds();
    if (!(out->Bounds() == bounds) || !(target.Bounds() == bounds) || !(input.Bounds() == bounds))
        ThrowProgramError("Unexpected image size for masking");
    if (delta.Planes() != 1 || target.Planes() != 3 || input.Planes() != 3)
        ThrowProgramError("Unexpected image planes for masking");
    if (delta.PixelType() != ttShort || target.PixelType() != ttShort || input.PixelType() != ttShort)
        ThrowNotYetImplemented("Deghosting for translated image, unsuported pixel type, or mosaiced image");

    const uint16 black = blackLevelOf(ctx);
    const float floor = ctx.pixelShiftNoiseFloor * 65535.0f;
    const float scale = ctx.pixelShiftNoiseScale;
    const dng_pixel_buffer& db = delta.Buffer();
    const dng_pixel_buffer& sb = target.Buffer();
    const dng_pixel_buffer& ib = input.Buffer();
    dng_pixel_buffer& ob = out->Buffer();
    // The limit follows the brightest the target shows around the pixel, as the comparison
    // allows the frame anything within that neighbourhood's range.
    if (bounds.IsEmpty()) return;
    const int32 H = (int32)bounds.H(), W = (int32)bounds.W();
    std::vector<uint32> rowMax((size_t)H * (size_t)W);
    for (int32 r = 0; r < H; ++r) {
        uint32 left = 0, here = luma(sb.ConstPixel_uint16(bounds.t + r, bounds.l, sb.fPlane), sb.fPlaneStep, black);
        for (int32 c = 0; c < W; ++c) {
            const uint32 right =
                c + 1 < W ? luma(sb.ConstPixel_uint16(bounds.t + r, bounds.l + c + 1, sb.fPlane), sb.fPlaneStep, black)
                          : 0u;
            rowMax[(size_t)r * W + c] = std::max({left, here, right});
            left = here;
            here = right;
        }
    }
    for (int32 r = 0; r < H; ++r) {
        const uint32* above = &rowMax[(size_t)std::max(r - 1, 0) * W];
        const uint32* row = &rowMax[(size_t)r * W];
        const uint32* below = &rowMax[(size_t)std::min(r + 1, H - 1) * W];
        for (int32 c = 0; c < W; ++c) {
            const int32 y = bounds.t + r, x = bounds.l + c;
            const uint32 L = std::max({luma(ib.ConstPixel_uint16(y, x, ib.fPlane), ib.fPlaneStep, black), above[c],
                                       row[c], below[c]});
            const uint32 T = (uint32)(floor + (float)L * scale);
            const uint16 d = *db.ConstPixel_uint16(y, x, db.fPlane);
            *ob.DirtyPixel_uint16(y, x, ob.fPlane) = d > T ? 65535 : 0;
        }
    }
}

void deghostLevel(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const dng_image& input,
                  const dng_image& target, float exposureScale, int level)
{
    const uint32 f = (uint32)ctx.deghostShrinkFactor;
    const uint32 s = level == 1 ? (uint32)ctx.superResolution : 1u;

    AutoPtr<dng_image> inputSmall;
    image::shrinkImage(ctx, inputSmall, input, f * s, 0);
    saveLevel(ctx, name, "mask-deghost-input-small-%d", level, *inputSmall);

    const dng_image* tgt = &target;
    AutoPtr<dng_image> targetSmall;
    if (level >= 2) {
        image::shrinkImage(ctx, targetSmall, target, f, 0);
        saveLevel(ctx, name, "mask-deghost-target-small-%d", level, *targetSmall);
        tgt = targetSmall.Get();
    }
    const dng_image* inp = inputSmall.Get();
    AutoPtr<dng_image> targetBlur, inputBlur;
    if (ctx.deghostPreBlur) {
        blurGaussian5(ctx, targetBlur, *tgt);
        saveLevel(ctx, name, "mask-deghost-target-small-blur-%d", level, *targetBlur);
        tgt = targetBlur.Get();
        blurGaussian5(ctx, inputBlur, *inp);
        saveLevel(ctx, name, "mask-deghost-input-small-blur-%d", level, *inputBlur);
        inp = inputBlur.Get();
    }

    AutoPtr<dng_image> delta;
    computePSAbsDelta(ctx, delta, *inp, *tgt, exposureScale);
    saveLevel(ctx, name, "mask-deghost-delta-%d", level, *delta);
    const dng_image* d = delta.Get();
    AutoPtr<dng_image> deltaBlur;
    if (ctx.deghostBlurDelta) {
        blurGaussian5(ctx, deltaBlur, *delta);
        saveLevel(ctx, name, "mask-deghost-delta-blur-%d", level, *deltaBlur);
        d = deltaBlur.Get();
    }

    AutoPtr<dng_image> mask;
    computePSMask(ctx, mask, *d, *tgt, *inp);
    saveLevel(ctx, name, "mask-deghost-initial-%d", level, *mask);
    delta.Reset();
    deltaBlur.Reset();

    // A coarser scale exists only when shrinking makes progress and leaves rows to compare.
    if (tgt->Width() >= kMinRecursionWidth && f > 1 && tgt->Height() >= f) {
        AutoPtr<dng_image> coarse;
        deghostLevel(ctx, coarse, name, *inp, *tgt, exposureScale, level + 1);
        pixel::intersect(*mask, *coarse);
        saveLevel(ctx, name, "mask-deghost-intersect-%d", level, *mask);
    }
    if (ctx.deghostBlurMask) {
        AutoPtr<dng_image> maskBlur;
        blurGaussian5(ctx, maskBlur, *mask);
        mask.Reset(maskBlur.Release());
        saveLevel(ctx, name, "mask-deghost-mask-blur-%d", level, *mask);
    }

    image::prepareImage(hostOf(ctx), out, input, ttShort, 1, 1);
    image::quadrupleImage(ctx, *out, *mask);
    saveLevel(ctx, name, "mask-deghost-big-%d", level, *out);
    posterize(ctx, *out);
    saveLevel(ctx, name, "mask-deghost-big-posterized-%d", level, *out);
}

void deghostMaskShifted(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const dng_image& frame,
                        const dng_image& reference, const dng_image& deghostReference, float exposureScale,
                        const dng_point& offset)
{
    if (!(frame.Bounds() == reference.Bounds())) ThrowProgramError("Wrong size image for deghost");

    if (offset.v == 0 && offset.h == 0) {
        deghostLevel(ctx, out, name, frame, deghostReference, exposureScale, 1);
    } else {
        // Line the frame up with the reference; where the shift leaves no frame data the
        // reference stands in, so those strips show no difference.
        AutoPtr<dng_image> shifted;
        image::shiftImage(ctx, shifted, frame, offset);
        for (const dng_rect& strip : vacatedStrips(frame.Bounds(), offset))
            shifted->CopyArea(reference, strip, 0, 0, frame.Planes());
        saveMask(ctx, name, "mask-deghost-input-shift", *shifted);

        AutoPtr<dng_image> ghosts;
        deghostLevel(ctx, ghosts, name, *shifted, deghostReference, exposureScale, 1);
        shifted.Reset();

        // The ghost map lies in the reference's geometry; the frame's mask is read at the
        // frame's own positions, so move it back. Frame pixels outside the overlap are no ghosts.
        const dng_point back(-offset.v, -offset.h);
        image::shiftImage(ctx, out, *ghosts, back);
        for (const dng_rect& strip : vacatedStrips(ghosts->Bounds(), back)) out->SetConstant(0, strip);
    }
    pixel::invert(ctx, *out);
}

} // namespace masking
