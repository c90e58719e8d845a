#pragma once
// Whole-image resampling with a separable bicubic kernel, run as an area task through the host.
#include <vector>

#include "sdk/host/area_task.h"
#include "sdk/image/image.h"

class dng_host;

// Cubic convolution with a = -0.5 (Catmull-Rom), support [-2, 2].
class dng_resample_bicubic {
public:
    static real64 Extent() { return 2.0; }
    static real64 Evaluate(real64 x);
};

// For each destination coordinate of one axis: the source indices (clamped to the source) and
// normalised weights of its taps. Source position of destination d is (d + 0.5) * scale - 0.5;
// when shrinking the kernel is widened by the scale.
class dng_resample_weights {
public:
    void Initialize(uint32 srcSize, uint32 dstSize);
    uint32 Taps() const { return fTaps; }
    const int32* Indices(uint32 d) const { return &fIndices[(size_t)d * fTaps]; }
    const real32* Weights(uint32 d) const { return &fWeights[(size_t)d * fTaps]; }

private:
    uint32 fTaps = 0;
    std::vector<int32> fIndices;
    std::vector<real32> fWeights;
};

// Fills the whole destination from srcArea of the source. Each destination sample is computed
// from its own taps in a fixed order, so tiles and threads do not change the result. Integer
// samples are scaled between the types' ranges (float 1.0 = the largest integer) and rounded
// and clamped on output.
class dng_resample_task : public dng_area_task {
public:
    dng_resample_task(const dng_image& src, const dng_rect& srcArea, dng_image& dst);
    // The same onto a destination of bounds whole, of which only dst's bounds are written.
    dng_resample_task(const dng_image& src, const dng_rect& srcArea, dng_image& dst, const dng_rect& whole);

    void Process(uint32 threadIndex, const dng_rect& tile, dng_abort_sniffer* sniffer) override;

    // The destination area the task writes.
    const dng_rect& DestinationArea() const { return fDstArea; }

private:
    template <typename S, typename D>
    void processTile(std::vector<real32>& scratch, const dng_rect& tile);

    const dng_image& fSrc;
    dng_rect fSrcArea;
    dng_image& fDst;
    dng_rect fWhole;   // the destination the weights are made for
    dng_rect fDstArea; // the part of it written, dst's bounds
    uint32 fPlanes;
    dng_resample_weights fRowWeights, fColWeights;
};

// Resamples the whole source onto the whole destination (planes 0 .. destination planes - 1).
void ResampleImage(dng_host& host, const dng_image& src, dng_image& dst);
// The same from an area of the source.
void ResampleImageArea(dng_host& host, const dng_image& src, const dng_rect& srcArea, dng_image& dst);
// Resamples the whole source onto a destination of bounds whole, writing only part (whose bounds
// whole contains) with the samples the whole destination would take there.
void ResampleImagePart(dng_host& host, const dng_image& src, const dng_rect& whole, dng_image& part);
