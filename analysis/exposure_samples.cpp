#include "analysis/exposure_samples.h"

#include <algorithm>

#include "analysis/alignment_offsets.h"
#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "io/debug_hook.h"
#include "sdk/host/host.h"

namespace exposure {

namespace {

// Clamped so that a fraction above 1 cannot overflow the 16-bit limit.
uint16 sampleLimit(float fraction)
{
    const float v = 65535.0f * fraction;
    if (!(v > 0.0f)) return 0;
    if (v >= 65535.0f) return 65535;
    return (uint16)v;
}

struct Usable {
    uint16 refBlack;
    uint16 frmBlack;
    uint16 limit;
    bool operator()(uint16 ref, uint16 frm) const
    {
        return frmBlack < frm && frm < limit && refBlack < ref && ref < limit;
    }
};

void saveBlockImage(const ZaffrelCtx& ctx, const BlockSums& sums, size_t firstBlock, uint32 rows, uint32 cols,
                    uint32 blockSide, bool frameSide, const char* name, const char* maskName)
{
    AutoPtr<dng_image> img(hostOf(ctx).Make_dng_image(dng_rect(rows, cols), 1, ttFloat));
    dng_pixel_buffer& buf = img->Buffer();
    for (uint32 r = 0; r < rows; ++r)
        for (uint32 c = 0; c < cols; ++c) {
            const BlockSum& s = sums[firstBlock + (size_t)r * cols + c];
            float v = (float)(frameSide ? s.second : s.first);
            v = v / 65535.0f;
            v = v / (float)blockSide;
            v = v / (float)blockSide;
            v = v / 65535.0f;
            *buf.DirtyPixel_real32((int32)r, (int32)c) = v;
        }
    saveMask(ctx, name, maskName, *img);
}

} // namespace

float computeExposureSamples(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame,
                             const dng_point& offset, BlockSums& sums, const char* name)
{
    const uint16 black = blackLevelOf(ctx);
    return computeExposureSamples(ctx, reference, frame, offset, sums, name, black, black);
}

float computeExposureSamples(const ZaffrelCtx& ctx, const dng_image& reference, const dng_image& frame,
                             const dng_point& offset, BlockSums& sums, const char* name, uint16 referenceBlack,
                             uint16 frameBlack)
{
    const Usable usable{referenceBlack, frameBlack, sampleLimit(ctx.highlightFraction)};
    dng_point refStart, frmStart;
    alignment::splitOffset(refStart, frmStart, offset);

    const int64 frameH = frame.Bounds().H();
    const int64 frameW = frame.Bounds().W();
    const int64 overlapH = std::max<int64>(0, frameH - std::abs((int64)offset.v));
    const int64 overlapW = std::max<int64>(0, frameW - std::abs((int64)offset.h));
    const uint32 s = ctx.superResolution == 2 ? 2 : 1;
    const uint32 log2Side = (uint32)ctx.exposureBlockLog2 + (s == 2 ? 1 : 0);
    const int64 side = (int64)1 << log2Side;
    const uint32 rows = (uint32)((overlapH + side - 1) / side);
    const uint32 cols = (uint32)((overlapW + side - 1) / side);
    const size_t firstBlock = sums.size();
    const size_t blocks = (size_t)rows * cols;
    sums.resize(firstBlock + blocks, BlockSum(0, 0));

    const dng_pixel_buffer& rbuf = reference.Buffer();
    const dng_pixel_buffer& fbuf = frame.Buffer();
    const int64 refH = reference.Bounds().H();
    const int64 refW = reference.Bounds().W();
    const bool mosaic = frame.Planes() == 1;
    auto refAt = [&rbuf](int64 y, int64 x) {
        return rbuf.ConstPixel_uint16(rbuf.fArea.t + (int32)y, rbuf.fArea.l + (int32)x, rbuf.fPlane);
    };
    auto frmAt = [&fbuf](int64 y, int64 x) {
        return fbuf.ConstPixel_uint16(fbuf.fArea.t + (int32)y, fbuf.fArea.l + (int32)x, fbuf.fPlane);
    };

    // A slice takes whole rows of blocks and walks them image row by image row, so that the
    // samples are read in the order they lie in memory; each block's sums are its own.
    parallelize(ctx, "computeExposureSamples", rows, [&](uint32 first, uint32 end) {
        const uint32 refBlack = usable.refBlack, frmBlack = usable.frmBlack;
        for (uint32 br = first; br < end; ++br) {
            BlockSum* rowSums = &sums[firstBlock + (size_t)br * cols];
            const int64 y0 = (int64)br * side;
            const int64 y1 = std::min(y0 + side, overlapH);
            auto add = [&](BlockSum& sum, uint32 a, uint32 b, uint32 weight) {
                const bool ok = usable((uint16)a, (uint16)b);
                sum.first += ok ? weight * (a - refBlack) : 0u;
                sum.second += ok ? weight * (b - frmBlack) : 0u;
            };
            if (mosaic) {
                // A group is the 2 x 2 sites (doubled: one sample of each of 2 x 2 sensor sites)
                // at the same point of the scene in both images, whatever their colour phases:
                // any 2 x 2 sites hold red, blue and two greens. Rounding the frame's group to its
                // own colour grid instead would pair scene points up to a site apart, and the
                // edges along the block borders would tilt each block's ratio.
                // Where the phases differ, a site is paired with one of another colour: a group
                // then counts only whole, or a clipped green would leave its partner red out of
                // one image's sum alone.
                const int64 ss = (int64)s;
                const bool phasesDiffer = ((((int64)refStart.v / ss) ^ ((int64)frmStart.v / ss)) |
                                           (((int64)refStart.h / ss) ^ ((int64)frmStart.h / ss))) & 1;
                const int64 step = 2 * ss;
                const int64 rc = rbuf.fColStep, fc = fbuf.fColStep;
                for (int64 y = y0; y < y1; y += step) {
                    const int64 Y = y + refStart.v;
                    const int64 Yf = y + frmStart.v;
                    // Groups reaching past the last row or column of odd-sized images are skipped.
                    if (Y + s >= refH || Yf + s >= frameH) continue;
                    const uint16* r0 = refAt(Y, 0);
                    const uint16* r1 = refAt(Y + s, 0);
                    const uint16* f0 = frmAt(Yf, 0);
                    const uint16* f1 = frmAt(Yf + s, 0);
                    for (uint32 bc = 0; bc < cols; ++bc) {
                        BlockSum sum = rowSums[bc];
                        const int64 x0 = (int64)bc * side;
                        const int64 x1 = std::min(x0 + side, overlapW);
                        for (int64 x = x0; x < x1; x += step) {
                            const int64 X = x + refStart.h;
                            const int64 Xf = x + frmStart.h;
                            if (X + s >= refW || Xf + s >= frameW) continue;
                            const int64 a0 = X * rc, a1 = (X + s) * rc, b0 = Xf * fc, b1 = (Xf + s) * fc;
                            if (phasesDiffer && !(usable(r0[a0], f0[b0]) && usable(r0[a1], f0[b1]) &&
                                                  usable(r1[a0], f1[b0]) && usable(r1[a1], f1[b1])))
                                continue;
                            add(sum, r0[a0], f0[b0], 1);
                            add(sum, r0[a1], f0[b1], 1);
                            add(sum, r1[a0], f1[b0], 1);
                            add(sum, r1[a1], f1[b1], 1);
                        }
                        rowSums[bc] = sum;
                    }
                }
            } else {
                const int32 rp = rbuf.fPlaneStep;
                const int32 fp = fbuf.fPlaneStep;
                const int64 rc = rbuf.fColStep, fc = fbuf.fColStep;
                for (int64 y = y0; y < y1; y += s) {
                    const uint16* ra = refAt(y + refStart.v, 0);
                    const uint16* fa = frmAt(y + frmStart.v, 0);
                    for (uint32 bc = 0; bc < cols; ++bc) {
                        BlockSum sum = rowSums[bc];
                        const int64 x0 = (int64)bc * side;
                        const int64 x1 = std::min(x0 + side, overlapW);
                        for (int64 x = x0; x < x1; x += s) {
                            const uint16* a = ra + (x + refStart.h) * rc;
                            const uint16* b = fa + (x + frmStart.h) * fc;
                            add(sum, a[0], b[0], 1);
                            add(sum, a[rp], b[fp], 2);
                            add(sum, a[2 * rp], b[2 * fp], 1);
                        }
                        rowSums[bc] = sum;
                    }
                }
            }
        }
    });

    if (blocks && isMaskSelected(ctx, "exp-image-samples"))
        saveBlockImage(ctx, sums, firstBlock, rows, cols, (uint32)side, true, name, "exp-image-samples");
    if (blocks && isMaskSelected(ctx, "exp-target-samples"))
        saveBlockImage(ctx, sums, firstBlock, rows, cols, (uint32)side, false, name, "exp-target-samples");

    uint64 refTotal = 0, frmTotal = 0;
    for (size_t i = firstBlock; i < sums.size(); ++i) {
        refTotal += sums[i].first;
        frmTotal += sums[i].second;
    }
    if (frmTotal == 0) return 0.0f;
    return (float)((double)refTotal / (double)frmTotal);
}

} // namespace exposure
