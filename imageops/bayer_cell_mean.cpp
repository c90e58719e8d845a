/*
 * Computes the mean of a one-plane mosaic over a square window, with float samples first brought
 * to the 16-bit scale. Each parallel band keeps its own vector of per-column sums. For every
 * output row it sums the window's rows into that vector, then adds up the window's column sums at
 * each column. A row therefore costs about (nv + nh) x W additions rather than nv x nh x W.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer.h"
#include "imageops/image_prepare.h"

namespace bayer {

namespace {

// Brings a sample to the 16-bit scale, so a float 1.0 becomes 65535.
template <typename T>
float sample16(const T* p);
template <>
float sample16<uint16>(const uint16* p)
{
    return (float)*p;
}
template <>
float sample16<real32>(const real32* p)
{
    return *p * 65535.0f;
}

// The first of the window's n rows (or columns) for position i of an extent of size.
int32 windowStart(int32 i, int32 n, int32 size) { return std::max(0, std::min(i, size - n)); }

template <typename T>
void cellMeanTmpl(const ZaffrelCtx& ctx, dng_image& out, const dng_image& mosaic, int32 cell, uint16 black)
{
    const dng_pixel_buffer& src = mosaic.Buffer();
    dng_pixel_buffer& dst = out.Buffer();
    const dng_rect& b = mosaic.Bounds();
    const int32 H = (int32)b.H(), W = (int32)b.W();
    // A window larger than the image shrinks to fit it, and scale is 1 over the samples actually
    // summed: cell 4 on a 3-row mosaic averages 3 x 4 samples.
    const int32 nv = std::min(cell, H), nh = std::min(cell, W);
    const float scale = 1.0f / (float)(nv * nh);
    parallelize(ctx, "cellMean", (uint32)H, [&](uint32 first, uint32 end) {
        std::vector<float> columns((size_t)W);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            const int32 top = windowStart(r, nv, H);
            std::fill(columns.begin(), columns.end(), 0.0f);
            for (int32 y = top; y < top + nv; ++y) {
                const T* p = static_cast<const T*>(src.ConstPixel(b.t + y, b.l, src.fPlane));
                for (int32 c = 0; c < W; ++c) columns[(size_t)c] += sample16(p + (size_t)c * src.fColStep);
            }
            uint16* d = dst.DirtyPixel_uint16(b.t + r, b.l, dst.fPlane);
            for (int32 c = 0; c < W; ++c) {
                const int32 left = windowStart(c, nh, W);
                float sum = 0.0f;
                for (int32 x = left; x < left + nh; ++x) sum += columns[(size_t)x];
                // Example: cell 2, black 64 and a window of 100, 200, 300, 400 give 1000 x 0.25 -
                // 64 = 186. The negated test below also sends NaN to 0.
                const float v = sum * scale - (float)black;
                d[(size_t)c * dst.fColStep] = !(v > 0.0f) ? 0 : (v >= 65535.0f ? 65535 : (uint16)std::lround(v));
            }
        }
    });
}

} // namespace

void cellMean(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic, uint32 cell, uint16 black)
{
    if (mosaic.Planes() != 1) ThrowNotYetImplemented("Cell mean of an image that is not a mosaic");
    // Only cell sizes 1 to 64 are accepted. The output is prepared before the pixel type is
    // checked, so an unsupported type throws with the output already made.
    if (cell == 0 || cell > 64) ThrowProgramError("Cell mean of an unusable cell size");
    image::prepareImage(hostOf(ctx), output, mosaic, ttShort, 1, 1);
    switch (mosaic.PixelType()) {
    case ttShort:
        cellMeanTmpl<uint16>(ctx, *output, mosaic, (int32)cell, black);
        break;
    case ttFloat:
        cellMeanTmpl<real32>(ctx, *output, mosaic, (int32)cell, black);
        break;
    default:
        ThrowNotYetImplemented("Cell mean for unsupported pixel type");
    }
}

} // namespace bayer
