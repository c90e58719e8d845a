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
    uint16 black;
    uint16 limit;
    bool operator()(uint16 ref, uint16 frm) const { return black < frm && frm < limit && black < ref && ref < limit; }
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
    const Usable usable{blackLevelOf(ctx), sampleLimit(ctx.highlightFraction)};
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

    parallelize(ctx, "computeExposureSamples", (uint32)blocks, [&](uint32 first, uint32 end) {
        for (uint32 i = first; i < end; ++i) {
            const int64 y0 = (int64)(i / cols) * side;
            const int64 x0 = (int64)(i % cols) * side;
            const int64 y1 = std::min(y0 + side, overlapH);
            const int64 x1 = std::min(x0 + side, overlapW);
            uint64 refSum = 0, frmSum = 0;
            const uint32 black = usable.black;
            if (mosaic) {
                const int64 step = 2 * (int64)s;
                for (int64 y = y0; y < y1; y += step) {
                    const int64 Y = (y + refStart.v) / step * step;
                    const int64 Yf = (y + frmStart.v) / step * step;
                    // Groups reaching past the last row or column of odd-sized images are skipped.
                    if (Y + s >= refH || Yf + s >= frameH) continue;
                    for (int64 x = x0; x < x1; x += step) {
                        const int64 X = (x + refStart.h) / step * step;
                        const int64 Xf = (x + frmStart.h) / step * step;
                        if (X + s >= refW || Xf + s >= frameW) continue;
                        for (int32 dy = 0; dy <= (int32)s; dy += (int32)s)
                            for (int32 dx = 0; dx <= (int32)s; dx += (int32)s) {
                                const uint16 a = *refAt(Y + dy, X + dx);
                                const uint16 b = *frmAt(Yf + dy, Xf + dx);
                                if (usable(a, b)) {
                                    refSum += a - black;
                                    frmSum += b - black;
                                }
                            }
                    }
                }
            } else {
                const int32 rp = rbuf.fPlaneStep;
                const int32 fp = fbuf.fPlaneStep;
                for (int64 y = y0; y < y1; y += s)
                    for (int64 x = x0; x < x1; x += s) {
                        const uint16* a = refAt(y + refStart.v, x + refStart.h);
                        const uint16* b = frmAt(y + frmStart.v, x + frmStart.h);
                        if (usable(a[0], b[0])) {
                            refSum += a[0] - black;
                            frmSum += b[0] - black;
                        }
                        if (usable(a[rp], b[fp])) {
                            refSum += 2u * (a[rp] - black);
                            frmSum += 2u * (b[fp] - black);
                        }
                        if (usable(a[2 * rp], b[2 * fp])) {
                            refSum += a[2 * rp] - black;
                            frmSum += b[2 * fp] - black;
                        }
                    }
            }
            sums[firstBlock + i] = BlockSum(refSum, frmSum);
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
