#pragma once
// Declarations of the image services the run calls (temporary: replaced by the real headers).
#include <array>
#include <vector>

#include "app/Zaffrel.h"
#include "analysis/TileLayout.h"
#include "analysis/range_mask.h"
#include "analysis/exposure.h"
#include "analysis/mask_utils.h"
#include "analysis/statistics.h"
#include "imageops/bayer.h"
#include "imageops/image_geometry.h"
#include "imageops/pixel_ops.h"
#include "stacking/accumulation.h"

namespace image {
enum RotateMethod { Bilinear = 0, Bicubic = 1, Min2x2 = 2 };
void shrinkImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& source, uint32 factor, uint32 pixelType);
void fastDoubleImage(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const dng_image& input, int32 method);
bool rotateImage(const ZaffrelCtx& ctx, RotateMethod method, AutoPtr<dng_image>& out, const dng_image& source,
                 const dng_rect& area, float angle, const dng_point_real64& shift);
void testRotation(const ZaffrelCtx& ctx, const char* path, dng_negative& negative);
} // namespace image
namespace color {
std::array<double, 3> getWhiteBalance(const ZaffrelCtx& ctx, const dng_negative& negative);
} // namespace color
namespace masking {
void deghostMask(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const dng_negative& frameNegative,
                 const dng_image& frame, const dng_negative& referenceNegative, const dng_image& deghostReference,
                 float exposureScale, const dng_point& offset);
void deghostMaskShifted(const ZaffrelCtx& ctx, AutoPtr<dng_image>& out, const char* name, const dng_image& frame,
                        const dng_image& reference, const dng_image& deghostReference, float exposureScale,
                        const dng_point& offset);
} // namespace masking
namespace exposure {
void computeFlatField(const ZaffrelCtx& ctx, AutoPtr<dng_image>& gain, const dng_negative& flat);
void rescaleToFullRange(const ZaffrelCtx& ctx, AutoPtr<dng_image>& image);
} // namespace exposure
namespace alignment {
int32 buildGrayPyramid(const ZaffrelCtx& ctx, std::unique_ptr<ImagePyramid>& pyramid, const char* path,
                       const dng_image& source, const dng_image* weight);
int32 buildReferenceMTBPyramid(const ZaffrelCtx& ctx, TileLayout& layout, std::unique_ptr<ImagePyramid>& pyramid,
                               const char* path, const dng_image& source, const dng_noise_profile& noise,
                               const dng_image* weight, std::vector<uint16>& tileMedians);
dng_point_real64 computeAlignment(const ZaffrelCtx& ctx, const char* path, const ImagePyramid& reference,
                                  const std::vector<uint16>& referenceMedians, const ImagePyramid& target,
                                  float exposureRatio, float& angle, const dng_noise_profile& noise);
} // namespace alignment
namespace pdaf {
bool repairBanding(const ZaffrelCtx& ctx, const char* name, dng_image& image, uint16 black);
void simulateBanding(const ZaffrelCtx& ctx, dng_image& image, uint16 black);
} // namespace pdaf
