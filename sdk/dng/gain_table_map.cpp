#include "sdk/dng/gain_table_map.h"

#include <cmath>
#include <cstring>

namespace {

uint32 bigEndian32(const uint8* p)
{
    return ((uint32)p[0] << 24) | ((uint32)p[1] << 16) | ((uint32)p[2] << 8) | (uint32)p[3];
}

uint64 bigEndian64(const uint8* p) { return (uint64)bigEndian32(p) << 32 | bigEndian32(p + 4); }

real64 double64(const uint8* p)
{
    const uint64 bits = bigEndian64(p);
    real64 v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

real32 float32(const uint8* p)
{
    const uint32 bits = bigEndian32(p);
    real32 v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

bool refuse(std::string* why, std::string text)
{
    if (why) *why = std::move(text);
    return false;
}

} // namespace

bool GainTableMapIsWellFormed(const uint8* data, size_t size, std::string* why)
{
    constexpr size_t kHeader = 4 + 4 + 4 * 8 + 4 + 5 * 4;
    if (size < kHeader) return refuse(why, "its header is cut short");
    const uint32 pointsV = bigEndian32(data), pointsH = bigEndian32(data + 4);
    const uint32 tablePoints = bigEndian32(data + 40);
    if (pointsV == 0 || pointsH == 0 || tablePoints == 0) return refuse(why, "it counts no points");
    const real64 spacingV = double64(data + 8), spacingH = double64(data + 16);
    const real64 originV = double64(data + 24), originH = double64(data + 32);
    if (!(spacingV > 0.0) || !(spacingH > 0.0) || !std::isfinite(spacingV) || !std::isfinite(spacingH))
        return refuse(why, "its spacing is not a positive number");
    if (!std::isfinite(originV) || !std::isfinite(originH)) return refuse(why, "its origin is not a number");
    for (size_t i = 0; i < 5; ++i)
        if (!std::isfinite(float32(data + 44 + 4 * i))) return refuse(why, "an input weight is not a number");
    // Three 32-bit factors and 4 bytes a gain fit in 64 bits only up to 2^32 / 4 gains a point.
    const uint64 mapPoints = (uint64)pointsV * pointsH;
    const uint64 room = (size - kHeader) / 4;
    if ((size - kHeader) % 4 != 0 || mapPoints > room || (uint64)tablePoints > room / mapPoints ||
        mapPoints * tablePoints != room)
        return refuse(why, std::to_string(pointsV) + " x " + std::to_string(pointsH) + " x " + std::to_string(tablePoints) +
                               " gains promised in " + std::to_string(size) + " bytes");
    for (size_t at = kHeader; at < size; at += 4)
        if (!std::isfinite(float32(data + at))) return refuse(why, "a gain is not a number");
    return true;
}
