#pragma once
// The display tone curve of the images made for people (sRGB encoding, a mid-tone power, an
// S-shaped contrast curve, blended back towards the plain encoding at both ends) and its
// numerical inverse.
#include <vector>

#include "sdk/image/image.h"

class ZaffrelCtx;

namespace color {

// 65536 entries over the normalised input; entry 0 is 0 and entry 65535 is 1.
std::vector<float> buildToneCurve(float midPoint, float contrast, float blend);

// The non-decreasing inverse of buildToneCurve's table, refined by bisection.
std::vector<float> buildInverseToneCurve(const std::vector<float>& forward);

// The linear value, times scale, of `count` (2 or more) evenly spaced outputs of buildToneCurve's
// table from 0 to 1: the table as a file's transfer curve states it.
std::vector<float> sampledInverseToneCurve(float midPoint, float contrast, float blend, uint32 count, float scale);

// Interpolated lookup at position p (0 .. 65535); positions below 0 or not numbers give the
// first entry, positions from 65535 up the last.
float lookupToneCurve(const std::vector<float>& table, float p);

// Maps every sample of a 16-bit or float image in place: plane k is normalised as
// (v - black[k]) / (minimum + range - black[k]) and looked up in the curve (16-bit samples count
// as v / 65535). black holds one entry per plane.
void applyGamma(const ZaffrelCtx& ctx, dng_image& image, float minimum, float range, float midPoint, float contrast,
                float blend, const float black[3]);
// Takes an image made by applyGamma with the same arguments back to linear values.
void revertGamma(const ZaffrelCtx& ctx, dng_image& image, float minimum, float range, float midPoint, float contrast,
                 float blend, const float black[3]);

// What the editor round trip's curve is built from, measured on the white-balanced image.
struct DisplayParameters {
    float minimum = 0.0f;
    float maximum = 0.0f;
    float range = 0.0f;
    float median = 0.0f;
    float midPoint = 0.0f;
};
// minimum and maximum over all planes, the median of the per-pixel largest channel, and the
// encoded mid-point, scaled by 0.75 per stop of exposure compensation. An image without range
// (every sample equal) takes the encoded middle grey as its mid-point.
DisplayParameters displayParameters(const ZaffrelCtx& ctx, const dng_image& image, float exposureCompensation);

} // namespace color
