/*
 * Stores an exposure time in seconds, optionally snapped to the nearest listed shutter time, in a
 * rational form chosen by range. ShutterSpeedValue is then derived from the stored rational, so
 * the two fields agree.
 */
#include "sdk/dng/exif.h"

#include <cmath>

namespace {
// Shutter times cameras show, in third and half stops, from 1/8000 s to 30 s.
const real64 kStandardTimes[] = {
    1.0 / 8000, 1.0 / 6400, 1.0 / 6000, 1.0 / 5000, 1.0 / 4000, 1.0 / 3200, 1.0 / 3000, 1.0 / 2500, 1.0 / 2000,
    1.0 / 1600, 1.0 / 1500, 1.0 / 1250, 1.0 / 1000, 1.0 / 800,  1.0 / 750,  1.0 / 640,  1.0 / 500,  1.0 / 400,
    1.0 / 350,  1.0 / 320,  1.0 / 250,  1.0 / 200,  1.0 / 180,  1.0 / 160,  1.0 / 125,  1.0 / 100,  1.0 / 90,
    1.0 / 80,   1.0 / 60,   1.0 / 50,   1.0 / 45,   1.0 / 40,   1.0 / 30,   1.0 / 25,   1.0 / 20,   1.0 / 15,
    1.0 / 13,   1.0 / 10,   1.0 / 8,    1.0 / 6,    1.0 / 5,    1.0 / 4,    1.0 / 3,    0.4,        0.5,
    0.6,        0.7,        0.8,        1.0,        1.3,        1.5,        1.6,        2.0,        2.5,
    3.0,        3.2,        4.0,        5.0,        6.0,        8.0,        10.0,       13.0,       15.0,
    20.0,       25.0,       30.0};
} // namespace

void dng_exif::SetExposureTime(real64 seconds, bool snap)
{
    if (!(seconds > 0.0) || !std::isfinite(seconds)) return;
    real64 t = seconds;
    if (snap) {
        // Within about 1/20 stop of a standard time, take the standard time.
        for (real64 s : kStandardTimes) {
            // The list is searched in order and the first time within 0.05 stop wins. For example,
            // 0.0162 s lies about 0.04 stop from 1/60 and becomes 1/60.
            if (std::fabs(std::log2(t / s)) < 0.05) {
                t = s;
                break;
            }
        }
    }
    if (t < 1.0) {
        const real64 inv = 1.0 / t;
        const real64 r = std::round(inv);
        // A time becomes 1/n when 1/t lies within 0.1 percent of an integer. Unsnapped, 0.0162
        // gives 1/t = 61.73, too far from 62, so it is stored as 16200/1000000.
        if (std::fabs(inv - r) <= inv * 1e-3 && r <= 4294967295.0) {
            fExposureTime = dng_urational(1, (uint32)r);
        } else {
            const uint32 d = 1000000;
            fExposureTime = dng_urational((uint32)std::max(1.0, std::round(t * d)), d);
        }
    } else if (t < 429496.0) {
        const real64 tenths = std::round(t * 10.0);
        if (std::fmod(tenths, 10.0) == 0.0) fExposureTime = dng_urational((uint32)(tenths / 10.0), 1);
        else fExposureTime = dng_urational((uint32)tenths, 10);
    } else {
        // Longer times round to whole seconds, capped at the uint32 maximum.
        fExposureTime = dng_urational((uint32)std::min(4294967295.0, std::round(t)), 1);
    }
    // ShutterSpeedValue in APEX, of the time as stored.
    const real64 apex = -std::log2(fExposureTime.As_real64());
    fShutterSpeedValue.Set_real64(apex, 1000000);
}
