#pragma once
// Deghosting masks: where a later frame differs from the reference by more than noise explains
// (something moved between the shots), its pixels are kept out of the merge.
#include "sdk/dng.h"

class ZaffrelCtx;

namespace masking {

// What the comparison takes of an image's file: the black its samples stand on, and its noise
// (the NoiseProfile the file states or, where it states none, the noise measured from it).
struct FrameNoise {
    uint16 black;
    const dng_noise_profile& profile;
};

// Ordinary merges. out receives a one-plane float mask with the frame's bounds: 1.0 where the
// frame agrees with the reference within the noise the two profiles predict, 0.0 at ghosts.
// frame: the input's demosaiced 16-bit three-plane image; deghostReference: the reference's
// demosaiced image shrunk by superResolution x deghostShrinkFactor; offset: the frame's integer
// alignment offset at working resolution; name: the image-file argument of the debug images.
void deghostMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const FrameNoise& frameNoise,
                 const dng_image& frame, const FrameNoise& referenceNoise, const dng_image& deghostReference,
                 float exposureScale, const dng_point& offset);

// deghostMask in its two steps, for a merge that takes the mask a band of rows at a time: the
// mask at the shrunken size (all that deghostMask does before it resamples the mask to the
// frame's size), and the resampling of that onto out's rows of the frame-sized mask (frameBounds),
// clamped to 0 .. 1 as deghostMask gives them.
void deghostSmallMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const FrameNoise& frameNoise,
                      const dng_image& frame, const FrameNoise& referenceNoise, const dng_image& deghostReference,
                      float exposureScale, const dng_point& offset);
void expandDeghostMask(const ZaffrelCtx& ctx, dng_image& out, const dng_image& small, const dng_rect& frameBounds);

// Per-pixel colour distance between the two shrunken images over the overlap of the small
// offset, written at the frame's positions; 0 elsewhere. out: float, one plane.
void deghostDelta(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& frameSmall,
                  const dng_image& referenceSmall, float exposureScale, const dng_point& smallOffset);
// The same for images whose samples stand on black levels of their own (cameras that measure
// black per file): each image's signal is taken above its own black.
void deghostDelta(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& frameSmall,
                  const dng_image& referenceSmall, float exposureScale, const dng_point& smallOffset,
                  uint16 referenceBlack, uint16 frameBlack);

// Turns the delta, in place, into the 0.0 / 1.0 mask: a pixel is a ghost when its distance
// exceeds deghostNoiseScale standard deviations of the larger per-plane noise the two profiles
// predict. Profiles that cannot predict it leave every pixel in, and say so.
void deghostThreshold(const ZaffrelCtx& ctx, dng_image& delta, const dng_noise_profile& referenceProfile,
                      const dng_image& referenceSmall, const dng_noise_profile& frameProfile,
                      const dng_image& frameSmall, float exposureScale);

// Pixel-shift series. out receives a one-plane 16-bit mask with the frame's bounds, 65535 where
// the frame is kept and 0 at ghosts, laid out like the frame (the geometry its mask is read in).
// reference: the reference's demosaiced image at the frame's size.
void deghostMaskShifted(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const dng_image& frame,
                        const dng_image& reference, const dng_image& deghostReference, float exposureScale,
                        const dng_point& offset);

// The ghost map (65535 = ghost) of one scale and every coarser one, at the input's size.
void deghostLevel(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const dng_image& input,
                  const dng_image& target, float exposureScale, int level);

// Colour distance of two 16-bit three-plane images of equal bounds, scaled to 0..65535.
void computePSAbsDelta(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& frame,
                       const dng_image& target, float exposureScale);

// 65535 where the delta exceeds the brightness-dependent threshold of the brighter of target
// and input, else 0.
void computePSMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& delta, const dng_image& target,
                   const dng_image& input);

// Thresholds a 16-bit or float mask in place at posterizeStep: above it full, else 0.
void posterize(const ZaffrelCtx& ctx, dng_image& image);

} // namespace masking
