/*
 * Finds and repairs bad samples in plane 0 of a one-plane mosaic, treating 16-bit buffers as
 * uint16 and any other type as uint8. A bad map holds a row-major flag for each pixel plus a list
 * of positions, both relative to the buffer's area. FindConstantPixels flags every sample equal to
 * a value. RepairBadPixels replaces each listed sample with the rounded mean of nearby unflagged
 * samples of the same colour. Repaired samples stay flagged, so they never feed another repair.
 */
#include "sdk/dng/opcode_bad_pixels.h"

#include "sdk/image/image.h"

namespace {

constexpr int32 kReach = 8; // rings of same-site samples searched, two pixels apart

template <typename T>
dng_bad_pixels findConstant(const dng_pixel_buffer& b, uint32 value)
{
    dng_bad_pixels bad;
    const int32 h = (int32)b.fArea.H(), w = (int32)b.fArea.W();
    bad.isBad.assign((size_t)h * w, false);
    for (int32 r = 0; r < h; ++r) {
        const T* p = (const T*)b.ConstPixel(b.fArea.t + r, b.fArea.l, 0);
        for (int32 c = 0; c < w; ++c)
            if ((uint32)p[(int64)c * b.fColStep] == value) {
                bad.isBad[(size_t)r * w + c] = true;
                bad.where.emplace_back(r, c);
            }
    }
    return bad;
}

template <typename T>
void repair(dng_pixel_buffer& b, uint32 phase, const dng_bad_pixels& bad)
{
    const int32 h = (int32)b.fArea.H(), w = (int32)b.fArea.W();
    // A map built for a different size is ignored and nothing is repaired.
    if (bad.isBad.size() != (size_t)h * w) return;
    // For phases 1 and 2, green sites are where row plus column is even; for other phases, where
    // it is odd.
    const int32 greenParity = phase == 1 || phase == 2 ? 0 : 1;
    auto sample = [&](int32 r, int32 c) -> T& { return *(T*)b.DirtyPixel(b.fArea.t + r, b.fArea.l + c, 0); };
    for (const dng_point& p : bad.where) {
        uint64 sum = 0;
        uint32 count = 0;
        auto take = [&](int32 dr, int32 dc) {
            const int64 r = (int64)p.v + dr, c = (int64)p.h + dc;
            if (r < 0 || c < 0 || r >= h || c >= w || bad.isBad[(size_t)r * w + c]) return;
            sum += sample((int32)r, (int32)c);
            ++count;
        };
        // Green sites also have green diagonal neighbours one pixel away, so those are tried
        // first.
        if (((p.v + p.h) & 1) == greenParity) {
            take(-1, -1);
            take(-1, 1);
            take(1, -1);
            take(1, 1);
        }
        // Even offsets keep to the same colour. Each ring tries the four straight neighbours
        // before the diagonals, reaching at most 16 pixels away.
        for (int32 k = 1; k <= kReach && count == 0; ++k) {
            const int32 d = 2 * k;
            take(-d, 0);
            take(d, 0);
            take(0, -d);
            take(0, d);
            if (count != 0) break;
            take(-d, -d);
            take(-d, d);
            take(d, -d);
            take(d, d);
        }
        // The mean is rounded to nearest, for example a sum of 301 over 2 gives 151. A sample with
        // no usable neighbour keeps its value.
        if (count != 0) sample(p.v, p.h) = (T)((sum + count / 2) / count);
    }
}

} // namespace

dng_bad_pixels FindConstantPixels(const dng_image& image, uint32 value)
{
    const dng_pixel_buffer& b = image.Buffer();
    return b.fPixelType == ttShort ? findConstant<uint16>(b, value) : findConstant<uint8>(b, value);
}

void RepairBadPixels(dng_image& image, uint32 bayerPhase, const dng_bad_pixels& bad)
{
    dng_pixel_buffer& b = image.Buffer();
    if (b.fPixelType == ttShort) repair<uint16>(b, bayerPhase, bad);
    else repair<uint8>(b, bayerPhase, bad);
}
