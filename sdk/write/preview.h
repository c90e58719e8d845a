#pragma once
// Previews stored beside the raw image: an uncompressed rendered image, or its JPEG form.
#include <vector>

#include "sdk/core/auto_ptr.h"
#include "sdk/core/matrix.h"
#include "sdk/core/string.h"
#include "sdk/image/image.h"

class dng_host;

enum : uint32 {
    previewColorSpace_Unknown = 0,
    previewColorSpace_GrayGamma22 = 1,
    previewColorSpace_sRGB = 2,
    previewColorSpace_AdobeRGB = 3,
    previewColorSpace_ProPhotoRGB = 4,
};

struct dng_preview_info {
    dng_string fApplicationName;
    dng_string fApplicationVersion;
    dng_string fSettingsName;
    dng_fingerprint fSettingsDigest;
    uint32 fColorSpace = previewColorSpace_Unknown;
    dng_string fDateTime; // ISO 8601
};

class dng_preview {
public:
    virtual ~dng_preview() = default;
    dng_preview_info fInfo;

    virtual uint32 Width() const = 0;
    virtual uint32 Height() const = 0;
    virtual uint32 Planes() const = 0;
};

class dng_image_preview final : public dng_preview {
public:
    // The preview takes the image: 8-bit, one or three planes.
    void SetImage(dng_host& host, dng_image* image);
    const dng_image* Image() const { return fImage.Get(); }

    uint32 Width() const override { return fImage ? fImage->Width() : 0; }
    uint32 Height() const override { return fImage ? fImage->Height() : 0; }
    uint32 Planes() const override { return fImage ? fImage->Planes() : 0; }

private:
    AutoPtr<dng_image> fImage;
};

class dng_jpeg_preview final : public dng_preview {
public:
    dng_point fPreviewSize;             // (height, width)
    uint32 fPlanes = 3;
    dng_point fYCbCrSubSampling{2, 2};  // (vertical, horizontal); 1 x 1 for grey
    std::vector<uint8> fCompressedData; // one baseline JPEG stream

    uint32 Width() const override { return (uint32)fPreviewSize.h; }
    uint32 Height() const override { return (uint32)fPreviewSize.v; }
    uint32 Planes() const override { return fPlanes; }
};

// Owns every preview appended to it.
class dng_preview_list {
public:
    void Append(AutoPtr<dng_preview>& preview);
    void Append(dng_preview* preview);
    uint32 Count() const { return (uint32)fPreviews.size(); }
    const dng_preview& Preview(uint32 index) const { return *fPreviews.at(index); }

private:
    std::vector<std::unique_ptr<dng_preview>> fPreviews;
};

// Current local date and time with zone offset: YYYY-MM-DDThh:mm:ss then +hh:mm, -hh:mm or Z.
dng_string CurrentDateTimeISO8601();
// The same text for a given moment (seconds since the epoch) and offset east of UTC in seconds.
dng_string FormatDateTimeISO8601(int64 localSeconds, int32 zoneOffsetSeconds);
