/*
 * Pulls each pixel's interpolated planes across edges: border rows and columns are copied
 * unchanged, and inside them each pixel keeps its native plane (the one sitePlane names) while its
 * other two planes move toward the mean of whichever neighbour pair, west–east or north–south,
 * differs less. The strength of the pull grows with how unequal the two directions are. Rows are
 * split into slices run in parallel, each writing only its own rows.
 */
#include <cmath>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"

namespace bayer::detail {

namespace {

uint16 store16(real32 x)
{
    // Rounds to nearest by adding 0.5 before truncating; a NaN fails the test below and stores 0.
    const real32 y = x + 0.5f;
    if (!(y > 0.0f)) return 0;
    if (y >= 65535.0f) return 65535;
    return (uint16)(int32)y;
}

void copyPixel(const PlaneView<const uint16>& in, const PlaneView<uint16>& out, int32 r, int32 c)
{
    for (int32 k = 0; k < 3; ++k) out(r, c, k) = in(r, c, k);
}

void copyRow(const PlaneView<const uint16>& in, const PlaneView<uint16>& out, int32 r)
{
    for (int32 c = 0; c < in.Width(); ++c) copyPixel(in, out, r, c);
}

uint16 smartBlurSample(const PlaneView<const uint16>& in, int32 r, int32 c, int32 k)
{
    const int32 v = in(r, c, k);
    const int32 N = in(r - 1, c, k), S = in(r + 1, c, k), W = in(r, c - 1, k), E = in(r, c + 1, k);
    // A negative g means west–east differ less than north–south, so the west–east pair is
    // averaged.
    const int32 g = std::abs(W - E) - std::abs(N - S);
    const int32 a = std::abs(g);
    // The thresholds scale with the sample but have floors. With v = 10000, T0 = 500 and T1 =
    // 2000, so a = 1250 gives f = 0.5; below v = 4000 the floors 200 and 800 apply.
    const int32 T0 = std::max((int32)(0.05f * (real32)v), 200);
    const int32 T1 = std::max((int32)(0.2f * (real32)v), 800);
    const real32 f = std::clamp((real32)(a - T0) / (real32)(T1 - T0), 0.0f, 1.0f);
    if (!(f > 0.0f)) return (uint16)v;
    const int32 pair = g < 0 ? W + E : N + S;
    // Plane 1 takes the plain pair mean; the other planes weight the centre twice. With v = 1000,
    // W = E = 1200, N = 600 and S = 1400, g = -800 and f = 1, so plane 1 stores 1200.
    const int32 s = k == 1 ? (pair + 1) >> 1 : (pair + 2 * v + 2) >> 2;
    return store16((real32)v + f * (real32)(s - v));
}

} // namespace

void demosaicSmartBlur(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input)
{
    // Without a file (a measure of the method itself) nothing goes to the debug hook.
    if (imageFile) saveMask(ctx, imageFile, "demosaic-blur-before", input);
    image::prepareImage(hostOf(ctx), output, input, 0, 3, 1);
    dng_image& outImage = *output;
    parallelize(ctx, "demosaicSmartBlur", rowCount(input), [&](uint32 first, uint32 end) {
        const PlaneView<const uint16> in(input);
        const PlaneView<uint16> out(outImage);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            // The first and last rows lack a north or south neighbour and are copied whole.
            if (r == 0 || r == in.Height() - 1) {
                copyRow(in, out, r);
                continue;
            }
            copyPixel(in, out, r, 0);
            if (in.Width() > 1) copyPixel(in, out, r, in.Width() - 1);
            for (int32 c = 1; c < in.Width() - 1; ++c) {
                const int32 site = sitePlane(r, c);
                for (int32 k = 0; k < 3; ++k)
                    out(r, c, k) = k == site ? in(r, c, k) : smartBlurSample(in, r, c, k);
            }
        }
    });
}

} // namespace bayer::detail
