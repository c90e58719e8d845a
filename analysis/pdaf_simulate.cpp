/*
 * Darkens rows at phases 3 to 6 of a 24-row period so the repair has banding to find. Rows are
 * split among parallel workers, each rewriting only its own rows.
 */
#include "analysis/pdaf_simulate.h"

#include <cmath>
#include <cstdio>

#include "analysis/pdaf_view.h"
#include "app/parallelize.h"

namespace pdaf {

namespace {

constexpr uint32 kSimulatedPeriod = 24;
constexpr uint32 kFirstBandedRow = 3;
// Strength by row (3 to 6 of the period) and column parity.
constexpr float kStrength[4][2] = {{0.003f, 0.004f}, {0.0046f, 0.0082f}, {0.0057f, 0.0036f}, {0.0044f, 0.0066f}};

} // namespace

void simulateBanding(const ZaffrelCtx& ctx, dng_image& image, uint16 black)
{
    if (image.PixelType() != ttShort || image.Planes() != 1) ThrowProgramError("-irpdafsim requires a 16-bit mosaic image");
    std::printf("IR PDAF: simulating banding (rows {3,4,5,6} mod %u)\n", kSimulatedPeriod);
    const PlaneView<uint16> view(image);
    const uint32 width = (uint32)view.Width();
    const float b = (float)black;
    parallelize(ctx, "pdafSimulate", (uint32)view.Height(), [&](uint32 begin, uint32 end) {
        for (uint32 r = begin; r < end; ++r) {
            const uint32 phase = r % kSimulatedPeriod;
            if (phase < kFirstBandedRow || phase > kFirstBandedRow + 3) continue;
            const float* strength = kStrength[phase - kFirstBandedRow];
            uint16* px = view.Row((int32)r);
            for (uint32 c = 0; c < width; ++c) {
                const float x = std::sin((float)c * 6.2831855f / (float)width);
                // The strength swings by 40 % either way over one sine period: for phase 4 in even
                // columns (0.0046), a quarter of the way across f = 1 - 1.4 × 0.0046 ≈ 0.9936,
                // three quarters across ≈ 0.9972.
                const float f = 1.0f - (0.4f * x + 1.0f) * strength[c & 1];
                const float v = ((float)px[c] - b) * f + b;
                // Rounds half away from zero, then clamps to 0..65535.
                const float rounded = v > 0.0f ? v + 0.5f : v - 0.5f;
                px[c] = rounded <= 0.0f ? 0 : rounded >= 65535.0f ? 65535 : (uint16)(int32)rounded;
            }
        }
    });
}

} // namespace pdaf
