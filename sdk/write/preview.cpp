/*
 * Holds preview images and the list that owns them, and writes date-time text.
 * CurrentDateTimeISO8601 shifts the clock by the local zone offset and hands the result to
 * FormatDateTimeISO8601, which splits it into days and seconds and converts the days with its own
 * calendar arithmetic.
 */
#include "sdk/write/preview.h"

#include <cstdio>
#include <ctime>

#include "sdk/core/errors.h"
#include "platform/file_replace.h"
#include "sdk/image/pixel_buffer.h"

void dng_image_preview::SetImage(dng_host&, dng_image* image)
{
    // keep owns the image before the check, so an image that fails it is deleted as the exception
    // unwinds.
    AutoPtr<dng_image> keep(image);
    if (image && (image->PixelType() != ttByte || (image->Planes() != 1 && image->Planes() != 3)))
        ThrowProgramError("Preview image must be 8-bit with 1 or 3 planes");
    fImage.Reset(keep.Release());
}

void dng_preview_list::Append(AutoPtr<dng_preview>& preview)
{
    // A null preview is ignored; otherwise Release leaves the caller's pointer empty.
    if (!preview) return;
    fPreviews.emplace_back(preview.Release());
}

void dng_preview_list::Append(dng_preview* preview)
{
    if (preview) fPreviews.emplace_back(preview);
}

namespace {
// Proleptic Gregorian date of a day count from 1970-01-01.
std::tm civilFromDays(int64 z)
{
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative days, so doe stays in
    // 0..146096.
    const int64 era = (z >= 0 ? z : z - 146096) / 146097;
    const int64 doe = z - era * 146097;
    const int64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64 mp = (5 * doy + 2) / 153;
    const int64 d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so January and February (mp 10 and 11) fall in the next
    // calendar year, hence the one added to y for them.
    const int64 m = mp < 10 ? mp + 3 : mp - 9;
    const int64 y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    std::tm tm{};
    tm.tm_year = (int)(y - 1900);
    tm.tm_mon = (int)(m - 1);
    tm.tm_mday = (int)d;
    return tm;
}
} // namespace

dng_string FormatDateTimeISO8601(int64 localSeconds, int32 zoneOffsetSeconds)
{
    const std::time_t t = (std::time_t)localSeconds;
    // Broken down as UTC: localSeconds already holds the zone offset.
    const int64 days = (int64)(t >= 0 ? t / 86400 : (t - 86399) / 86400);
    const int64 secs = (int64)t - days * 86400;
    std::tm tm = civilFromDays(days);
    tm.tm_hour = (int)(secs / 3600);
    tm.tm_min = (int)(secs / 60 % 60);
    tm.tm_sec = (int)(secs % 60);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    dng_string s(text);
    if (zoneOffsetSeconds == 0) {
        s.Append("Z");
    } else {
        const int32 a = zoneOffsetSeconds < 0 ? -zoneOffsetSeconds : zoneOffsetSeconds;
        // The offset is printed as hours and minutes, with leftover seconds dropped: -19800 gives
        // -05:30.
        std::snprintf(text, sizeof text, "%c%02d:%02d", zoneOffsetSeconds < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
        s.Append(text);
    }
    return s;
}

dng_string CurrentDateTimeISO8601()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    int32 offset = 0;
    platform::localTime(now, local, offset);
    return FormatDateTimeISO8601((int64)now + offset, offset);
}
