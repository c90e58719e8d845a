#pragma once
// Folding frames into float accumulators, and the per-sample median of a frame stack.
#include <functional>

#include "imageops/column_runs.h"
#include "sdk/core/auto_ptr.h"
#include "sdk/core/geometry.h"
#include "sdk/image/image.h"
#include "stacking/CachedImage.h"

class ZaffrelCtx;

namespace accumulation {

// dst(r, c) = (src(r + v, c + h) scaled, black removed) times the mask sample, over the overlap.
void setScaled(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale, const dng_image* mask,
               const dng_point& offset, uint16 black = 0);
// dst(r, c) += the same value.
void addScaled(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale, const dng_image* mask,
               const dng_point& offset, uint16 black);
// addScaled with a blend mask of full weight (a 16-bit mask of 65535 everywhere, with the
// source's bounds and planes), and addScaled of such a mask into dst (no mask, black 0), both
// without the mask image: the same arithmetic sample for sample.
void addScaledFullMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black);
void addFullMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_rect& maskBounds, uint32 maskPlanes, float scale,
                 const dng_point& offset);
// The same with a one-plane blend mask of full weight (65535) in each row's run of columns and
// 0 in the rest of the row (runs[k] for the source's row bounds.t + k), known by its runs alone.
void addScaledSpanMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const image::ColumnRuns& runs, const dng_point& offset, uint16 black);
void addSpanMask(const ZaffrelCtx& ctx, dng_image& dst, const dng_rect& maskBounds, const image::ColumnRuns& runs,
                 float scale, const dng_point& offset);
// addScaled(weights, mask, weightScale) and addScaled(dst, src, scale, mask) with a one-plane float
// mask of the source's geometry that is never made whole: makeMask fills it a band of rows at a
// time (given an image with the band's bounds in the source's geometry), and each band is added
// before the next is made. The same sums as with the whole mask.
void addWithMaskInBands(const ZaffrelCtx& ctx, dng_image& dst, dng_image& weights, const dng_image& src, float scale,
                        float weightScale, const std::function<void(dng_image&)>& makeMask, const dng_point& offset,
                        uint16 black);
// Where a frame's keep mask (16-bit, 1 plane, 65535 = keep) takes away weight that its blend
// mask (16-bit, 3 planes) gives it, the reference's full-colour sample of that scene position
// takes the weight instead: dst += w x scale x (reference - black) and weights += w x weight,
// with w = blend x (1 - keep). The masks lie in the frame's geometry, dst, weights and the
// reference in the merge's: dst(r, c) meets the frame's (r + v, c + h), as in addScaled.
void addReferenceWhereExcluded(const ZaffrelCtx& ctx, dng_image& dst, dng_image& weights, const dng_image& reference,
                               const dng_image& blend, const dng_image& keep, const dng_point& offset, float scale,
                               float weight, uint16 black);
// dst keeps the larger (smaller) of its sample and the frame's value; NaN values never win.
// With a mask, only the samples whose mask sample is above 0 take part (unweighted): a
// bracket's clipped samples hold no level of the scene to compare.
void accumulateMaximum(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black, const dng_image* mask = nullptr);
void accumulateMinimum(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& src, float scale,
                       const dng_point& offset, uint16 black, const dng_image* mask = nullptr);
// dst /= divisor sample by sample; 0 where the divisor is 0. dst and divisor may be the same image.
void normalizeImage(const ZaffrelCtx& ctx, dng_image& dst, const dng_image& divisor);
// normalizeImage by a divisor image whose samples all equal divisor.
void normalizeByConstant(const ZaffrelCtx& ctx, dng_image& dst, float divisor);
// normalizeByConstant, then black (in 16-bit levels; 0: nothing) added as pixel::add does, then
// the conversion to 16 bits, in one pass: image becomes the 16-bit result.
void normalizeByConstantTo16(const ZaffrelCtx& ctx, AutoPtr<dng_image>& image, float divisor, uint16 black);

// Writes the per-sample median of the store's frames (black removed, scaled) into output.
void computeMedian(const ZaffrelCtx& ctx, dng_image& output, const AutoArray<CachedImage>& store);
// Spills a frame's raw rows to its scratch file in the output's folder and records the layout.
void writeMedianScratch(const ZaffrelCtx& ctx, CachedImage& entry, const dng_image& image, uint32 index);
// Makes the entry's scratch file before its frame comes and fills as many bytes as a frame like
// this one takes on a thread of its own, so that writeMedianScratch then writes into page-cache
// pages already made (the making is most of a write's cost on some systems). Only a head start:
// where the file cannot be made, nothing happens, and writeMedianScratch reports it.
void prepareMedianScratch(const ZaffrelCtx& ctx, CachedImage& entry, const dng_image& like, uint32 index);

} // namespace accumulation
