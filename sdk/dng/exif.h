#pragma once
// EXIF record: the exposure fields the program reads and rewrites, and every other entry
// of the EXIF directory kept as it was for pass-through.
#include <vector>

#include "sdk/core/rational.h"
#include "sdk/core/string.h"
#include "sdk/tiff/tiff_entry.h"

class dng_exif {
public:
    dng_urational fExposureTime;      // 33434; d == 0 when missing
    dng_urational fFNumber;           // 33437
    dng_srational fShutterSpeedValue; // 37377 (APEX)
    dng_urational fApertureValue;     // 37378
    dng_srational fExposureBiasValue; // 37380
    uint32 fISOSpeedRatings[3] = {0, 0, 0}; // 34855 (first value used)
    uint32 fSensitivityType = 0;            // 34864
    uint32 fStandardOutputSensitivity = 0;  // 34865
    uint32 fRecommendedExposureIndex = 0;   // 34866
    uint32 fISOSpeed = 0;                   // 34867
    dng_string fDateTimeOriginal;           // 36867

    // Every other EXIF entry, in tag order, except the MakerNote and the Interop IFD.
    std::vector<dng_tiff_entry> fOtherEntries;

    // The MakerNote as stored, with where it stood in its file and that file's byte order:
    // most maker notes address their values by offsets into the original file.
    std::vector<uint8> fMakerNote;
    uint64 fMakerNoteOffset = 0;
    bool fMakerNoteBigEndian = false;

    // Stores the exposure time snapped to the nearest standard shutter time when it is
    // close to one, and the matching ShutterSpeedValue (-log2 t). A time <= 0 is not stored.
    void SetExposureTime(real64 seconds, bool snap = true);
};
