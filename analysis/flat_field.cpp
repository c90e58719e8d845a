/*
 * Builds a flat-field gain image from a flat-field negative's stage-3 image. flatBlockMeans tiles
 * the default crop into blocks of 2^log2 pixels and takes a trimmed, black-subtracted mean per
 * block and plane. computeFlatField then fits one SmoothSurface to each plane's means and
 * evaluates it at every crop pixel of a float image. It divides each plane by that plane's largest
 * value and sets 1.0 outside the crop. The block grid arithmetic (rows, cols, step) is computed in
 * three places and must agree, because SmoothSurface reads the means in the same row-major order.
 * Debug images of the input, means, fitted means and gain are passed to saveMask.
 */
#include "analysis/flat_field.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/flat_surface.h"
#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"
#include "sdk/host/host.h"

namespace exposure {

namespace {

using BlockMeans = std::array<std::vector<uint16>, 3>;

// Mean of the samples left after dropping the lowest and highest 5 percent; two partial
// selections instead of a sort.
uint16 trimmedMean(std::vector<uint16>& v)
{
    const size_t n = v.size();
    if (n == 0) return 0;
    // u is 5 % of the count, rounded down: n = 100 gives u = 5 and averages the 90 values of rank
    // 5 .. 94; below 20 samples u is 0 and every sample counts.
    const size_t u = (size_t)(0.05f * (float)n);
    if (u > 0) {
        // After this selection nothing before index u is larger than v[u]; the second, confined to
        // [u, n), puts rank n - u in place, so [u, n - u) holds exactly the middle ranks,
        // unordered.
        std::nth_element(v.begin(), v.begin() + (std::ptrdiff_t)u, v.end());
        std::nth_element(v.begin() + (std::ptrdiff_t)u, v.begin() + (std::ptrdiff_t)(n - u), v.end());
    }
    uint64 sum = 0;
    for (size_t i = u; i < n - u; ++i) sum += v[i];
    // n - 2u is at least 0.9 n, so the divisor is never zero once n > 0.
    return (uint16)(sum / (uint64)(n - 2 * u));
}

void offerMeans(const ZaffrelCtx& ctx, const char* name, const BlockMeans& means, uint32 rows, uint32 cols)
{
    if (!isMaskSelected(ctx, name)) return;
    // One pixel per block, rows high and cols wide, each plane filled from the block's row-major
    // index in means.
    AutoPtr<dng_image> img(hostOf(ctx).Make_dng_image(dng_rect((int32)rows, (int32)cols), 3, ttShort));
    dng_pixel_buffer& buf = img->Buffer();
    for (uint32 r = 0; r < rows; ++r)
        for (uint32 c = 0; c < cols; ++c)
            for (uint32 p = 0; p < 3; ++p)
                *buf.DirtyPixel_uint16((int32)r, (int32)c, buf.fPlane + p) = means[p][(size_t)r * cols + c];
    saveMask(ctx, ctx.outputPath.Get(), name, *img);
}

} // namespace

BlockMeans flatBlockMeans(const ZaffrelCtx& ctx, const dng_image& flat, const dng_rect& crop, int32 log2, uint32 step,
                          uint16 black)
{
    const uint32 bs = 1u << log2;
    // Block counts round up: a 1000-row crop with log2 = 6 gives 16 block rows, the last holding
    // only rows 960 .. 999.
    const uint32 rows = (crop.H() + bs - 1) >> log2;
    const uint32 cols = (crop.W() + bs - 1) >> log2;
    const size_t blocks = (size_t)rows * cols;
    BlockMeans means;
    try {
        for (auto& m : means) m.assign(blocks, 0);
    } catch (const std::bad_alloc&) {
        // An allocation failure is reported as the SDK's memory-full error instead of escaping as
        // std::bad_alloc.
        ThrowMemoryFull();
    }
    const dng_pixel_buffer& src = flat.Buffer();
    parallelize(ctx, "computeFlatField:collect", (uint32)blocks, [&](uint32 first, uint32 end) {
        // Each worker keeps its own sample buffers and reuses their capacity across blocks; every
        // block writes only its own index, so workers never share an output slot.
        std::array<std::vector<uint16>, 3> samples;
        for (uint32 i = first; i < end; ++i) {
            const uint32 br = i / cols, bc = i % cols;
            const int64 y0 = (int64)crop.t + (int64)br * bs, y1 = std::min<int64>(crop.b, y0 + bs);
            const int64 x0 = (int64)crop.l + (int64)bc * bs, x1 = std::min<int64>(crop.r, x0 + bs);
            for (auto& s : samples) s.clear();
            // Sampling starts at each block's first row and column and takes every step-th one, so
            // the pointer advances step columns at a time.
            for (int64 y = y0; y < y1; y += step) {
                const uint16* p = src.ConstPixel_uint16((int32)y, (int32)x0, src.fPlane);
                const int64 stride = (int64)src.fColStep * step;
                for (int64 x = x0; x < x1; x += step, p += stride)
                    for (uint32 k = 0; k < 3; ++k) samples[k].push_back(p[k * src.fPlaneStep]);
            }
            for (uint32 k = 0; k < 3; ++k) {
                // Black is taken off after trimming, and a mean below black gives 0.
                const int32 m = (int32)trimmedMean(samples[k]) - (int32)black;
                means[k][i] = (uint16)std::clamp(m, 0, 65535);
            }
        }
    });
    return means;
}

void computeFlatField(const ZaffrelCtx& ctx, AutoPtr<dng_image>& gain, const dng_negative& flat)
{
    const dng_image* input = flat.Stage3Image();
    // Three 16-bit samples are read per pixel; anything else would be read past its end.
    if (!input) ThrowProgramError("Flat field has no image");
    if (input->Planes() != 3 || input->PixelType() != ttShort)
        ThrowNotYetImplemented("Flat field must be a three-plane 16-bit image");
    saveMask(ctx, ctx.outputPath.Get(), "ff-input", *input);

    const dng_rect crop = flat.DefaultCropArea();
    const uint32 cropH = crop.H();
    const uint32 cropW = crop.W();
    const int32 log2 = ctx.exposureBlockLog2;
    const uint32 bs = 1u << log2;
    const uint32 rows = (cropH + bs - 1) >> log2;
    const uint32 cols = (cropW + bs - 1) >> log2;
    // A superResolution of 0 still samples every pixel.
    const uint32 step = std::max<uint32>(ctx.superResolution, 1);
    const size_t blocks = (size_t)rows * cols;

    BlockMeans means = flatBlockMeans(ctx, *input, crop, log2, step, flat.Stage3BlackLevel());
    offerMeans(ctx, "ff-means", means, rows, cols);
    // A plane without any signal above black gives no gain to divide by; it would turn the whole
    // merge into NaN.
    for (const auto& m : means)
        if (blocks && *std::max_element(m.begin(), m.end()) == 0)
            ThrowProgramError("Flat field has no signal above the black level");

    // The fall-off is followed by a surface fitted to the block means rather than by smoothing
    // the means over neighbouring blocks: such smoothing reaches the further across the frame,
    // and flattens its fall-off the more, the fewer blocks the frame has.
    std::vector<SmoothSurface> surfaces;
    // Built from the same crop size, log2 and step as the means, so each surface's grid matches
    // their row-major order.
    for (const auto& m : means) surfaces.emplace_back(m, cropH, cropW, log2, step);
    if (isMaskSelected(ctx, "ff-smoothed")) {
        BlockMeans fitted = means;
        for (uint32 k = 0; k < 3; ++k)
            for (uint32 br = 0; br < rows; ++br)
                for (uint32 bc = 0; bc < cols; ++bc)
                    fitted[k][(size_t)br * cols + bc] =
                        (uint16)std::clamp(std::lround(surfaces[k].blockMean(br, bc)), 0l, 65535l);
        offerMeans(ctx, "ff-smoothed", fitted, rows, cols);
    }

    image::prepareImage(hostOf(ctx), gain, *input, ttFloat, 3, 1);
    const dng_rect& b = gain->Bounds();
    // Four strips around the crop: full width above and below it, and left and right of it within
    // its rows; a crop equal to the bounds leaves all four empty.
    gain->SetConstant_real32(1.0f, dng_rect(b.t, b.l, crop.t, b.r));
    gain->SetConstant_real32(1.0f, dng_rect(crop.t, b.l, crop.b, crop.l));
    gain->SetConstant_real32(1.0f, dng_rect(crop.t, crop.r, crop.b, b.r));
    gain->SetConstant_real32(1.0f, dng_rect(crop.b, b.l, b.b, b.r));

    // The surfaces at every pixel of the crop, each row's largest values kept, then divided by
    // each plane's largest value.
    dng_pixel_buffer& dst = gain->Buffer();
    std::vector<std::array<float, 3>> rowMaxima(cropH, {0.0f, 0.0f, 0.0f});
    parallelize(ctx, "computeFlatField:write", cropH, [&](uint32 first, uint32 end) {
        for (uint32 y = first; y < end; ++y) {
            // Surface coordinates are relative to the crop's top-left corner, so y and x are crop
            // offsets; each plane's row coefficients are computed once and reused for every
            // column.
            float* out = dst.DirtyPixel_real32(crop.t + (int32)y, crop.l, dst.fPlane);
            for (uint32 k = 0; k < 3; ++k) {
                const std::vector<double> row = surfaces[k].alongRow(y);
                float top = 0.0f;
                for (uint32 x = 0; x < cropW; ++x) {
                    const float v = (float)surfaces[k].columnValue(row, x);
                    out[x * dst.fColStep + k * dst.fPlaneStep] = v;
                    top = std::max(top, v);
                }
                // Each row writes only its own entry, so the parallel rows need no lock; the
                // reduction to one maximum per plane follows serially.
                rowMaxima[y][k] = top;
            }
        }
    });
    std::array<float, 3> maxima{0.0f, 0.0f, 0.0f};
    for (const auto& m : rowMaxima)
        for (uint32 k = 0; k < 3; ++k) maxima[k] = std::max(maxima[k], m[k]);
    // Positive block means do not bound the fitted surface, so its maxima are checked again before
    // being divided by.
    if (cropH && cropW && (maxima[0] <= 0.0f || maxima[1] <= 0.0f || maxima[2] <= 0.0f))
        ThrowProgramError("Flat field has no signal above the black level");
    parallelize(ctx, "computeFlatField:scale", cropH, [&](uint32 first, uint32 end) {
        for (uint32 y = first; y < end; ++y) {
            float* out = dst.DirtyPixel_real32(crop.t + (int32)y, crop.l, dst.fPlane);
            for (uint32 x = 0; x < cropW; ++x)
                for (uint32 k = 0; k < 3; ++k) {
                    float& g = out[x * dst.fColStep + k * dst.fPlaneStep];
                    // Example: a fitted value of 3000 with a plane maximum of 4000 gives 0.75;
                    // negative fitted values end at 0.
                    g = std::clamp(g / maxima[k], 0.0f, 1.0f);
                }
        }
    });
    saveMask(ctx, ctx.outputPath.Get(), "ff-gain", *gain);
}

} // namespace exposure
