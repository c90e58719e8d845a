#include "sdk/dng/opcode_apply.h"

#include <cmath>
#include <functional>
#include <iterator>
#include <string>

#include "sdk/dng/opcode_bad_pixels.h"
#include "sdk/dng/opcode_list.h"
#include "sdk/host/area_task.h"
#include "sdk/host/host.h"
#include "sdk/image/image.h"
#include "sdk/io/byte_reader.h"

namespace {

constexpr uint32 kFlagOptional = 1;

// Rows of the image in bands, on the host's threads.
class RowBandTask final : public dng_area_task {
public:
    RowBandTask(std::function<void(int32, int32)> rows, uint32 width)
        : dng_area_task("dng_opcode_task"), fRows(std::move(rows))
    {
        fMaxTileSize = dng_point(64, (int32)std::max<uint32>(1, width));
    }
    void Process(uint32, const dng_rect& tile, dng_abort_sniffer*) override { fRows(tile.t, tile.b); }

private:
    std::function<void(int32, int32)> fRows;
};

// The samples of a one-plane image read and written as fractions of the range from black to white.
template <typename T>
struct Fractions {
    dng_pixel_buffer& b;
    real64 black, range, max;

    real64 Get(int32 r, int32 c) const { return ((real64)*(const T*)b.ConstPixel(r, c, 0) - black) / range; }
    void Set(int32 r, int32 c, real64 x) const
    {
        const real64 y = std::floor(black + x * range + 0.5);
        // NaN fails both tests and gives 0.
        *(T*)b.DirtyPixel(r, c, 0) = (T)(y >= 0.0 ? (y < max ? y : max) : 0.0);
    }
};

// Which samples an opcode of the per-area kind changes: a rectangle, planes, and every
// rowPitch-th row and colPitch-th column of the rectangle from its top left.
struct OpcodeArea {
    int64 t = 0, l = 0, b = 0, r = 0;
    uint32 plane = 0, planes = 0, rowPitch = 1, colPitch = 1;
};

bool readArea(const ByteReader& p, OpcodeArea& a)
{
    uint32 v[8];
    for (uint32 i = 0; i < 8; ++i)
        if (!p.U32(4 * i, v[i])) return false;
    a.t = v[0];
    a.l = v[1];
    a.b = v[2];
    a.r = v[3];
    a.plane = v[4];
    a.planes = v[5];
    a.rowPitch = v[6];
    a.colPitch = v[7];
    return a.rowPitch != 0 && a.colPitch != 0 && a.t <= a.b && a.l <= a.r;
}

// The first position at or after `from` that lies on the pitch grid starting at `start`.
int64 onGrid(int64 start, int64 from, uint32 pitch)
{
    if (from <= start) return start;
    return start + (from - start + pitch - 1) / pitch * pitch;
}

// Calls x = f(row, col, x) for every sample the area selects, rows and columns counted from
// the image's top left. A mosaic has plane 0 alone.
template <typename F>
void mapArea(dng_host& host, dng_image& image, const dng_opcode_levels& levels, const OpcodeArea& a, F f)
{
    if (a.plane != 0 || a.planes == 0) return;
    const dng_rect& bounds = image.Bounds();
    const int64 h = bounds.H(), w = bounds.W();
    const int64 top = onGrid(a.t, 0, a.rowPitch), left = onGrid(a.l, 0, a.colPitch);
    const int64 bottom = std::min(a.b, h), right = std::min(a.r, w);
    if (top >= bottom || left >= right) return;
    dng_pixel_buffer& buffer = image.Buffer();
    const real64 range = levels.white - levels.black;
    auto run = [&](auto fractions) {
        RowBandTask task(
            [&](int32 from, int32 to) {
                for (int64 r = onGrid(top, from - bounds.t, a.rowPitch); r < std::min<int64>(bottom, to - bounds.t);
                     r += a.rowPitch)
                    for (int64 c = left; c < right; c += a.colPitch) {
                        const int32 row = bounds.t + (int32)r, col = bounds.l + (int32)c;
                        fractions.Set(row, col, f(r, c, fractions.Get(row, col)));
                    }
            },
            image.Width());
        host.PerformAreaTask(task, bounds);
    };
    if (image.PixelType() == ttShort) run(Fractions<uint16>{buffer, levels.black, range, 65535.0});
    else run(Fractions<uint8>{buffer, levels.black, range, 255.0});
}

// Every sample of the image, for the opcodes without an area.
OpcodeArea wholeImage(const dng_image& image)
{
    OpcodeArea a;
    a.b = image.Height();
    a.r = image.Width();
    a.planes = 1;
    return a;
}

real64 below1(real64 x) { return x < 1.0 ? x : 1.0; }
real64 within01(real64 x) { return x > 0.0 ? below1(x) : 0.0; }

// The map's point index below a position along one axis and the fraction towards the next;
// positions before the first point or past the last take that point's gains.
void mapAxis(real64 position, real64 origin, real64 spacing, uint32 points, uint32& i, real64& fraction)
{
    const real64 x = (position - origin) / spacing;
    fraction = 0.0;
    if (!(x > 0.0)) i = 0;
    else if (x >= (real64)(points - 1)) i = points - 1;
    else {
        i = (uint32)x;
        fraction = x - i;
    }
}

bool applyGainMap(dng_host& host, dng_image& image, const dng_opcode_levels& levels, const ByteReader& p)
{
    OpcodeArea a;
    uint32 pointsV = 0, pointsH = 0, mapPlanes = 0;
    real64 spacingV = 0, spacingH = 0, originV = 0, originH = 0;
    if (!readArea(p, a) || !p.U32(32, pointsV) || !p.U32(36, pointsH) || !p.F64(40, spacingV) ||
        !p.F64(48, spacingH) || !p.F64(56, originV) || !p.F64(64, originH) || !p.U32(72, mapPlanes))
        return false;
    if (!std::isfinite(originV) || !std::isfinite(originH)) return false;
    // The list's check has made sure the gains are all there and the spacings positive.
    std::vector<real32> gains((size_t)pointsV * pointsH * mapPlanes);
    for (size_t k = 0; k < gains.size(); ++k)
        if (!p.F32(76 + 4 * k, gains[k]) || !std::isfinite(gains[k])) return false;
    // The mosaic's one plane takes the map's first.
    auto gain = [&](uint32 i, uint32 j) { return (real64)gains[((size_t)i * pointsH + j) * mapPlanes]; };
    // Map positions are fractions of the image, measured to the pixels' centres; each row's and
    // each column's place on the map is found once.
    struct Place {
        uint32 i;
        real64 fraction;
    };
    std::vector<Place> rows(image.Height()), columns(image.Width());
    for (size_t r = 0; r < rows.size(); ++r)
        mapAxis(((real64)r + 0.5) / (real64)rows.size(), originV, spacingV, pointsV, rows[r].i, rows[r].fraction);
    for (size_t c = 0; c < columns.size(); ++c)
        mapAxis(((real64)c + 0.5) / (real64)columns.size(), originH, spacingH, pointsH, columns[c].i, columns[c].fraction);
    mapArea(host, image, levels, a, [&](int64 r, int64 c, real64 x) {
        const uint32 i = rows[(size_t)r].i, j = columns[(size_t)c].i;
        const real64 fv = rows[(size_t)r].fraction, fh = columns[(size_t)c].fraction;
        const uint32 i1 = std::min(i + 1, pointsV - 1), j1 = std::min(j + 1, pointsH - 1);
        const real64 g = (1.0 - fv) * ((1.0 - fh) * gain(i, j) + fh * gain(i, j1)) +
                         fv * ((1.0 - fh) * gain(i1, j) + fh * gain(i1, j1));
        return below1(x * g);
    });
    return true;
}

bool applyMapTable(dng_host& host, dng_image& image, const dng_opcode_levels& levels, const ByteReader& p)
{
    OpcodeArea a;
    uint32 count = 0;
    if (!readArea(p, a) || !p.U32(32, count) || count == 0) return false;
    std::vector<uint16> table(count);
    for (uint32 k = 0; k < count; ++k)
        if (!p.U16(36 + 2 * (size_t)k, table[k])) return false;
    // The table maps 16-bit values of the range from black to white; values past its end take its last entry.
    mapArea(host, image, levels, a, [&](int64, int64, real64 x) {
        const uint32 v = (uint32)std::floor(within01(x) * 65535.0 + 0.5);
        return table[std::min(v, count - 1)] / 65535.0;
    });
    return true;
}

bool applyMapPolynomial(dng_host& host, dng_image& image, const dng_opcode_levels& levels, const ByteReader& p)
{
    OpcodeArea a;
    uint32 degree = 0;
    if (!readArea(p, a) || !p.U32(32, degree) || degree > 8) return false;
    real64 coefficient[9];
    for (uint32 k = 0; k <= degree; ++k)
        if (!p.F64(36 + 8 * (size_t)k, coefficient[k]) || !std::isfinite(coefficient[k])) return false;
    mapArea(host, image, levels, a, [&](int64, int64, real64 x) {
        const real64 in = within01(x);
        real64 y = 0.0;
        for (uint32 k = degree + 1; k-- > 0;) y = y * in + coefficient[k];
        return within01(y);
    });
    return true;
}

// DeltaPerRow/Column and ScalePerRow/Column: one number per selected row or column of the area.
bool applyPerLine(dng_host& host, dng_image& image, const dng_opcode_levels& levels, const ByteReader& p, bool perRow,
                  bool scale)
{
    OpcodeArea a;
    uint32 count = 0;
    if (!readArea(p, a) || !p.U32(32, count)) return false;
    const int64 span = perRow ? a.b - a.t : a.r - a.l;
    const uint32 pitch = perRow ? a.rowPitch : a.colPitch;
    if ((int64)count != (span + pitch - 1) / pitch) return false;
    std::vector<real32> values(count);
    for (uint32 k = 0; k < count; ++k)
        if (!p.F32(36 + 4 * (size_t)k, values[k]) || !std::isfinite(values[k])) return false;
    mapArea(host, image, levels, a, [&](int64 r, int64 c, real64 x) {
        const real64 v = values[(size_t)(perRow ? (r - a.t) / a.rowPitch : (c - a.l) / a.colPitch)];
        return scale ? below1(x * v) : below1(x + v);
    });
    return true;
}

bool applyVignette(dng_host& host, dng_image& image, const dng_opcode_levels& levels, const ByteReader& p)
{
    real64 k[5], cx = 0, cy = 0;
    for (uint32 i = 0; i < 5; ++i)
        if (!p.F64(8 * i, k[i]) || !std::isfinite(k[i])) return false;
    if (!p.F64(40, cx) || !p.F64(48, cy) || !std::isfinite(cx) || !std::isfinite(cy)) return false;
    // The radius is 1 at the corner farthest from the centre.
    const real64 h = image.Height(), w = image.Width();
    const real64 centreV = cy * h, centreH = cx * w;
    const real64 farV = std::max(std::fabs(centreV), std::fabs(h - centreV));
    const real64 farH = std::max(std::fabs(centreH), std::fabs(w - centreH));
    const real64 far2 = farV * farV + farH * farH;
    if (!(far2 > 0.0)) return false;
    mapArea(host, image, levels, wholeImage(image), [&](int64 r, int64 c, real64 x) {
        const real64 dv = (real64)r + 0.5 - centreV, dh = (real64)c + 0.5 - centreH;
        const real64 r2 = (dv * dv + dh * dh) / far2;
        const real64 g = 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
        return below1(x * g);
    });
    return true;
}

bool applyBadPixelsConstant(dng_image& image, const dng_opcode_levels& levels, const ByteReader& p)
{
    uint32 constant = 0, phase = 0;
    if (!p.U32(0, constant) || !p.U32(4, phase) || phase > 3) return false;
    // The constant is a sample value as stored for list 1; list 2 states it in 16-bit levels
    // from black to white.
    if (levels.black != 0.0 || levels.white != MaxValueForPixelType(image.PixelType())) {
        const real64 stored = std::floor(levels.black + constant / 65535.0 * (levels.white - levels.black) + 0.5);
        if (!(stored >= 0.0 && stored <= MaxValueForPixelType(image.PixelType()))) return true;
        constant = (uint32)stored;
    }
    RepairBadPixels(image, phase, FindConstantPixels(image, constant));
    return true;
}

bool applyBadPixelsList(dng_image& image, const ByteReader& p)
{
    uint32 phase = 0, points = 0, rects = 0;
    if (!p.U32(0, phase) || !p.U32(4, points) || !p.U32(8, rects) || phase > 3) return false;
    const int64 h = image.Height(), w = image.Width();
    dng_bad_pixels bad;
    bad.isBad.assign((size_t)(h * w), false);
    auto mark = [&](int64 r, int64 c) {
        if (r >= h || c >= w || bad.isBad[(size_t)(r * w + c)]) return;
        bad.isBad[(size_t)(r * w + c)] = true;
        bad.where.emplace_back((int32)r, (int32)c);
    };
    for (uint32 k = 0; k < points; ++k) {
        uint32 r = 0, c = 0;
        if (!p.U32(12 + 8 * (size_t)k, r) || !p.U32(16 + 8 * (size_t)k, c)) return false;
        mark(r, c);
    }
    const size_t rectsAt = 12 + 8 * (size_t)points;
    for (uint32 k = 0; k < rects; ++k) {
        uint32 v[4];
        for (uint32 i = 0; i < 4; ++i)
            if (!p.U32(rectsAt + 16 * (size_t)k + 4 * i, v[i])) return false;
        for (int64 r = v[0]; r < std::min<int64>(v[2], h); ++r)
            for (int64 c = v[1]; c < std::min<int64>(v[3], w); ++c) mark(r, c);
    }
    RepairBadPixels(image, phase, bad);
    return true;
}

} // namespace

std::string OpcodeName(uint32 id)
{
    static const char* const kNames[] = {nullptr,
                                         "WarpRectilinear",
                                         "WarpFisheye",
                                         "FixVignetteRadial",
                                         "FixBadPixelsConstant",
                                         "FixBadPixelsList",
                                         "TrimBounds",
                                         "MapTable",
                                         "MapPolynomial",
                                         "GainMap",
                                         "DeltaPerRow",
                                         "DeltaPerColumn",
                                         "ScalePerRow",
                                         "ScalePerColumn",
                                         "WarpRectilinear2"};
    if (id >= 1 && id < std::size(kNames)) return kNames[id];
    return "opcode " + std::to_string(id);
}

dng_opcode_list_result ApplyMosaicOpcodeList(dng_host& host, const std::vector<uint8>& list, dng_image& image,
                                             const dng_opcode_levels& levels, bool bayer)
{
    dng_opcode_list_result result;
    if (!OpcodeListIsWellFormed(list.data(), list.size())) {
        result.wellFormed = false;
        return result;
    }
    result.work = OpcodeListWork(list.data(), list.size(), image.Height(), image.Width(), 1);
    if (!OpcodeListWorkIsBounded(result.work)) {
        result.bounded = false;
        return result;
    }
    const bool samples = image.Planes() == 1 && (image.PixelType() == ttShort || image.PixelType() == ttByte) &&
                         levels.white > levels.black;
    const ByteReader bytes(list.data(), list.size(), true);
    uint32 count = 0;
    bytes.U32(0, count);
    size_t at = 4;
    for (uint32 k = 0; k < count; ++k) {
        uint32 id = 0, flags = 0, size = 0;
        bytes.U32(at, id);
        bytes.U32(at + 8, flags);
        bytes.U32(at + 12, size);
        const ByteReader p = bytes.Sub(at + 16, size);
        at += 16 + (size_t)size;
        bool applied = false;
        if (samples) {
            switch (id) {
            case kOpcodeGainMap: applied = applyGainMap(host, image, levels, p); break;
            case kOpcodeMapTable: applied = applyMapTable(host, image, levels, p); break;
            case kOpcodeMapPolynomial: applied = applyMapPolynomial(host, image, levels, p); break;
            case kOpcodeDeltaPerRow: applied = applyPerLine(host, image, levels, p, true, false); break;
            case kOpcodeDeltaPerColumn: applied = applyPerLine(host, image, levels, p, false, false); break;
            case kOpcodeScalePerRow: applied = applyPerLine(host, image, levels, p, true, true); break;
            case kOpcodeScalePerColumn: applied = applyPerLine(host, image, levels, p, false, true); break;
            case kOpcodeFixVignetteRadial: applied = applyVignette(host, image, levels, p); break;
            // The bad-pixel repair knows the colours of a 2 x 2 pattern only.
            case kOpcodeFixBadPixelsConstant: applied = bayer && applyBadPixelsConstant(image, levels, p); break;
            case kOpcodeFixBadPixelsList: applied = bayer && applyBadPixelsList(image, p); break;
            // The warps and the trim move or cut the picture: on a mosaic they would mix colours
            // or shift the pattern.
            default: break;
            }
        }
        if (applied) result.applied.push_back(OpcodeName(id));
        else if (!(flags & kFlagOptional)) result.leftOut.push_back(OpcodeName(id));
    }
    return result;
}
