#pragma once
// A frame's exposure from its EXIF record, and the rewrite of the output's exposure fields.
#include <vector>

#include "sdk/dng/exif.h"

class dng_xmp;

namespace exif {

// How many of a run's frames state each exposure field (a zero, which writers store for a value
// they do not know, states nothing).
struct StatedFields {
    size_t frames = 0;
    size_t time = 0;
    size_t aperture = 0;
    size_t iso = 0;
};
StatedFields statedFields(const std::vector<dng_exif>& frames);

// The fields that compare the run's exposures: a field counts only where every frame states it,
// since one frame's missing value would pass for 1 beside the others' 1/400 s or f/8. Where no
// frame states an ISO, no ISO is compared either way.
struct ComparedFields {
    bool time = true;
    bool aperture = true;
    bool iso = true;
};
ComparedFields comparedFields(const StatedFields& stated);

// ExposureTime / FNumber^2, ExposureTime alone where the aperture is not compared (taken as the
// same in every frame); 1.0 where the time is missing or not compared.
float exposure(const dng_exif& exif, const ComparedFields& fields);
// exposure() times ISOSpeedRatings, or exposure() alone when the ISO is 0 or not compared.
float exposureTimesISO(const dng_exif& exif, const ComparedFields& fields);
// Time times timeFactor (snapped, ShutterSpeedValue rewritten), ISO times isoFactor, and the
// sensitivity fields that SensitivityType names.
void scaleExposure(dng_exif& exif, float timeFactor, float isoFactor);
// Gives the XMP copies of those fields that the packet holds the EXIF values, so that a reader
// preferring the XMP sees the same exposure; fields the packet lacks are not added.
void mirrorExposureToXmp(const dng_exif& exif, dng_xmp& xmp);

} // namespace exif
