#pragma once
// Reading the first image of any TIFF file (not only DNG) into a host image.
#include <functional>

#include "sdk/core/auto_ptr.h"

class dng_host;
class dng_stream;
class dng_image;
class dng_info;

// What IFD 0 states of its image, known before any sample is read.
struct dng_tiff_image_shape {
    uint32 width = 0, height = 0, planes = 0;
    uint32 pixelType = 0;
    uint32 orientation = 1;
};

// Parses the stream and reads IFD 0 into a new host image with bounds (0, 0, ImageLength,
// ImageWidth), SamplesPerPixel planes and the directory's pixel type. Returns false, leaving
// out as it was, when the file has no IFD; damaged or unsupported data raises a DNG error.
bool ReadTIFFImage(dng_host& host, dng_stream& stream, AutoPtr<dng_image>& out);
// The same, and IFD 0's Orientation (1..8; 1 when it is absent or out of range) into orientation.
bool ReadTIFFImage(dng_host& host, dng_stream& stream, AutoPtr<dng_image>& out, uint32& orientation);
// The same, first handing IFD 0's shape to accept, which raises to refuse the image before it
// is allocated or decoded.
bool ReadTIFFImage(dng_host& host, dng_stream& stream, AutoPtr<dng_image>& out, uint32& orientation,
                   const std::function<void(const dng_tiff_image_shape&)>& accept);
