#pragma once
// Writes plain TIFF files (debug images, editor exports) and DNG files.
#include <functional>
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/core/rational.h"
#include "sdk/host/host.h"
#include "sdk/image/image.h"
#include "sdk/write/preview.h"

class dng_stream;
class dng_negative;
class dng_metadata;

// Optional inputs of a DNG write that this program never supplies (gain maps and the like).
struct dng_companion_data {};

// What a TIFF made to be looked at states beside its samples.
struct dng_tiff_picture_info {
    std::vector<uint8> iccProfile; // InterColorProfile: the space the samples are encoded in
    dng_urational resolution;      // XResolution and YResolution in pixels per inch; none when 0
};

class dng_image_writer {
public:
    virtual ~dng_image_writer() = default;

    // Uncompressed TIFF of the image's own samples (8-bit, 16-bit or float), any plane count,
    // in strips. Only compression 1 is written.
    void WriteTIFF(dng_host& host, dng_stream& stream, const dng_image& image, uint32 photometric,
                   uint32 compression = 1, const dng_negative* negative = nullptr,
                   const dng_tiff_picture_info* picture = nullptr);

    // The whole DNG of the negative's raw image to save: IFD 0 holds the first preview and the
    // shared metadata; SubIFDs hold the raw image, the cache images (nulls skipped, entries
    // 0 .. cacheCount - 1 read) and the other previews. DNGBackwardVersion is the lowest the
    // features need, never above maxBackwardVersion (features that need more are not used).
    void WriteDNG(dng_host& host, dng_stream& stream, dng_negative& negative, const dng_metadata& metadata,
                  const dng_preview_list* previews, uint32 maxBackwardVersion, bool uncompressed,
                  bool allowBigTIFF = true, const dng_companion_data* companion = nullptr,
                  const AutoPtr<dng_image>* cacheImages = nullptr, uint32 cacheCount = 0);

    // Baseline JPEG of an 8-bit image (1 or 3 planes) at a quality index 0..12 into the preview.
    void EncodeJPEGPreview(dng_host& host, const dng_image& image, dng_jpeg_preview& preview, uint32 qualityIndex);

    // libjpeg quality of a quality index (0..12; larger indices are clamped).
    static int JpegQualityForIndex(uint32 qualityIndex);

    // Previews still being made elsewhere: WriteDNG calls wait (which may throw) once the raw
    // image is encoded and before it reads the preview list.
    void SetPreviewsPending(std::function<void()> wait) { fWaitForPreviews = std::move(wait); }

private:
    std::function<void()> fWaitForPreviews;
};
