#include <cstdio>

#include "analysis/alignment.h"
#include "app/ZaffrelCtx.h"
#include "app/parallelize.h"
#include "app/run_context.h"
#include "imageops/bayer.h"
#include "imageops/convolution.h"
#include "imageops/gray.h"
#include "imageops/image_geometry.h"
#include "imageops/image_prepare.h"
#include "imageops/shrink.h"
#include "io/debug_hook.h"

namespace alignment {

namespace {

// Levels 0 .. count - droppedTopLevels; none when the image is too small to search.
uint32 builtLevels(const ZaffrelCtx& ctx, int32 count)
{
    const int32 n = count - (int32)ctx.droppedTopLevels + 1;
    return n > 0 ? (uint32)n : 0;
}

// An empty pyramid of the levels an image of the source's size gets; returns its level count.
int32 makeLevels(const ZaffrelCtx& ctx, std::unique_ptr<ImagePyramid>& pyramid, const dng_image& source)
{
    const int32 count = pyramidLevelCount(source.Height(), source.Width());
    pyramid = std::make_unique<ImagePyramid>(builtLevels(ctx, count));
    return count;
}

void offerGray(const ZaffrelCtx& ctx, const char* path, uint32 level, const dng_image& image)
{
    char name[32];
    std::snprintf(name, sizeof name, "align-gray-%u", level);
    saveMask(ctx, path, name, image);
}

// Leaves the signal above black in a 16-bit grey image. The metrics scale a frame by its exposure
// ratio and set bitmap thresholds from the noise at a signal level, both of which hold for the
// signal alone; a black level left in would offset a bracketed frame by black x (1 - ratio) and
// would not match a reference made from the running merge, which holds no black.
void removeBlack(const ZaffrelCtx& ctx, dng_image& grey, uint16 black)
{
    if (black == 0) return;
    dng_pixel_buffer& b = grey.Buffer();
    const dng_rect area = grey.Bounds();
    parallelize(ctx, "removeBlack", area.H(), [&](uint32 first, uint32 end) {
        for (uint32 r = first; r < end; ++r) {
            uint16* p = b.DirtyPixel_uint16(area.t + (int32)r, area.l);
            for (uint32 c = 0; c < area.W(); ++c, p += b.fColStep) *p = *p > black ? (uint16)(*p - black) : 0;
        }
    });
}

// The levels above level 0, each half the one below (anti-aliased: of the one below blurred),
// blurred if the run asks for it, and all of them offered to the debug hook.
void completePyramid(const ZaffrelCtx& ctx, ImagePyramid& p, const char* path, bool antiAliased)
{
    const uint32 n = (uint32)p.size();
    for (uint32 i = 1; i < n; ++i) {
        if (antiAliased) {
            AutoPtr<dng_image> blurred;
            blurGaussian5(ctx, blurred, *p[i - 1]);
            image::shrinkImage(ctx, p[i], *blurred, 2, ttShort);
        } else {
            image::shrinkImage(ctx, p[i], *p[i - 1], 2, ttShort);
        }
    }
    if (ctx.blurPyramid)
        for (uint32 i = 0; i < n; ++i) {
            AutoPtr<dng_image> blurred;
            blurGaussian5(ctx, blurred, *p[i]);
            p[i] = std::move(blurred);
        }
    for (uint32 i = 0; i < n; ++i) offerGray(ctx, path, i, *p[i]);
}

} // namespace

int32 buildGrayPyramid(const ZaffrelCtx& ctx, std::unique_ptr<ImagePyramid>& pyramid, const char* path,
                       const dng_image& source, const dng_image* weight, uint16 black)
{
    const int32 count = makeLevels(ctx, pyramid, source);
    if (pyramid->empty()) return count;
    ImagePyramid& p = *pyramid;
    color::convertToGray(ctx, p[0], source, ttShort, weight);
    removeBlack(ctx, *p[0], black);
    completePyramid(ctx, p, path, false);
    return count;
}

int32 buildMosaicPyramid(const ZaffrelCtx& ctx, std::unique_ptr<ImagePyramid>& pyramid, const char* path,
                         const dng_image& mosaic, uint32 cell, uint16 black, const dng_point& move)
{
    const int32 count = makeLevels(ctx, pyramid, mosaic);
    if (pyramid->empty()) return count;
    ImagePyramid& p = *pyramid;
    bayer::cellMean(ctx, p[0], mosaic, cell, black);
    if (move.v != 0 || move.h != 0) {
        AutoPtr<dng_image> moved;
        image::moveImage(ctx, moved, *p[0], move);
        p[0] = std::move(moved);
    }
    completePyramid(ctx, p, path, true);
    return count;
}

int32 buildReferenceMTBPyramid(const ZaffrelCtx& ctx, TileLayout& layout, std::unique_ptr<ImagePyramid>& pyramid,
                               const char* path, const dng_image& source, const dng_noise_profile& noise,
                               const dng_image* weight, std::vector<uint16>& tileMedians, uint16 black)
{
    const int32 count = pyramidLevelCount(source.Height(), source.Width());
    const uint32 n = builtLevels(ctx, count);
    pyramid = std::make_unique<ImagePyramid>(n);
    tileMedians.assign(layout.totalTiles, 0);
    if (n == 0) return count;
    // The layout must describe this image, or tile rectangles would leave the levels.
    if (!layout.searchable() || (uint32)layout.topLevel + 1 != n || layout.height != (int32)source.Height() ||
        layout.width != (int32)source.Width())
        ThrowProgramError("Alignment layout does not match the reference image");
    ImagePyramid& p = *pyramid;
    AutoPtr<dng_image> grey;
    color::convertToGray(ctx, grey, source, ttShort, weight);
    removeBlack(ctx, *grey, black);
    for (uint32 m = 0; m < n; ++m) {
        image::prepareImage(hostOf(ctx), p[m], *grey, ttByte, 1, 1);
        for (uint32 r = 0; r < layout.tileRows[m]; ++r)
            for (uint32 c = 0; c < layout.tileCols[m]; ++c)
                tileMedians[layout.tileIndex(m, r, c)] =
                    computeTileMTB(ctx, *p[m], *grey, 0, layout.tileRect(m, r, c), noise, m);
        char name[32];
        std::snprintf(name, sizeof name, "align-mtb-%u", m);
        saveMask(ctx, path, name, *p[m]);
        offerGray(ctx, path, m, *grey);
        if (m + 1 < n) {
            AutoPtr<dng_image> smaller;
            image::shrinkImage(ctx, smaller, *grey, 2, ttShort);
            grey = std::move(smaller);
        }
    }
    return count;
}

} // namespace alignment
