/*
 * Builds a 65536-entry display tone curve over normalised input, inverts it numerically, and maps
 * image samples in place through either direction. buildToneCurve sRGB-encodes each position, can
 * raise it to a power that moves the mid-point, bends it with a contrast curve about kMidGrey, and
 * blends the result back towards the plain encoding with a weight that grows towards both ends.
 * lookupToneCurve interpolates between entries, and the inverse construction and both image
 * mappings go through it. applyGamma and revertGamma share spansFor's normalisation, so only the
 * same arguments take an image back.
 */
#include "imageops/tone_curve.h"

#include <algorithm>
#include <cmath>

#include "analysis/statistics.h"
#include "app/parallelize.h"

namespace color {

namespace {

constexpr uint32 kEntries = 65536;
constexpr float kMidGrey = 0.735357f;   // sRGB encoding of 0.5
constexpr float kUpperGrey = 0.264643f; // 1 - kMidGrey
// The natural logarithm of kMidGrey, so that a mid-point raised to kLogMidGrey / log(mid) gives
// exactly kMidGrey.
constexpr float kLogMidGrey = -0.3073992f;

float srgbEncode(float x)
{
    // Linear below 0.0031308, otherwise a 1 / 2.4 power with offset.
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
}

// Normalisation of plane k: (v - black[k]) / span[k], with a vanishing span taken as 1.
struct Spans {
    float value[4];
};
Spans spansFor(const float black[3], uint32 planes, float minimum, float range)
{
    Spans s{};
    for (uint32 k = 0; k < planes && k < 4; ++k) {
        const float span = (minimum + range) - black[k];
        // A span under 1e-6, including a negative one, becomes 1 so the division can neither blow
        // up nor flip sign.
        s.value[k] = span < 1e-6f ? 1.0f : span;
    }
    return s;
}

inline uint16 toShort(float v)
{
    // Rounds half up and clamps to 0 .. 65535; a value that is not a number fails the first test
    // and gives 0.
    const float x = v * 65535.0f + 0.5f;
    if (!(x > 0.0f)) return 0;
    if (x >= 65535.0f) return 65535;
    return (uint16)x;
}

// Runs f(sample, plane) over every sample of the image, row-parallel.
template <typename F>
void mapSamples(const ZaffrelCtx& ctx, dng_image& image, const char* label, F f)
{
    dng_pixel_buffer& buf = image.Buffer();
    const uint32 planes = image.Planes();
    const uint32 width = image.Width();
    parallelize(ctx, label, image.Height(), [&](uint32 first, uint32 end) {
        if (buf.fPixelType != ttFloat && buf.fPixelType != ttShort) ThrowNotYetImplemented("Unsupported pixel type");
        for (uint32 y = first; y < end; ++y) {
            // Positions are offsets from the buffer's area, so images whose bounds do not start at
            // 0 are covered too.
            const int32 row = buf.fArea.t + (int32)y;
            for (uint32 x = 0; x < width; ++x) {
                const int32 col = buf.fArea.l + (int32)x;
                for (uint32 k = 0; k < planes; ++k) {
                    if (buf.fPixelType == ttFloat) {
                        float* p = buf.DirtyPixel_real32(row, col, buf.fPlane + k);
                        *p = f(*p, k);
                    } else {
                        uint16* p = buf.DirtyPixel_uint16(row, col, buf.fPlane + k);
                        *p = toShort(f((float)*p / 65535.0f, k));
                    }
                }
            }
        }
    });
}

void requirePlanes(const dng_image& image)
{
    // One black offset per plane is given for at most three planes.
    if (image.Planes() > 3) ThrowNotYetImplemented("Tone curve for more than three planes");
}

} // namespace

std::vector<float> buildToneCurve(float mid, float contrast, float blend)
{
    std::vector<float> t(kEntries);
    t[0] = 0.0f;
    t[kEntries - 1] = 1.0f;
    // The power is skipped where log(mid) would be undefined or 0 (mid outside (0, 1)) and where
    // it would be 1 (mid already kMidGrey).
    const bool midPower = mid > 0.0f && mid < 1.0f && mid != kMidGrey;
    const float exponent = midPower ? kLogMidGrey / std::log(mid) : 1.0f;
    for (uint32 i = 1; i < kEntries - 1; ++i) {
        const float x = (float)i / 65535.0f;
        const float e = srgbEncode(x);
        float w;
        // w is blend at e = 0, falls linearly to 0 at e = mid, and rises back to blend at e = 1;
        // with blend 0.4 and mid 0.5, e = 0.25 gives w = 0.2.
        if (e < mid) w = blend - blend * std::clamp(e / mid, 0.0f, 1.0f);
        else w = blend * std::clamp((e - mid) / (1.0f - mid), 0.0f, 1.0f);
        float d = midPower ? std::pow(e, exponent) : e;
        if (contrast != 1.0f) {
            // Both halves meet at kMidGrey and keep 0 and 1 fixed; a contrast above 1 steepens the
            // curve around middle grey.
            if (d < kMidGrey) d = kMidGrey * std::pow(d / kMidGrey, contrast);
            else d = 1.0f - kUpperGrey * std::pow((1.0f - d) / kUpperGrey, contrast);
        }
        t[i] = e * w + (1.0f - w) * d;
    }
    return t;
}

float lookupToneCurve(const std::vector<float>& table, float p)
{
    // Written so that a position that is not a number takes the first entry instead of
    // indexing with an undefined integer.
    if (!(p > 0.0f)) return table[0];
    if (p >= 65535.0f) return table[kEntries - 1];
    const uint32 k = (uint32)p;
    const float f = std::clamp(p - (float)k, 0.0f, 1.0f);
    // p = 100.25 gives k = 100 and f = 0.25, a quarter of the way from entry 100 to 101; p below
    // 65535 keeps k + 1 within the table.
    return table[k] + (table[k + 1] - table[k]) * f;
}

std::vector<float> buildInverseToneCurve(const std::vector<float>& forward)
{
    // -1 marks an output level that no forward entry has reached yet.
    std::vector<float> inv(kEntries, -1.0f);
    for (uint32 i = 0; i < kEntries; ++i) {
        const float y = forward[i] * 65535.0f + 0.5f;
        const uint32 j = !(y > 0.0f) ? 0 : (y >= 65535.0f ? 65535 : (uint32)y);
        const float x = (float)i / 65535.0f;
        // Each forward entry is rounded to its output level, and the smallest input reaching that
        // level is kept.
        if (inv[j] < 0.0f || x < inv[j]) inv[j] = x;
    }
    inv[0] = 0.0f;
    inv[kEntries - 1] = 1.0f;

    uint32 last = 0;
    for (uint32 j = 1; j < kEntries - 1; ++j) {
        if (inv[j] < 0.0f) continue;
        // Gaps between reached levels are filled linearly from the neighbours; levels after the
        // last reached one copy it.
        if (j - last > 1) {
            const float a = inv[last];
            const float b = inv[j];
            for (uint32 m = last + 1; m < j; ++m)
                inv[m] = a + (b - a) * std::clamp((float)(m - last) / (float)(j - last), 0.0f, 1.0f);
        }
        last = j;
    }
    for (uint32 m = last + 1; m < kEntries - 1; ++m) inv[m] = inv[last];

    auto at = [&forward](double pos) { return (double)lookupToneCurve(forward, (float)pos * 65535.0f); };
    for (uint32 j = 1; j < kEntries - 1; ++j) {
        const double y = (double)j / 65535.0;
        const double g = inv[j];
        // Bisection starts from a window of 0.1 around the interpolated guess, widened to the full
        // range on the side where y falls outside it, and stops after 64 steps or within 1e-9.
        double lo = std::max(g - 0.1, 0.0);
        double hi = std::min(g + 0.1, 1.0);
        if (y < at(lo)) lo = 0.0;
        if (at(hi) < y) hi = 1.0;
        double m = (hi + lo) * 0.5;
        for (int step = 0; step < 64; ++step) {
            m = (hi + lo) * 0.5;
            const double q = at(m);
            if (std::fabs(q - y) < 1e-9) break;
            if (y > q) lo = m;
            else hi = m;
        }
        inv[j] = (float)m;
    }
    // A last pass makes the table non-decreasing whatever the bisection returned.
    for (uint32 j = 1; j < kEntries - 1; ++j) inv[j] = std::max(inv[j], inv[j - 1]);
    return inv;
}

std::vector<float> sampledInverseToneCurve(float midPoint, float contrast, float blend, uint32 count, float scale)
{
    const std::vector<float> inverse = buildInverseToneCurve(buildToneCurve(midPoint, contrast, blend));
    std::vector<float> samples(std::max<uint32>(count, 2));
    // With count 5 the step is 16383.75, sampling positions 0, 16383.75, ... 65535.
    const float step = 65535.0f / (float)(samples.size() - 1);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = scale * lookupToneCurve(inverse, (float)i * step);
    return samples;
}

void applyGamma(const ZaffrelCtx& ctx, dng_image& image, float minimum, float range, float midPoint, float contrast,
                float blend, const float black[3])
{
    requirePlanes(image);
    const std::vector<float> table = buildToneCurve(midPoint, contrast, blend);
    const Spans s = spansFor(black, image.Planes(), minimum, range);
    mapSamples(ctx, image, "applyGamma", [&](float v, uint32 k) {
        // The normalised sample times 65535 is its position in the table.
        return lookupToneCurve(table, (v - black[k]) / s.value[k] * 65535.0f);
    });
}

void revertGamma(const ZaffrelCtx& ctx, dng_image& image, float minimum, float range, float midPoint, float contrast,
                 float blend, const float black[3])
{
    requirePlanes(image);
    const std::vector<float> inverse = buildInverseToneCurve(buildToneCurve(midPoint, contrast, blend));
    const Spans s = spansFor(black, image.Planes(), minimum, range);
    mapSamples(ctx, image, "revertGamma", [&](float v, uint32 k) {
        // The inverse gives the normalised value, which the span and black offset take back to the
        // sample's scale.
        return s.value[k] * lookupToneCurve(inverse, v * 65535.0f) + black[k];
    });
}

DisplayParameters displayParameters(const ZaffrelCtx& ctx, const dng_image& image, float exposureCompensation)
{
    DisplayParameters d;
    std::tie(d.minimum, d.maximum) = exposure::findMinMaxValues(ctx, image);
    d.range = d.maximum - d.minimum;
    d.median = exposure::findMedianValue(ctx, image, d.minimum, d.maximum, 100);
    // Without a range the median's position is 0 / 0; middle grey keeps the curve defined.
    float m = d.range > 0.0f ? (d.median - d.minimum) / d.range : 0.5f;
    if (!std::isfinite(m)) m = 0.5f;
    // The mid-point is the sRGB encoding of the median's normalised position.
    m = srgbEncode(m);
    // Each stop scales by 0.75: +1 gives 0.75 times, -1 about 1.33 times.
    if (exposureCompensation != 0.0f) m *= std::pow(0.75f, exposureCompensation);
    d.midPoint = m;
    return d;
}

} // namespace color
