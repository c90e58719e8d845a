#include "sdk/color/temperature.h"

#include <cmath>

namespace {

// Robertson's isotemperature lines (Wyszecki & Stiles): reciprocal megakelvin, the line's
// point on the Planckian locus in CIE 1960 (u, v), and the line's slope dv/du.
struct IsoLine {
    real64 mired, u, v, t;
};
constexpr IsoLine kLines[] = {
    {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},  {20, 0.18133, 0.26846, -0.26876},
    {30, 0.18208, 0.27119, -0.28539},  {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
    {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},  {80, 0.18740, 0.28668, -0.40955},
    {90, 0.18880, 0.28997, -0.44278},  {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
    {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901}, {200, 0.21142, 0.32312, -1.0182},
    {225, 0.21807, 0.32909, -1.2168},  {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
    {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},  {350, 0.25591, 0.34951, -2.9641},
    {375, 0.26400, 0.35200, -3.5814},  {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
    {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},  {500, 0.30505, 0.35907, -11.324},
    {525, 0.31320, 0.35968, -15.628},  {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
    {600, 0.33724, 0.36051, -116.45},
};
constexpr int kCount = sizeof(kLines) / sizeof(kLines[0]);
constexpr real64 kTintScale = 3000.0;

struct UV {
    real64 u, v;
};

// Unit vector along line i, pointing to the green side of the locus (towards larger v).
UV greenDirection(int i)
{
    const real64 len = std::sqrt(1.0 + kLines[i].t * kLines[i].t);
    return {-1.0 / len, -kLines[i].t / len};
}

// The locus point and the green unit direction at a position f in [0, 1] between lines i and i + 1.
void lineAt(int i, real64 f, UV& point, UV& dir)
{
    point = {kLines[i].u + f * (kLines[i + 1].u - kLines[i].u), kLines[i].v + f * (kLines[i + 1].v - kLines[i].v)};
    const UV a = greenDirection(i), b = greenDirection(i + 1);
    UV d{a.u + f * (b.u - a.u), a.v + f * (b.v - a.v)};
    const real64 len = std::hypot(d.u, d.v);
    dir = {d.u / len, d.v / len};
}

// Signed distance of p from the interpolated isotemperature line at (i, f); positive towards
// higher mired values.
real64 sideOf(int i, real64 f, const UV& p)
{
    UV point, dir;
    lineAt(i, f, point, dir);
    return (p.u - point.u) * dir.v - (p.v - point.v) * dir.u;
}

UV xyToUV(const dng_xy_coord& xy)
{
    const real64 d = 1.5 - xy.x + 6.0 * xy.y;
    return {2.0 * xy.x / d, 3.0 * xy.y / d};
}

dng_xy_coord uvToXY(const UV& p)
{
    const real64 d = p.u - 4.0 * p.v + 2.0;
    return dng_xy_coord(1.5 * p.u / d, p.v / d);
}

} // namespace

dng_xy_coord dng_temperature::Get_xy_coord() const
{
    real64 temperature = std::isnan(fTemperature) ? 5000.0 : fTemperature;
    const real64 tint = std::isfinite(fTint) ? fTint : 0.0;
    real64 mired = temperature > 0.0 ? 1.0e6 / temperature : kLines[kCount - 1].mired;
    if (!(mired >= 0.0)) mired = 0.0;
    if (mired > kLines[kCount - 1].mired) mired = kLines[kCount - 1].mired;
    int i = 0;
    while (i < kCount - 2 && mired > kLines[i + 1].mired) ++i;
    const real64 f = (mired - kLines[i].mired) / (kLines[i + 1].mired - kLines[i].mired);
    UV point, dir;
    lineAt(i, f, point, dir);
    const real64 offset = tint / kTintScale;
    return uvToXY({point.u + offset * dir.u, point.v + offset * dir.v});
}

void dng_temperature::Set_xy_coord(const dng_xy_coord& xy)
{
    const UV p = xyToUV(xy);
    // Robertson: the point lies between the two neighbouring lines on whose sides it changes.
    int seg = -1;
    real64 prev = sideOf(0, 0.0, p);
    if (prev <= 0.0) {
        seg = 0; // hotter than the table's end: clamp to its first segment's start
    } else {
        for (int i = 0; i < kCount - 1; ++i) {
            const real64 next = sideOf(i, 1.0, p);
            if (next <= 0.0) {
                seg = i;
                break;
            }
            prev = next;
        }
    }
    real64 f;
    if (seg < 0) {
        seg = kCount - 2;
        f = 1.0;
    } else if (sideOf(seg, 0.0, p) <= 0.0) {
        f = 0.0;
    } else {
        // The interpolated line through p: its side function falls monotonically within the segment.
        real64 lo = 0.0, hi = 1.0;
        for (int k = 0; k < 60; ++k) {
            const real64 mid = 0.5 * (lo + hi);
            if (sideOf(seg, mid, p) > 0.0) lo = mid;
            else hi = mid;
        }
        f = 0.5 * (lo + hi);
    }
    const real64 mired = kLines[seg].mired + f * (kLines[seg + 1].mired - kLines[seg].mired);
    UV point, dir;
    lineAt(seg, f, point, dir);
    fTemperature = mired > 0.0 ? 1.0e6 / mired : 1.0e6 / 0.01;
    fTint = ((p.u - point.u) * dir.u + (p.v - point.v) * dir.v) * kTintScale;
}
