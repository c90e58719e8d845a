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
    const int32 g = std::abs(W - E) - std::abs(N - S);
    const int32 a = std::abs(g);
    const int32 T0 = std::max((int32)(0.05f * (real32)v), 200);
    const int32 T1 = std::max((int32)(0.2f * (real32)v), 800);
    const real32 f = std::clamp((real32)(a - T0) / (real32)(T1 - T0), 0.0f, 1.0f);
    if (!(f > 0.0f)) return (uint16)v;
    const int32 pair = g < 0 ? W + E : N + S;
    const int32 s = k == 1 ? (pair + 1) >> 1 : (pair + 2 * v + 2) >> 2;
    return store16((real32)v + f * (real32)(s - v));
}

constexpr real32 kEps = 0.0065535f;

uint16 vngSample(const PlaneView<const uint16>& in, int32 r, int32 c, int32 k)
{
    auto s = [&](int32 dv, int32 dh) { return (real32)in(r + dv, c + dh, k); };
    const real32 v = s(0, 0);
    const real32 N = s(-1, 0), S = s(1, 0), W = s(0, -1), E = s(0, 1);
    const real32 NN = s(-2, 0), SS = s(2, 0), WW = s(0, -2), EE = s(0, 2);
    const real32 NE = s(-1, 1), NW = s(-1, -1), SE = s(1, 1), SW = s(1, -1);
    const real32 dNS = std::fabs(N - S), dEW = std::fabs(E - W);
    const real32 diag = (dNS + dEW) / 2.0f;
    // N, S, E, W, NE, NW, SE, SW
    const real32 g[8] = {std::fabs(v - NN) / 2.0f + dNS, std::fabs(v - SS) / 2.0f + dNS,
                         std::fabs(v - EE) / 2.0f + dEW, std::fabs(v - WW) / 2.0f + dEW,
                         diag + std::fabs(NE - SW),      diag + std::fabs(NW - SE),
                         diag + std::fabs(NW - SE),      diag + std::fabs(NE - SW)};
    real32 gmin = g[0], gmax = g[0];
    for (real32 x : g) {
        gmin = std::min(gmin, x);
        gmax = std::max(gmax, x);
    }
    if (gmax < 655.35f) return (uint16)v;
    const real32 q = gmax / (gmin + kEps);
    if (q < 2.5f) return (uint16)v;

    const real32 T = 1.5f * gmin + 1.0f;
    const bool nativeNS = sitePlane(r + 1, c) == k;
    const bool nativeEW = sitePlane(r, c + 1) == k;
    const real32 orth[4] = {N, S, E, W};
    const real32 diagValue[4] = {(N + E) / 2.0f, (N + W) / 2.0f, (S + E) / 2.0f, (S + W) / 2.0f};
    real32 sum = 0.0f, weights = 0.0f;
    for (int32 d = 0; d < 4; ++d) {
        if (g[d] > T) continue;
        const real32 w = 1.0f / (g[d] + kEps);
        const bool native = d < 2 ? nativeNS : nativeEW;
        if (native) {
            sum += w * orth[d];
            weights += w;
        } else {
            sum += 2.0f * w * ((v + orth[d]) / 2.0f);
            weights += 2.0f * w;
        }
    }
    for (int32 d = 0; d < 4; ++d) {
        if (g[4 + d] > T) continue;
        const real32 w = 1.0f / (g[4 + d] + kEps);
        sum += w * diagValue[d];
        weights += w;
    }
    const real32 estimate = sum / weights;
    const real32 f = std::clamp((q - 2.5f) / 2.5f, 0.0f, 1.0f);
    return store16(v + f * (estimate - v));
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

void demosaicVNG(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input)
{
    if (imageFile) saveMask(ctx, imageFile, "demosaic-vng-before", input);
    image::prepareImage(hostOf(ctx), output, input, 0, 3, 1);
    dng_image& outImage = *output;
    // One item per pair of rows; an odd last row forms a pair of its own so that it is written.
    const uint32 height = rowCount(input);
    const uint32 pairs = height / 2 + (height & 1);
    parallelize(ctx, "demosaicVNG", pairs, [&](uint32 first, uint32 end) {
        const PlaneView<const uint16> in(input);
        const PlaneView<uint16> out(outImage);
        const int32 H = in.Height(), W = in.Width();
        const int32 rowEnd = std::min<int64>((int64)end * 2, H);
        for (int32 r = (int32)first * 2; r < rowEnd; ++r) {
            // Only samples whose two-pixel neighbourhood lies inside the image are refined;
            // the first two and last two rows and columns are copied.
            if (r < 2 || r > H - 3) {
                copyRow(in, out, r);
                continue;
            }
            for (int32 c = 0; c < W; ++c) {
                if (c < 2 || c > W - 3) {
                    copyPixel(in, out, r, c);
                    continue;
                }
                const int32 site = sitePlane(r, c);
                for (int32 k = 0; k < 3; ++k) out(r, c, k) = k == site ? in(r, c, k) : vngSample(in, r, c, k);
            }
        }
    });
}

} // namespace bayer::detail
