/*
 * Reads IFD 0 of a parsed TIFF into a new host image; the shorter overloads forward with a local
 * orientation and no accept callback.
 */
#include "sdk/tiff/plain_tiff.h"

#include "sdk/dng/info.h"
#include "sdk/host/host.h"
#include "sdk/image/image.h"

bool ReadTIFFImage(dng_host& host, dng_stream& stream, AutoPtr<dng_image>& out)
{
    uint32 orientation = 1;
    return ReadTIFFImage(host, stream, out, orientation);
}

bool ReadTIFFImage(dng_host& host, dng_stream& stream, AutoPtr<dng_image>& out, uint32& orientation)
{
    return ReadTIFFImage(host, stream, out, orientation, nullptr);
}

bool ReadTIFFImage(dng_host& host, dng_stream& stream, AutoPtr<dng_image>& out, uint32& orientation,
                   const std::function<void(const dng_tiff_image_shape&)>& accept)
{
    dng_info info;
    info.Parse(host, stream);
    info.PostParse(host);
    if (info.IFDCount() == 0) return false;
    const dng_ifd& ifd = info.IFD(0);
    orientation = ifd.fOrientation >= 1 && ifd.fOrientation <= 8 ? ifd.fOrientation : 1;
    // Bounds from (0, 0) of ImageLength rows by ImageWidth columns.
    const dng_rect bounds(ifd.fImageLength, ifd.fImageWidth);
    const uint32 pixelType = ifd.PixelType();
    if (accept) accept({ifd.fImageWidth, ifd.fImageLength, ifd.fSamplesPerPixel, pixelType, orientation});
    // Runs after accept but before the image is allocated.
    ifd.CheckImageSize(stream, TagTypeSize(pixelType));
    AutoPtr<dng_image> image(host.Make_dng_image(bounds, ifd.fSamplesPerPixel, pixelType));
    ifd.ReadImage(host, stream, *image);
    // out takes the image only after ReadImage returns, so a raise leaves out as it was.
    out.Reset(image.Release());
    return true;
}
