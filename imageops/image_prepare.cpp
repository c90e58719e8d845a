/*
 * Keeps or replaces an output image so that it has the template image's bounds times an integer
 * scale, the requested plane count and the requested pixel type.
 */
#include "imageops/image_prepare.h"

namespace image {

void prepareImage(dng_host& host, AutoPtr<dng_image>& out, const dng_image& like, uint32 pixelType, uint32 planes,
                  uint32 scale)
{
    if (pixelType == 0) pixelType = like.PixelType();
    if (planes == 0) planes = like.Planes();
    const dng_rect& b = like.Bounds();
    dng_rect wanted;
    // Each edge is multiplied by scale: bounds (0, 0, 100, 200) with scale 2 give (0, 0, 200,
    // 400).
    wanted.t = (int32)((uint32)b.t * scale);
    wanted.l = (int32)((uint32)b.l * scale);
    wanted.b = (int32)((uint32)b.b * scale);
    wanted.r = (int32)((uint32)b.r * scale);
    if (out && out->Bounds() == wanted && out->Planes() == planes && out->PixelType() == pixelType) return;
    // The new image is made before Reset, so the old one is still held if making throws.
    dng_image* made = host.Make_dng_image(wanted, planes, pixelType);
    out.Reset(made);
}

} // namespace image
