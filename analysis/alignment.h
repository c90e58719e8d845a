#pragma once
// Alignment of a frame to the reference: pyramids, median threshold bitmaps and the
// coarse-to-fine search for offset and angle.
#include <memory>
#include <vector>

#include "analysis/TileLayout.h"
#include "analysis/image_pyramid.h"
#include "sdk/dng.h"

class ZaffrelCtx;

namespace alignment {

// Builds the grey pyramid of an image (levels 0 .. count - droppedTopLevels, 16-bit, one plane)
// and returns the image's level count. With a weight image the grey conversion divides by it.
// The levels hold the signal above the source's black level (0 for the running merge, which
// holds none). An image too small to search gets an empty pyramid.
int32 buildGrayPyramid(const ZaffrelCtx& ctx, std::unique_ptr<ImagePyramid>& pyramid, const char* path,
                       const dng_image& source, const dng_image* weight, uint16 black = 0);

// The same for a one-plane mosaic, from the mean of each cell x cell window of its samples above
// black (cell: the colour pattern's period in pixels), which does not change with the pattern's
// phase; level 0 is then moved by move (its sample (r, c) the mean at (r + move.v, c + move.h),
// the vacated border repeating the nearest moved row and column).
int32 buildMosaicPyramid(const ZaffrelCtx& ctx, std::unique_ptr<ImagePyramid>& pyramid, const char* path,
                         const dng_image& mosaic, uint32 cell, uint16 black, const dng_point& move);

// Builds the reference's bitmap pyramid (8-bit, one plane per level) and one median per tile
// of the layout, both of the signal above black; returns the image's level count.
int32 buildReferenceMTBPyramid(const ZaffrelCtx& ctx, TileLayout& layout, std::unique_ptr<ImagePyramid>& pyramid,
                               const char* path, const dng_image& source, const dng_noise_profile& noise,
                               const dng_image* weight, std::vector<uint16>& tileMedians, uint16 black = 0);

// Writes the bitmap of one rectangle of a one-plane 16-bit grey image into dest (8-bit, covering
// the rectangle) and returns the median used; a median of 0 asks for the rectangle's own median.
uint16 computeTileMTB(const ZaffrelCtx& ctx, dng_image& dest, const dng_image& source, uint16 median,
                      const dng_rect& rect, const dng_noise_profile& noise, uint32 level);

// The noise threshold of a bitmap, in 16-bit units.
uint32 mtbThreshold(const ZaffrelCtx& ctx, uint16 median, const dng_noise_profile& noise, uint32 level);

// Where the reference's content lies in the frame, in level-0 pixels; angle receives the
// rotation (0 unless rotation is searched). exposureRatio is reference over frame. The search
// ends at finestLevel (or the top level when that is finer): the result still counts in level-0
// pixels, a multiple of 2^finestLevel.
dng_point_real64 computeAlignment(const ZaffrelCtx& ctx, const char* path, const ImagePyramid& reference,
                                  const std::vector<uint16>& referenceMedians, const ImagePyramid& target,
                                  float exposureRatio, float& angle, const dng_noise_profile& noise,
                                  uint32 finestLevel = 0);

struct SearchWindow {
    int32 rangeV = 1;
    int32 rangeH = 1;
    int32 rotRange = 0;
    float step = 1.0f;
    float rotStep = 0.0f;
    float angle = 0.0f;
    double centerV = 0.0;
    double centerH = 0.0;

    uint32 candidateCount() const
    {
        return (uint32)(2 * rangeV + 1) * (uint32)(2 * rangeH + 1) * (uint32)(2 * rotRange + 1);
    }
};

struct TileScore {
    uint64 error = 0;
    uint64 count = 0;
};

bool prepareTargetTile(const ZaffrelCtx& ctx, const TileLayout& layout, const SearchWindow& window,
                       AutoPtr<dng_image>& tileBitmap, const dng_image& frameLevel, uint32 level,
                       float exposureRatio, const std::vector<uint16>& referenceMedians, uint32 row, uint32 col,
                       const dng_noise_profile& noise);

void searchTile(const ZaffrelCtx& ctx, const TileLayout& layout, const SearchWindow& window, const dng_image& frame,
                uint32 level, float exposureRatio, const dng_image& referenceLevel, std::vector<TileScore>& scores,
                uint32 row, uint32 col);

TileScore computeTileError(const ZaffrelCtx& ctx, const dng_image& referenceLevel, const dng_image& frame,
                           const dng_point& displacement, const dng_rect& tile, float exposureRatio);

void selectBestCandidate(const ZaffrelCtx& ctx, const TileLayout& layout, const SearchWindow& window,
                         const std::vector<std::vector<TileScore>>& scores, uint32 level, dng_point_real64& result,
                         float& angle);

} // namespace alignment
