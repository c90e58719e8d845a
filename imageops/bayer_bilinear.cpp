#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer_detail.h"
#include "imageops/image_prepare.h"

namespace bayer::detail {

void checkMosaic(const dng_image& mosaic)
{
    if (mosaic.Planes() != 1) ThrowProgramError("Demosacing an already demosaiced image");
}

namespace {

// Red on a row of red sites (even rows).
uint16 redOnRedRow(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    if ((c & 1) == 0) return m.Clamped(r, c);
    if (c <= m.Width() - 2) return avg2(m.Clamped(r, c - 1), m.Clamped(r, c + 1));
    return m.Clamped(r, m.Width() - 2);
}

uint16 bilinearRed(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    if ((r & 1) == 0) return redOnRedRow(m, r, c);
    if (r > m.Height() - 2) return redOnRedRow(m, m.Height() - 2, c);
    if ((c & 1) == 0 || c == m.Width() - 1) return avg2(m.Clamped(r - 1, c), m.Clamped(r + 1, c));
    return avg4(m.Clamped(r - 1, c - 1), m.Clamped(r - 1, c + 1), m.Clamped(r + 1, c - 1), m.Clamped(r + 1, c + 1));
}

uint16 bilinearGreen(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    if (((r + c) & 1) != 0) return m.Clamped(r, c);
    const int32 H = m.Height(), W = m.Width();
    const bool top = r == 0, bottom = r == H - 1, left = c == 0, right = c == W - 1;
    if (top && left) return avg2(m.Clamped(0, 1), m.Clamped(1, 0));
    if (top && right) return avg2(m.Clamped(0, W - 2), m.Clamped(1, W - 1));
    if (bottom && left) return avg2(m.Clamped(H - 1, 1), m.Clamped(H - 2, 0));
    if (bottom && right) return avg2(m.Clamped(H - 1, W - 2), m.Clamped(H - 2, W - 1));
    const uint32 l = m.Clamped(r, c - 1), rt = m.Clamped(r, c + 1), a = m.Clamped(r - 1, c), b = m.Clamped(r + 1, c);
    if (top) return (uint16)((l + rt + 2 * b + 2) >> 2);
    if (bottom) return (uint16)((l + rt + 2 * a + 2) >> 2);
    if (left) return (uint16)((a + b + 2 * rt + 2) >> 2);
    if (right) return (uint16)((a + b + 2 * l + 2) >> 2);
    return avg4(l, rt, a, b);
}

// Blue on a row of blue sites (odd rows).
uint16 blueOnBlueRow(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    if ((c & 1) != 0) return m.Clamped(r, c);
    if (c == 0) return m.Clamped(r, 1);
    if (c <= m.Width() - 2) return avg2(m.Clamped(r, c - 1), m.Clamped(r, c + 1));
    return m.Clamped(r, m.Width() - 2);
}

uint16 bilinearBlue(const PlaneView<const uint16>& m, int32 r, int32 c)
{
    if ((r & 1) != 0) return blueOnBlueRow(m, r, c);
    if (r == 0) return blueOnBlueRow(m, 1, c);
    if (r == m.Height() - 1) return blueOnBlueRow(m, m.Height() - 2, c);
    if (c == 0 || (c & 1) != 0 || c == m.Width() - 1) return avg2(m.Clamped(r - 1, c), m.Clamped(r + 1, c));
    return avg4(m.Clamped(r - 1, c - 1), m.Clamped(r - 1, c + 1), m.Clamped(r + 1, c - 1), m.Clamped(r + 1, c + 1));
}

} // namespace

void demosaicBL(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicBL", rowCount(mosaic), [&](uint32 first, uint32 end) {
        checkMosaic(mosaic);
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            for (int32 c = 0; c < m.Width(); ++c) {
                uint16* p = o.Pixel(r, c);
                p[0] = bilinearRed(m, r, c);
                p[o.PlaneStep()] = bilinearGreen(m, r, c);
                p[2 * o.PlaneStep()] = bilinearBlue(m, r, c);
            }
        }
    });
}

void demosaicFake(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicFake", rowCount(mosaic), [&](uint32 first, uint32 end) {
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        for (int32 r = (int32)first; r < (int32)end; ++r) {
            for (int32 c = 0; c < m.Width(); ++c) {
                uint16* p = o.Pixel(r, c);
                const uint16 v = m(r, c);
                p[0] = v;
                p[o.PlaneStep()] = v;
                p[2 * o.PlaneStep()] = v;
            }
        }
    });
}

} // namespace bayer::detail
