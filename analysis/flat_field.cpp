#include "analysis/flat_field.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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
    const size_t u = (size_t)(0.05f * (float)n);
    if (u > 0) {
        std::nth_element(v.begin(), v.begin() + (std::ptrdiff_t)u, v.end());
        std::nth_element(v.begin() + (std::ptrdiff_t)u, v.begin() + (std::ptrdiff_t)(n - u), v.end());
    }
    uint64 sum = 0;
    for (size_t i = u; i < n - u; ++i) sum += v[i];
    return (uint16)(sum / (uint64)(n - 2 * u));
}

void offerMeans(const ZaffrelCtx& ctx, const char* name, const BlockMeans& means, uint32 rows, uint32 cols)
{
    if (!isMaskSelected(ctx, name)) return;
    AutoPtr<dng_image> img(hostOf(ctx).Make_dng_image(dng_rect((int32)rows, (int32)cols), 3, ttShort));
    dng_pixel_buffer& buf = img->Buffer();
    for (uint32 r = 0; r < rows; ++r)
        for (uint32 c = 0; c < cols; ++c)
            for (uint32 p = 0; p < 3; ++p)
                *buf.DirtyPixel_uint16((int32)r, (int32)c, buf.fPlane + p) = means[p][(size_t)r * cols + c];
    saveMask(ctx, ctx.outputPath.Get(), name, *img);
}


// The two blocks whose centres bracket a position along one axis of the crop, and how far the
// position lies from the first centre towards the second. Outside the outermost centres the
// two outermost blocks are taken and the fraction runs past 0 or 1: the gain goes on along the
// line through their means out to the crop's edge, as the vignette it follows goes on falling.
struct BlockTap {
    uint32 first = 0, second = 0;
    float fraction = 0.0f;
};

BlockTap blockTap(uint32 pos, uint32 length, int32 log2, uint32 blocks)
{
    const uint32 bs = 1u << log2;
    auto centre = [&](uint32 b) {
        const uint32 start = b * bs;
        return 0.5f * (float)(start + std::min(length, start + bs) - 1);
    };
    if (blocks < 2) return {0, 0, 0.0f};
    uint32 b = std::min(pos >> log2, blocks - 1);
    if ((float)pos < centre(b) && b > 0) --b;
    if (b + 1 >= blocks) b = blocks - 2;
    const float c0 = centre(b);
    return {b, b + 1, ((float)pos - c0) / (centre(b + 1) - c0)};
}

} // namespace

void smoothBlockMeans(std::vector<uint16>& means, uint32 rows, uint32 cols, int passes)
{
    if (rows == 0 || cols == 0) return;
    // The grid with a ring of one block around it. Beyond the grid the means go on along the line
    // through the two outermost ones (never below 0), so that a fall-off towards the edges, as
    // vignetting gives, is smoothed like the rest instead of being lifted there; with one block
    // across, the ring repeats it.
    const size_t pw = (size_t)cols + 2, ph = (size_t)rows + 2;
    std::vector<float> pad(pw * ph);
    auto cell = [&](size_t r, size_t c) -> float& { return pad[r * pw + c]; };
    auto beyond = [](float edge, float inner) { return std::max(0.0f, 2.0f * edge - inner); };
    for (int pass = 0; pass < passes; ++pass) {
        for (size_t r = 0; r < rows; ++r)
            for (size_t c = 0; c < cols; ++c) cell(r + 1, c + 1) = (float)means[r * cols + c];
        for (size_t c = 1; c <= cols; ++c) {
            cell(0, c) = rows > 1 ? beyond(cell(1, c), cell(2, c)) : cell(1, c);
            cell(ph - 1, c) = rows > 1 ? beyond(cell(ph - 2, c), cell(ph - 3, c)) : cell(ph - 2, c);
        }
        for (size_t r = 0; r < ph; ++r) {
            cell(r, 0) = cols > 1 ? beyond(cell(r, 1), cell(r, 2)) : cell(r, 1);
            cell(r, pw - 1) = cols > 1 ? beyond(cell(r, pw - 2), cell(r, pw - 3)) : cell(r, pw - 2);
        }
        for (size_t r = 1; r <= rows; ++r) {
            for (size_t c = 1; c <= cols; ++c) {
                const float diagonal = cell(r - 1, c - 1) + cell(r - 1, c + 1) + cell(r + 1, c - 1) + cell(r + 1, c + 1);
                const float edge = cell(r - 1, c) + cell(r, c - 1) + cell(r, c + 1) + cell(r + 1, c);
                const float sum = diagonal + 2.0f * edge + 4.0f * cell(r, c);
                means[(r - 1) * cols + (c - 1)] = (uint16)std::clamp(sum * 0.0625f, 0.0f, 65535.0f);
            }
        }
    }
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
    const uint32 step = std::max<uint32>(ctx.superResolution, 1);
    const uint16 black = flat.Stage3BlackLevel();
    const size_t blocks = (size_t)rows * cols;

    BlockMeans means;
    try {
        for (auto& m : means) m.assign(blocks, 0);
    } catch (const std::bad_alloc&) {
        ThrowMemoryFull();
    }

    auto blockTop = [&](uint32 br) { return (int64)crop.t + (int64)br * bs; };
    auto blockLeft = [&](uint32 bc) { return (int64)crop.l + (int64)bc * bs; };

    const dng_pixel_buffer& src = input->Buffer();
    parallelize(ctx, "computeFlatField:collect", (uint32)blocks, [&](uint32 first, uint32 end) {
        std::array<std::vector<uint16>, 3> samples;
        for (uint32 i = first; i < end; ++i) {
            const uint32 br = i / cols, bc = i % cols;
            const int64 y0 = blockTop(br), y1 = std::min<int64>(crop.b, y0 + bs);
            const int64 x0 = blockLeft(bc), x1 = std::min<int64>(crop.r, x0 + bs);
            for (auto& s : samples) s.clear();
            for (int64 y = y0; y < y1; y += step) {
                const uint16* p = src.ConstPixel_uint16((int32)y, (int32)x0, src.fPlane);
                const int64 stride = (int64)src.fColStep * step;
                for (int64 x = x0; x < x1; x += step, p += stride)
                    for (uint32 k = 0; k < 3; ++k) samples[k].push_back(p[k * src.fPlaneStep]);
            }
            for (uint32 k = 0; k < 3; ++k) {
                const int32 m = (int32)trimmedMean(samples[k]) - (int32)black;
                means[k][i] = (uint16)std::clamp(m, 0, 65535);
            }
        }
    });
    offerMeans(ctx, "ff-means", means, rows, cols);

    std::array<float, 3> maxima{};
    for (uint32 k = 0; k < 3; ++k) {
        smoothBlockMeans(means[k], rows, cols, 5);
        maxima[k] = blocks ? (float)*std::max_element(means[k].begin(), means[k].end()) : 0.0f;
    }
    offerMeans(ctx, "ff-smoothed", means, rows, cols);
    // A plane without any signal above black gives no gain to divide by; it would turn the whole
    // merge into NaN.
    if (blocks && (maxima[0] <= 0.0f || maxima[1] <= 0.0f || maxima[2] <= 0.0f))
        ThrowProgramError("Flat field has no signal above the black level");

    image::prepareImage(hostOf(ctx), gain, *input, ttFloat, 3, 1);
    const dng_rect& b = gain->Bounds();
    gain->SetConstant_real32(1.0f, dng_rect(b.t, b.l, crop.t, b.r));
    gain->SetConstant_real32(1.0f, dng_rect(crop.t, b.l, crop.b, crop.l));
    gain->SetConstant_real32(1.0f, dng_rect(crop.t, crop.r, crop.b, b.r));
    gain->SetConstant_real32(1.0f, dng_rect(crop.b, b.l, b.b, b.r));

    // Each block's mean stands for the block's centre; the gain runs linearly between the centres
    // of neighbouring blocks and on along the same lines from the outermost centres to the crop's
    // edges, limited to the plane's range (0 to its largest mean). Anchoring the means at the
    // blocks' top-left pixels instead would shift the whole correction by half a block, and
    // holding the outermost means out to the edges would leave the frame's rim dark.
    std::vector<BlockTap> columnTaps;
    try {
        columnTaps.resize(cropW);
    } catch (const std::bad_alloc&) {
        ThrowMemoryFull();
    }
    for (uint32 x = 0; x < cropW; ++x) columnTaps[x] = blockTap(x, cropW, log2, cols);

    // One job index per block row, the last one cut at the crop's bottom, so that a crop lower
    // than one block is written too.
    dng_pixel_buffer& dst = gain->Buffer();
    parallelize(ctx, "computeFlatField:write", rows, [&](uint32 first, uint32 end) {
        const int64 yEnd = std::min<int64>(crop.b, blockTop(end));
        for (int64 y = blockTop(first); y < yEnd; ++y) {
            const BlockTap row = blockTap((uint32)(y - crop.t), cropH, log2, rows);
            const float u = row.fraction;
            float* out = dst.DirtyPixel_real32((int32)y, crop.l, dst.fPlane);
            for (uint32 x = 0; x < cropW; ++x, out += dst.fColStep) {
                const BlockTap& column = columnTaps[x];
                const float t = column.fraction;
                for (uint32 k = 0; k < 3; ++k) {
                    const std::vector<uint16>& M = means[k];
                    const float m00 = M[(size_t)row.first * cols + column.first];
                    const float m01 = M[(size_t)row.first * cols + column.second];
                    const float m10 = M[(size_t)row.second * cols + column.first];
                    const float m11 = M[(size_t)row.second * cols + column.second];
                    const float g =
                        (m11 * t * u + (m10 * (1.0f - t) * u + (m00 * (1.0f - t) * (1.0f - u) + m01 * t * (1.0f - u)))) /
                        maxima[k];
                    out[k * dst.fPlaneStep] = std::clamp(g, 0.0f, 1.0f);
                }
            }
        }
    });
    saveMask(ctx, ctx.outputPath.Get(), "ff-gain", *gain);
}

} // namespace exposure
