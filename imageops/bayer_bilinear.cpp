/*
 * Bilinear and grey-copy demosaics of a one-plane 16-bit mosaic into a three-plane image, computed
 * row by row over parallel bands. bilinearRow holds the whole rule for one output row. It reads
 * only mosaic rows r - 1 .. r + 1 and writes only row r, so bands share no state and any order of
 * rows gives the same image.
 */
#include "imageops/bayer_bilinear.h"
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

// Writes sample (c, k) at row[c * colStep + k * planeStep], so the same kernel serves planar and
// interleaved outputs.
void bilinearRow(const PlaneView<const uint16>& m, int32 r, uint16* row, RowLayout layout)
{
    const int32 H = m.Height(), W = m.Width();
    const int64 cs = layout.colStep, ps = layout.planeStep;
    auto general = [&](int32 c) {
        uint16* p = row + c * cs;
        p[0] = bilinear::red(m, r, c);
        p[ps] = bilinear::green(m, r, c);
        p[2 * ps] = bilinear::blue(m, r, c);
    };
    // Here a neighbour row or column may be missing, so every pixel takes the per-pixel rules,
    // whose clamped reads stand in for it.
    if (r == 0 || r >= H - 1 || W < 3) {
        for (int32 c = 0; c < W; ++c) general(c);
        return;
    }
    // Inside the first and last rows and columns every rule reads its neighbours directly.
    general(0);
    const uint16* a = &m(r - 1, 0);
    const uint16* o = &m(r, 0);
    const uint16* b = &m(r + 1, 0);
    const int64 ms = m.ColStep();
    // Samples widen to uint32 so the four-term sums cannot wrap. avg4 rounds half up: 10, 11, 11,
    // 11 gives (43 + 2) >> 2 = 11.
    auto at = [ms](const uint16* p, int32 c) -> uint32 { return p[c * ms]; };
    if ((r & 1) == 0) {
        // R G R G: red native at even columns, blue from the diagonals or from above and below.
        for (int32 c = 1; c < W - 1; ++c) {
            uint16* p = row + c * cs;
            if ((c & 1) == 0) {
                p[0] = (uint16)at(o, c);
                p[ps] = avg4(at(o, c - 1), at(o, c + 1), at(a, c), at(b, c));
                p[2 * ps] = avg4(at(a, c - 1), at(a, c + 1), at(b, c - 1), at(b, c + 1));
            } else {
                p[0] = avg2(at(o, c - 1), at(o, c + 1));
                p[ps] = (uint16)at(o, c);
                p[2 * ps] = avg2(at(a, c), at(b, c));
            }
        }
    } else {
        // G B G B: blue native at odd columns, red from the diagonals or from above and below.
        for (int32 c = 1; c < W - 1; ++c) {
            uint16* p = row + c * cs;
            if ((c & 1) == 0) {
                p[0] = avg2(at(a, c), at(b, c));
                p[ps] = (uint16)at(o, c);
                p[2 * ps] = avg2(at(o, c - 1), at(o, c + 1));
            } else {
                p[0] = avg4(at(a, c - 1), at(a, c + 1), at(b, c - 1), at(b, c + 1));
                p[ps] = avg4(at(o, c - 1), at(o, c + 1), at(a, c), at(b, c));
                p[2 * ps] = (uint16)at(o, c);
            }
        }
    }
    general(W - 1);
}

void demosaicBL(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic)
{
    image::prepareImage(hostOf(ctx), output, mosaic, 0, 3, 1);
    dng_image& out = *output;
    parallelize(ctx, "demosaicBL", rowCount(mosaic), [&](uint32 first, uint32 end) {
        // Each band checks the mosaic itself, so a multi-plane input makes the parallel job throw
        // from inside a band.
        checkMosaic(mosaic);
        const PlaneView<const uint16> m(mosaic);
        const PlaneView<uint16> o(out);
        const RowLayout layout{o.ColStep(), o.PlaneStep()};
        for (int32 r = (int32)first; r < (int32)end; ++r) bilinearRow(m, r, o.Row(r), layout);
    });
}

// Grey copy: all three output planes take the mosaic sample unchanged, so each pixel comes out
// grey. No plane check is made here.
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
