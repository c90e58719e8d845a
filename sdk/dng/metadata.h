#pragma once
// Metadata that travels with a negative: EXIF, XMP and the base orientation.
#include "sdk/dng/exif.h"
#include "sdk/dng/xmp.h"

class dng_metadata {
public:
    dng_exif& GetExif() { return fExif; }
    const dng_exif& GetExif() const { return fExif; }
    dng_xmp& GetXMP() { return fXMP; }
    const dng_xmp& GetXMP() const { return fXMP; }

    // TIFF orientation 1..8.
    uint32 BaseOrientation() const { return fOrientation; }
    void SetBaseOrientation(uint32 tiffOrientation) { fOrientation = tiffOrientation; }

private:
    dng_exif fExif;
    dng_xmp fXMP;
    uint32 fOrientation = 1;
};
