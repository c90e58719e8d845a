/*
 * Builds a highlight mask by thresholding the frame's samples and keeping full scale only where
 * the bilinear demosaic of that thresholded mosaic would be full. rangeMask either runs one of
 * three row functions in parallel, chosen by whether all channels must clear and by the plane
 * count, or, when an intermediate debug image is selected, takes the route through the thresholded
 * mosaic, its demosaic and its reduction. Both routes take their cut-off from clippedFrom through
 * thresholdFor.
 */
#include "analysis/range_mask.h"

#include <algorithm>
#include <vector>

#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer.h"
#include "imageops/bayer_bilinear.h"
#include "imageops/image_prepare.h"
#include "io/debug_hook.h"
#include "sdk/image/plane_view.h"

namespace masking {

namespace {

// Per-pixel minimum of a three-plane 16-bit image, written to every plane of a 16-bit image of
// the given plane count.
void minimumOfChannels(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& source, uint32 planes)
{
    // source must have three 16-bit planes; every output plane gets the minimum, so a pixel is
    // full only where all three source planes are.
    image::prepareImage(hostOf(ctx), output, source, ttShort, planes, 1);
    const dng_pixel_buffer& src = source.Buffer();
    dng_pixel_buffer& dst = output->Buffer();
    const dng_rect& b = source.Bounds();
    for (int32 r = b.t; r < b.b; ++r) {
        for (int32 c = b.l; c < b.r; ++c) {
            const uint16* s = src.ConstPixel_uint16(r, c, src.fPlane);
            const uint16 m = std::min({s[0], s[src.fPlaneStep], s[2 * src.fPlaneStep]});
            for (uint32 p = 0; p < planes; ++p) *dst.DirtyPixel_uint16(r, c, dst.fPlane + p) = m;
        }
    }
}

// threshold is exclusive: a sample equal to it already counts as clipped.
struct Threshold {
    uint32 threshold;
    uint16 full;
};

Threshold thresholdFor(const ZaffrelCtx& ctx, const dng_image& image)
{
    return {clippedFrom(ctx, image), (uint16)MaxValueForPixelType(image.PixelType())};
}

// The frame's samples as the thresholded mosaic: full scale below the threshold, else 0. A
// three-plane frame is read at each pixel's own colour site, as if it were a mosaic.
struct ThresholdView {
    PlaneView<const uint16> samples;
    bool mosaic;
    Threshold t;

    ThresholdView(const dng_image& image, Threshold th) : samples(image), mosaic(image.Planes() == 1), t(th) {}
    int32 Height() const { return samples.Height(); }
    int32 Width() const { return samples.Width(); }
    // A three-plane frame is read at plane (r & 1) + (c & 1): plane 0 at even row and column,
    // plane 2 at odd row and column, plane 1 elsewhere.
    bool below(int32 r, int32 c) const { return samples(r, c, mosaic ? 0 : (r & 1) + (c & 1)) < t.threshold; }
    // Coordinates outside the frame are clamped to the nearest edge sample.
    uint16 Clamped(int32 r, int32 c) const
    {
        r = std::clamp(r, 0, Height() - 1);
        c = std::clamp(c, 0, Width() - 1);
        return below(r, c) ? t.full : 0;
    }
};

// set fills every plane of a pixel, for the one-plane and all-channels masks; setPlane fills a
// single plane, for the per-colour mask.
struct MaskRows {
    PlaneView<uint16> samples;

    explicit MaskRows(dng_image& mask) : samples(mask) {}
    void set(int32 r, int32 c, uint16 v) const
    {
        uint16* p = samples.Pixel(r, c);
        for (uint32 k = 0; k < samples.Planes(); ++k) p[k * samples.PlaneStep()] = v;
    }
    void setPlane(int32 r, int32 c, uint32 k, uint16 v) const { samples(r, c, (int32)k) = v; }
};

// Full scale where the bilinear red, green and blue of the thresholded mosaic are all full,
// that is where every sample they are interpolated from lies below the threshold.
uint16 allChannelsAt(const ThresholdView& v, int32 r, int32 c)
{
    const uint16 full = v.t.full;
    const bool ok = bayer::bilinear::red(v, r, c) == full && bayer::bilinear::green(v, r, c) == full &&
                    bayer::bilinear::blue(v, r, c) == full;
    return ok ? full : 0;
}

// Away from the borders the three stencils together read the 3 x 3 neighbourhood of a red or
// blue site, and the site with its four direct neighbours at a green site.
void allChannelsRows(const ThresholdView& v, const MaskRows& out, uint32 first, uint32 end)
{
    const int32 H = v.Height(), W = v.Width();
    const uint16 full = v.t.full;
    // below holds the thresholded rows r - 1, r and r + 1, rotated as r advances; column holds
    // their vertical AND.
    std::vector<uint8> below[3], column((size_t)W);
    for (auto& row : below) row.resize((size_t)W);
    auto thresholdRow = [&](int32 r, std::vector<uint8>& dst) {
        const uint16* s = v.samples.Row(r);
        if (v.mosaic && v.samples.ColStep() == 1) {
            for (int32 c = 0; c < W; ++c) dst[c] = s[c] < v.t.threshold;
        } else {
            for (int32 c = 0; c < W; ++c) dst[c] = v.below(r, c);
        }
    };
    // -2 never equals r - 1, so the first interior row of a chunk loads all three rows; after that
    // only the row below is loaded.
    int32 loaded = -2; // the row held in below[1]
    for (int32 r = (int32)first; r < (int32)end; ++r) {
        // The first and last rows, and frames narrower than 3, take the clamped stencils of
        // allChannelsAt.
        if (r == 0 || r >= H - 1 || W < 3) {
            for (int32 c = 0; c < W; ++c) out.set(r, c, allChannelsAt(v, r, c));
            continue;
        }
        if (loaded == r - 1) {
            // Rows r - 1 and r, loaded in the previous step, move to slots 0 and 1, and the stale
            // slot 2 is reloaded with row r + 1.
            std::swap(below[0], below[1]);
            std::swap(below[1], below[2]);
            thresholdRow(r + 1, below[2]);
        } else {
            thresholdRow(r - 1, below[0]);
            thresholdRow(r, below[1]);
            thresholdRow(r + 1, below[2]);
        }
        loaded = r;
        const uint8* up = below[0].data();
        const uint8* mid = below[1].data();
        const uint8* dn = below[2].data();
        uint8* col = column.data();
        for (int32 c = 0; c < W; ++c) col[c] = up[c] & mid[c] & dn[c];
        // Columns 0 and W - 1 lack a horizontal neighbour and take the clamped stencils.
        out.set(r, 0, allChannelsAt(v, r, 0));
        // Red and blue sites lie where row and column have the same parity.
        const int32 rb = r & 1 ? 1 : 2;
        const int32 gr = r & 1 ? 2 : 1;
        for (int32 c = rb; c < W - 1; c += 2)
            out.set(r, c, (col[c - 1] & col[c] & col[c + 1]) ? full : 0);
        for (int32 c = gr; c < W - 1; c += 2)
            out.set(r, c, (col[c] & mid[c - 1] & mid[c + 1]) ? full : 0);
        out.set(r, W - 1, allChannelsAt(v, r, W - 1));
    }
}

// Each plane full where its own bilinear colour is full.
void perChannelRows(const ThresholdView& v, const MaskRows& out, uint32 first, uint32 end)
{
    const uint16 full = v.t.full;
    for (int32 r = (int32)first; r < (int32)end; ++r)
        for (int32 c = 0; c < v.Width(); ++c) {
            // Planes 0, 1 and 2 receive red, green and blue, each compared with full exactly, so
            // any value short of full gives 0.
            out.setPlane(r, c, 0, bayer::bilinear::red(v, r, c) == full ? full : 0);
            out.setPlane(r, c, 1, bayer::bilinear::green(v, r, c) == full ? full : 0);
            out.setPlane(r, c, 2, bayer::bilinear::blue(v, r, c) == full ? full : 0);
        }
}

// A mosaic keeps each site's own colour, which the bilinear demosaic copies unchanged: the
// thresholded sample itself.
void ownSiteRows(const ThresholdView& v, const MaskRows& out, uint32 first, uint32 end)
{
    for (int32 r = (int32)first; r < (int32)end; ++r)
        for (int32 c = 0; c < v.Width(); ++c) out.set(r, c, v.below(r, c) ? v.t.full : 0);
}

} // namespace

uint32 clippedFrom(const ZaffrelCtx& ctx, const dng_image& image)
{
    const uint32 range = MaxValueForPixelType(image.PixelType());
    // Truncates: with a range of 65535 and a highlightFraction of 0.98, 64224.3 becomes 64224, and
    // samples from 64224 up count as clipped.
    return (uint32)((real32)range * ctx.highlightFraction);
}

namespace detail {

void rangeMaskByDemosaic(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, const dng_image& image, const char* name)
{
    const Threshold th = thresholdFor(ctx, image);
    const uint32 threshold = th.threshold;
    const uint16 full = th.full;

    AutoPtr<dng_image> single;
    image::prepareImage(hostOf(ctx), single, image, ttShort, 1, 1);
    {
        const dng_pixel_buffer& in = image.Buffer();
        dng_pixel_buffer& out = single->Buffer();
        const dng_rect& b = image.Bounds();
        const bool mosaic = image.Planes() == 1;
        for (int32 r = 0; r < (int32)b.H(); ++r) {
            for (int32 c = 0; c < (int32)b.W(); ++c) {
                const uint32 plane = in.fPlane + (mosaic ? 0u : (uint32)((r & 1) + (c & 1)));
                const uint16 v = *in.ConstPixel_uint16(b.t + r, b.l + c, plane);
                *out.DirtyPixel_uint16(b.t + r, b.l + c) = v < threshold ? full : 0;
            }
        }
    }
    saveMask(ctx, name, "mask-range-single", *single);

    AutoPtr<dng_image> spread;
    bayer::demosaic(ctx, name, spread, *single, kDemosaicBilinear);
    saveMask(ctx, name, "mask-range-demosaic", *spread);

    {
        dng_pixel_buffer& buf = spread->Buffer();
        const dng_rect& b = spread->Bounds();
        for (int32 r = b.t; r < b.b; ++r)
            for (int32 c = b.l; c < b.r; ++c)
                for (uint32 p = 0; p < 3; ++p) {
                    uint16* s = buf.DirtyPixel_uint16(r, c, buf.fPlane + p);
                    *s = *s == full ? full : 0;
                }
    }
    saveMask(ctx, name, "mask-range-demosaic-2", *spread);

    // With all channels required, the per-pixel minimum of the three planes goes to as many planes
    // as the input has; otherwise a three-plane input keeps its per-colour planes and a mosaic
    // input is remosaicked.
    if (ctx.highlightAllChannels) minimumOfChannels(ctx, mask, *spread, image.Planes());
    else if (image.Planes() == 3) mask.Reset(spread.Release());
    else bayer::remosaic(ctx, mask, *spread);
}

} // namespace detail

void rangeMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& mask, const dng_image& image, const char* name)
{
    // Any selected intermediate debug image switches to the demosaic route, the only one that
    // produces those images.
    if (isMaskSelected(ctx, "mask-range-single") || isMaskSelected(ctx, "mask-range-demosaic") ||
        isMaskSelected(ctx, "mask-range-demosaic-2")) {
        detail::rangeMaskByDemosaic(ctx, mask, image, name);
    } else {
        const bool perChannelPlanes = !ctx.highlightAllChannels && image.Planes() == 3;
        // The input's own plane count when all channels are required (every plane holding the same
        // value), 3 for the per-colour mask of a three-plane input, else 1.
        const uint32 planes = ctx.highlightAllChannels ? image.Planes() : (perChannelPlanes ? 3u : 1u);
        image::prepareImage(hostOf(ctx), mask, image, ttShort, planes, 1);
        const ThresholdView view(image, thresholdFor(ctx, image));
        const MaskRows out(*mask);
        // Each chunk writes only its own mask rows, and allChannelsRows allocates its row buffers
        // per call, so chunks share no scratch state.
        parallelize(ctx, "rangeMask", image.Bounds().H(), [&](uint32 first, uint32 end) {
            if (ctx.highlightAllChannels) allChannelsRows(view, out, first, end);
            else if (perChannelPlanes) perChannelRows(view, out, first, end);
            else ownSiteRows(view, out, first, end);
        });
    }
    saveMask(ctx, name, "mask-range-final", *mask);
}

} // namespace masking
