#pragma once
// The individual demosaic methods behind bayer::demosaic, and the helpers they share.
#include <algorithm>
#include <vector>

#include "imageops/bayer_bilinear.h"
#include "sdk/dng.h"
#include "sdk/image/plane_view.h"

class ZaffrelCtx;

namespace bayer::detail {

inline int32 sitePlane(int32 r, int32 c) { return (r & 1) + (c & 1); }
using bilinear::avg2;
using bilinear::avg4;

// Rows counted by the overflow-checked subtraction of the bounds.
inline uint32 rowCount(const dng_image& image) { return image.Bounds().H(); }

// Raised by every pass that is handed more than one plane.
void checkMosaic(const dng_image& mosaic);

void demosaicBL(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);
void demosaicFake(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);

// Where the samples of one image row lie: sample (c, k) at row[c * colStep + k * planeStep].
struct RowLayout {
    int64 colStep;
    int64 planeStep;
};
inline RowLayout rowLayout(const dng_image& image)
{
    const dng_pixel_buffer& b = image.Buffer();
    return RowLayout{b.fColStep, b.fPlaneStep};
}

// One output row of a method's three planes, computed from the mosaic alone: the row kernels the
// whole-image methods and the row bands of the default method share.
void bilinearRow(const PlaneView<const uint16>& mosaic, int32 r, uint16* row, RowLayout layout);
// The three MHC planes of any row r; keeps the mosaic rows it has split by column parity for
// the rows after (one per thread, over the rows of a slice).
class MhcRows {
public:
    explicit MhcRows(const PlaneView<const uint16>& mosaic);
    ~MhcRows();
    void row(int32 r, uint16* row, RowLayout layout, bool clipGuard);

private:
    struct Split;
    const Split& split(int32 r);
    template <bool Guard>
    void interior(int32 r, uint16* row, RowLayout layout);

    const PlaneView<const uint16>& fMosaic;
    std::vector<Split> fSplit;
    std::vector<uint16> fResult;
};
// Pulls an MHC row toward safer estimates where it disagrees with the bilinear rows of the same
// mosaic (above and below are null outside the image); perChannel first blends each channel
// toward its bilinear value (the hybrid), else only the chroma pull applies (the safe variant).
void protectRow(uint16* row, RowLayout layout, const uint16* bilinearAbove, const uint16* bilinearRow,
                const uint16* bilinearBelow, RowLayout bilinearLayout, int32 r, int32 width, bool perChannel);

void mhcPassRed(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool clipGuard);
void mhcPassGreen(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool clipGuard);
void mhcPassBlue(dng_image& output, const dng_image& mosaic, uint32 first, uint32 end, bool clipGuard);
struct Rgb16 {
    uint16 v[3];
};
Rgb16 neighbourChroma(const PlaneView<const uint16>& bilinear, int32 r, int32 c);
// The same over three bilinear rows (above and below null outside the image).
Rgb16 neighbourChroma(const uint16* const rows[3], RowLayout layout, int32 width, int32 c);

void demosaicMHC(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);
void demosaicMHCHybrid(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                       const dng_image& bilinear);
void demosaicMHCSafe(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic,
                     const dng_image& bilinear);

void demosaicSmartBlur(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input);
void demosaicVNG(const ZaffrelCtx& ctx, const char* imageFile, AutoPtr<dng_image>& output, const dng_image& input);
// The default method (bilinear, safe MHC, VNG) in one job whose row bands carry the bilinear and
// MHC rows they need: the result of demosaicBL, demosaicMHCSafe and demosaicVNG without their two
// whole intermediate images.
void demosaicSafeMHCVNG(const ZaffrelCtx& ctx, AutoPtr<dng_image>& output, const dng_image& mosaic);

} // namespace bayer::detail
