/*
 * Measures and rescales frame exposure from EXIF fields. statedFields counts how many frames state
 * a time, an f-number and a first ISO rating, and comparedFields turns those counts into flags
 * saying which fields can be compared across all frames. exposure and exposureTimesISO use those
 * flags to give each frame a relative exposure. scaleExposure rewrites a frame's time and ISO, and
 * mirrorExposureToXmp copies the new values into XMP.
 */
#include "app/ExifExposure.h"

#include <cmath>
#include <string>

#include "sdk/dng/xmp_arrays.h"

namespace exif {

namespace {

// A rational counts only when both numerator and denominator are nonzero.
bool stated(const dng_urational& r) { return r.n != 0 && r.d != 0; }

} // namespace

StatedFields statedFields(const std::vector<dng_exif>& frames)
{
    StatedFields s;
    s.frames = frames.size();
    for (const dng_exif& exif : frames) {
        s.time += stated(exif.fExposureTime) ? 1 : 0;
        s.aperture += stated(exif.fFNumber) ? 1 : 0;
        s.iso += exif.fISOSpeedRatings[0] != 0 ? 1 : 0;
    }
    return s;
}

ComparedFields comparedFields(const StatedFields& stated)
{
    ComparedFields fields;
    fields.time = stated.time == stated.frames;
    fields.aperture = stated.aperture == stated.frames;
    // ISO is usable when every frame states it or none does. With 3 frames and iso 2 this is
    // false, so exposureTimesISO leaves ISO out.
    fields.iso = stated.iso == stated.frames || stated.iso == 0;
    return fields;
}

float exposure(const dng_exif& exif, const ComparedFields& fields)
{
    // A zero time or f-number (manual lenses record FNumber 0) is as good as missing: it would
    // make the exposure 0 or infinite and poison every sum and ratio after it.
    if (!fields.time || !stated(exif.fExposureTime)) return 1.0f;
    double f = 1.0;
    // Without f-numbers on every frame, f stays 1 and exposure is time alone. With them, 1/100 s
    // at f/2 gives 0.01/4 = 0.0025.
    if (fields.aperture) {
        if (!stated(exif.fFNumber)) return 1.0f;
        f = exif.fFNumber.As_real64();
    }
    const float e = (float)(exif.fExposureTime.As_real64() / (f * f));
    return std::isfinite(e) && e > 0.0f ? e : 1.0f;
}

float exposureTimesISO(const dng_exif& exif, const ComparedFields& fields)
{
    const uint32 iso = fields.iso ? exif.fISOSpeedRatings[0] : 0;
    return iso ? exposure(exif, fields) * (float)iso : exposure(exif, fields);
}

void scaleExposure(dng_exif& exif, float timeFactor, float isoFactor)
{
    exif.SetExposureTime((double)timeFactor * exif.fExposureTime.As_real64(), true);
    const float scaled = (float)exif.fISOSpeedRatings[0] * isoFactor;
    // A zero or negative product becomes 0; otherwise it is rounded, so 100 × 1.5 gives 150.
    const uint32 iso = scaled <= 0.0f ? 0u : (uint32)std::round(scaled);
    exif.fISOSpeedRatings[0] = iso;
    const uint32 type = exif.fSensitivityType;
    // The sensitivity type selects which of the three extra sensitivity fields also take the new
    // ISO; the others keep their values.
    const bool sos = type == 1 || type == 4 || type == 5 || type == 7;
    const bool rei = type == 2 || type == 4 || type == 6 || type == 7;
    const bool isoSpeed = type == 3 || type == 5 || type == 6 || type == 7;
    if (sos) exif.fStandardOutputSensitivity = iso;
    if (rei) exif.fRecommendedExposureIndex = iso;
    if (isoSpeed) exif.fISOSpeed = iso;
}

void mirrorExposureToXmp(const dng_exif& exif, dng_xmp& xmp)
{
    auto update = [&](const char* ns, const char* name, const std::string& value) {
        // Only properties already in the XMP are changed. ISOSpeedRatings is written through the
        // single-item-array helper instead.
        if (dng_xmp_Has(xmp, ns, name)) xmp.SetString(ns, name, value.c_str());
    };
    auto rational = [](auto r) { return std::to_string(r.n) + "/" + std::to_string(r.d); };
    if (exif.fExposureTime.IsValid()) {
        update(xmp_ns::kEXIF, "ExposureTime", rational(exif.fExposureTime));
        if (exif.fShutterSpeedValue.d != 0) update(xmp_ns::kEXIF, "ShutterSpeedValue", rational(exif.fShutterSpeedValue));
    }
    const std::string iso = std::to_string(exif.fISOSpeedRatings[0]);
    dng_xmp_SetSingleItemArray(xmp, xmp_ns::kEXIF, "ISOSpeedRatings", iso.c_str());
    update(xmp_ns::kEXIFEX, "PhotographicSensitivity", iso);
    update(xmp_ns::kEXIFEX, "StandardOutputSensitivity", std::to_string(exif.fStandardOutputSensitivity));
    update(xmp_ns::kEXIFEX, "RecommendedExposureIndex", std::to_string(exif.fRecommendedExposureIndex));
    update(xmp_ns::kEXIFEX, "ISOSpeed", std::to_string(exif.fISOSpeed));
}

} // namespace exif
