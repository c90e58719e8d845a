/*
 * Checks a ProfileGainTableMap's bytes before anything reads them. The header is read field by
 * field through a big-endian ByteReader, and its counts, spacing, origin and weights are tested in
 * turn. The bytes left after the header must then hold exactly the promised number of gains, and
 * every gain must be finite. The first test that fails sets the reason through refuse and ends the
 * check.
 */
#include "sdk/dng/gain_table_map.h"

#include <cmath>

#include "sdk/io/byte_reader.h"

namespace {

bool refuse(std::string* why, std::string text)
{
    if (why) *why = std::move(text);
    return false;
}

} // namespace

bool GainTableMapIsWellFormed(const uint8* data, size_t size, std::string* why)
{
    // The header is 4 + 4 + 32 + 4 + 20 = 64 bytes, so the weights sit at offsets 44 to 63 and the
    // gains start at 64.
    constexpr size_t kHeader = 4 + 4 + 4 * 8 + 4 + 5 * 4;
    const ByteReader r(data, size, true);
    uint32 pointsV = 0, pointsH = 0, tablePoints = 0;
    real64 spacingV = 0.0, spacingH = 0.0, originV = 0.0, originH = 0.0;
    if (size < kHeader || !r.U32(0, pointsV) || !r.U32(4, pointsH) || !r.F64(8, spacingV) || !r.F64(16, spacingH) ||
        !r.F64(24, originV) || !r.F64(32, originH) || !r.U32(40, tablePoints))
        return refuse(why, "its header is cut short");
    if (pointsV == 0 || pointsH == 0 || tablePoints == 0) return refuse(why, "it counts no points");
    if (!(spacingV > 0.0) || !(spacingH > 0.0) || !std::isfinite(spacingV) || !std::isfinite(spacingH))
        return refuse(why, "its spacing is not a positive number");
    if (!std::isfinite(originV) || !std::isfinite(originH)) return refuse(why, "its origin is not a number");
    real32 v = 0.0f;
    for (size_t i = 0; i < 5; ++i)
        if (!r.F32(44 + 4 * i, v) || !std::isfinite(v)) return refuse(why, "an input weight is not a number");
    // Three 32-bit factors and 4 bytes a gain fit in 64 bits only up to 2^32 / 4 gains a point.
    const uint64 mapPoints = (uint64)pointsV * pointsH;
    const uint64 room = (size - kHeader) / 4;
    // For example, 2 x 3 map points with 4 table points need 24 gains, so size must be 64 + 96 =
    // 160. The room / mapPoints test comes before the product, so the multiplication cannot wrap.
    if ((size - kHeader) % 4 != 0 || mapPoints > room || (uint64)tablePoints > room / mapPoints ||
        mapPoints * tablePoints != room)
        return refuse(why, std::to_string(pointsV) + " x " + std::to_string(pointsH) + " x " + std::to_string(tablePoints) +
                               " gains promised in " + std::to_string(size) + " bytes");
    for (size_t at = kHeader; at < size; at += 4)
        if (!r.F32(at, v) || !std::isfinite(v)) return refuse(why, "a gain is not a number");
    return true;
}
