/*
 * Turns a tile of a one-plane 16-bit image into a byte bitmap for alignment: the low nibble marks
 * a pixel above the median, the high nibble one farther from it than a noise threshold.
 * computeTileMTB finds the tile's own median when given 0, takes the threshold from mtbThreshold,
 * and returns the median it used.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "analysis/alignment.h"
#include "app/ZaffrelCtx.h"

namespace alignment {

uint32 mtbThreshold(const ZaffrelCtx& ctx, uint16 median, const dng_noise_profile& noise, uint32 level)
{
    if (!noise.IsValid()) return ctx.mtbNoiseThreshold;
    static const double kLuma[3] = {0.2126, 0.7152, 0.0722};
    float variance = 0.0f;
    for (uint32 c = 0; c < 3; ++c) {
        const dng_noise_function& f = noise.NoiseFunction(c);
        // Each channel's noise variance at the median's normalized level, scale x signal + offset,
        // weighted by its squared kLuma weight as for a weighted sum of independent channels.
        variance += (float)((f.Scale() * median / 65535.0 + f.Offset()) * kLuma[c] * kLuma[c]);
    }
    variance /= std::ldexp(1.0f, (int)level);
    const float sigma = std::sqrt(variance);
    // Three sigmas in 16-bit units after dividing the variance by 2^level: a divided variance of
    // 1e-6 gives 3 x 0.001 x 65535 = 196.
    return (uint32)(65535.0f * (3.0f * sigma));
}

uint16 computeTileMTB(const ZaffrelCtx& ctx, dng_image& dest, const dng_image& source, uint16 median,
                      const dng_rect& rect, const dng_noise_profile& noise, uint32 level)
{
    if (source.Planes() != 1) ThrowNotYetImplemented("MTB for demosaiced images");
    if (source.PixelType() != ttShort || dest.PixelType() != ttByte)
        ThrowNotYetImplemented("MTB for unsupported pixel type");
    if (rect.IsEmpty()) return median;
    if (!source.Bounds().Contains(rect) || !dest.Bounds().Contains(rect))
        ThrowProgramError("MTB rectangle outside the image");

    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = dest.Buffer();
    const uint32 rows = rect.H();
    const uint32 cols = rect.W();

    if (median == 0) {
        // Each worker keeps its histogram from tile to tile and clears only the entries a tile
        // counted: a new one per tile would cost more than the tile's own pixels.
        thread_local std::vector<uint32> histogram;
        if (histogram.empty()) {
            try {
                histogram.assign(65536, 0);
            } catch (const std::bad_alloc&) {
                ThrowMemoryFull();
            }
        }
        for (uint32 r = 0; r < rows; ++r) {
            const uint16* s = src.ConstPixel_uint16(rect.t + (int32)r, rect.l);
            for (uint32 c = 0; c < cols; ++c) ++histogram[s[c * src.fColStep]];
        }
        const uint64 half = ((uint64)rows * cols) / 2;
        uint64 seen = 0;
        median = 65535;
        for (uint32 v = 0; v < 65536; ++v) {
            seen += histogram[v];
            if (seen >= half) {
                median = (uint16)v;
                break;
            }
        }
        // Zeroes just the entries this tile set, leaving the all-zero histogram the next tile on
        // this thread relies on.
        for (uint32 r = 0; r < rows; ++r) {
            const uint16* s = src.ConstPixel_uint16(rect.t + (int32)r, rect.l);
            for (uint32 c = 0; c < cols; ++c) histogram[s[c * src.fColStep]] = 0;
        }
    }

    // Clamped before the cast so a huge threshold cannot wrap to a negative int32.
    const int32 t = (int32)std::min<uint32>(mtbThreshold(ctx, median, noise, level), 0x7FFFFFFF);
    const int32 m = median;
    // Example: m = 1000, t = 200: v = 1300 gives 0xFF, 1100 gives 0x0F, 700 gives 0xF0, 1000 gives
    // 0x00.
    auto bits = [t, m](int32 v) { return (uint8)((std::abs(v - m) > t ? 0xF0 : 0x00) | (v > m ? 0x0F : 0x00)); };
    for (uint32 r = 0; r < rows; ++r) {
        const uint16* s = src.ConstPixel_uint16(rect.t + (int32)r, rect.l);
        uint8* d = dst.DirtyPixel_uint8(rect.t + (int32)r, rect.l);
        if (src.fColStep == 1 && dst.fColStep == 1) {
            for (uint32 c = 0; c < cols; ++c) d[c] = bits(s[c]);
        } else {
            for (uint32 c = 0; c < cols; ++c) d[c * dst.fColStep] = bits(s[c * src.fColStep]);
        }
    }
    return median;
}

} // namespace alignment
