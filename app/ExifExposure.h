#pragma once
// A frame's exposure from its EXIF record, and the rewrite of the output's exposure fields.
#include "sdk/dng/exif.h"

class dng_xmp;

namespace exif {

// ExposureTime / FNumber^2; 1.0 when either is missing.
float exposure(const dng_exif& exif);
// exposure() times ISOSpeedRatings, or exposure() alone when the ISO is 0 or not to be used.
float exposureTimesISO(const dng_exif& exif, bool useIso = true);
// Time times timeFactor (snapped, ShutterSpeedValue rewritten), ISO times isoFactor, and the
// sensitivity fields that SensitivityType names.
void scaleExposure(dng_exif& exif, float timeFactor, float isoFactor);
// Gives the XMP copies of those fields that the packet holds the EXIF values, so that a reader
// preferring the XMP sees the same exposure; fields the packet lacks are not added.
void mirrorExposureToXmp(const dng_exif& exif, dng_xmp& xmp);

} // namespace exif
