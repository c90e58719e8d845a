#include "imageops/bayer_noise.h"

#include <algorithm>
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/run_context.h"
#include "imageops/bayer.h"

namespace bayer {

namespace {

constexpr int32 kSide = 96;      // the test mosaic, in pixels
constexpr int32 kMargin = 8;     // left out of the measure: the demosaic's edges
constexpr uint16 kLevel = 19661; // 0.3 of full scale: flat, far from black and white
constexpr int32 kSpread = 24;    // the noise runs over kLevel - kSpread * 12 .. kLevel + kSpread * 12

// A fixed sequence, the same on every platform: the gains, and the profiles stated from them,
// do not change from run to run.
uint32 nextRandom(uint32& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// The sum of four uniform values, centred: near enough to normal for a variance.
int32 noiseSample(uint32& state)
{
    int32 sum = 0;
    for (int k = 0; k < 4; ++k) sum += (int32)(nextRandom(state) % (uint32)(6 * kSpread + 1)) - 3 * kSpread;
    return sum;
}

} // namespace

accumulation::DemosaicNoiseGains demosaicNoiseGains(const ZaffrelCtx& ctx)
{
    accumulation::DemosaicNoiseGains gains{};
    const int32 method = ctx.demosaicMethod;
    if (method == kDemosaicByConverter) {
        for (uint32 p = 0; p < 3; ++p) gains[p][p] = 1.0;
        return gains;
    }
    dng_host& host = hostOf(ctx);
    for (uint32 colour = 0; colour < 3; ++colour) {
        AutoPtr<dng_image> mosaic(host.Make_dng_image(dng_rect(kSide, kSide), 1, ttShort));
        dng_pixel_buffer& m = mosaic->Buffer();
        uint32 state = 12345u + colour;
        double sum = 0.0, sumSq = 0.0;
        uint32 count = 0;
        for (int32 r = 0; r < kSide; ++r) {
            for (int32 c = 0; c < kSide; ++c) {
                int32 v = kLevel;
                if ((uint32)((r & 1) + (c & 1)) == colour) {
                    const int32 n = noiseSample(state);
                    v += n;
                    sum += n;
                    sumSq += (double)n * n;
                    ++count;
                }
                *m.DirtyPixel_uint16(r, c) = (uint16)v;
            }
        }
        const double mean = sum / count;
        const double input = sumSq / count - mean * mean;
        AutoPtr<dng_image> planes;
        // The method given outright and no file: no debug images of the test mosaic.
        demosaic(ctx, nullptr, planes, *mosaic, method);
        const dng_pixel_buffer& out = planes->Buffer();
        for (uint32 p = 0; p < 3; ++p) {
            double s = 0.0, s2 = 0.0;
            uint32 n = 0;
            for (int32 r = kMargin; r < kSide - kMargin; ++r) {
                for (int32 c = kMargin; c < kSide - kMargin; ++c) {
                    const double v = *out.ConstPixel_uint16(r, c, p);
                    s += v;
                    s2 += v * v;
                    ++n;
                }
            }
            const double m2 = s / n;
            gains[p][colour] = std::max(0.0, s2 / n - m2 * m2) / input;
        }
    }
    return gains;
}

} // namespace bayer
