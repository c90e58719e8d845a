#pragma once
// Crafted DNG files that claim far more memory than they hold, made in code (no binaries are
// checked in). Each must be refused quickly and cheaply, by the reader or the memory budget.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/mini_tiff.h"

namespace hostile {

struct File {
    std::string name;
    std::vector<uint8_t> bytes;
};

inline mini::IFD rawIfd(uint32_t width, uint32_t height, uint32_t planes)
{
    mini::IFD d;
    d.longs(254, {0}).longs(256, {width}).longs(257, {height});
    d.shorts(258, std::vector<uint64_t>(planes, 16)).shorts(259, {8});
    d.shorts(262, {planes == 1 ? 32803u : 34892u}).shorts(277, {planes}).shorts(284, {1});
    d.bytes(50706, {1, 4, 0, 0}, 1).bytes(50707, {1, 1, 0, 0}, 1);
    d.ascii(50708, "Hostile Camera");
    if (planes == 1) d.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, 1);
    d.longs(50717, {65535});
    d.tiles = true;
    return d;
}

// Deflate (zlib) data of little-endian 16-bit samples.
inline std::vector<uint8_t> deflated(const std::vector<uint16_t>& samples)
{
    std::vector<uint8_t> raw(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        raw[2 * i] = (uint8_t)samples[i];
        raw[2 * i + 1] = (uint8_t)(samples[i] >> 8);
    }
    uLongf n = compressBound((uLong)raw.size());
    std::vector<uint8_t> z(n);
    compress2(z.data(), &n, raw.data(), (uLong)raw.size(), 9);
    z.resize(n);
    return z;
}

// A 256 x 192 image stored as one compressed tile, while its directory claims 65535 x 65535
// tiles: decoding that tile whole would need 8.6 GB (25.8 GB with three planes).
inline File oversizedTile(uint32_t planes)
{
    const uint32_t w = 256, h = 192;
    std::vector<uint16_t> s((size_t)w * h * planes);
    for (size_t i = 0; i < s.size(); ++i) s[i] = (uint16_t)(i * 2654435761u >> 16);
    mini::IFD d = rawIfd(w, h, planes);
    d.longs(322, {65535}).longs(323, {65535});
    d.blobs.push_back(deflated(s));
    return {"oversized-tile-" + std::to_string(planes) + "p", mini::write(d, false)};
}

// A 60000 x 60000 mosaic in 256 x 256 tiles, every tile pointing at the same stored tile:
// 7.2 GB of image from a few hundred KB of tables.
inline File sharedTileBomb()
{
    const uint32_t side = 60000, tile = 256;
    mini::IFD d = rawIfd(side, side, 1);
    d.longs(322, {tile}).longs(323, {tile});
    d.blobs.push_back(deflated(std::vector<uint16_t>((size_t)tile * tile, 1000)));
    const uint32_t across = (side + tile - 1) / tile;
    d.blobOrder.assign((size_t)across * across, 0);
    return {"shared-tile-bomb", mini::write(d, false)};
}

// A side x side mosaic in 256 x 256 tiles of zeros, each stored on its own: honest about its
// data (every tile is there), yet it asks for side x side x 2 bytes. Only a memory budget
// stops it.
inline File deflateTiles(uint32_t side)
{
    const uint32_t tile = 256;
    mini::IFD d = rawIfd(side, side, 1);
    d.longs(322, {tile}).longs(323, {tile});
    const uint32_t across = (side + tile - 1) / tile;
    d.blobs.assign((size_t)across * across, deflated(std::vector<uint16_t>((size_t)tile * tile, 0)));
    return {"deflate-tiles-" + std::to_string(side), mini::write(d, false)};
}

// The files of the first two kinds: refused by the reader itself.
inline std::vector<File> readerRefusals() { return {oversizedTile(1), oversizedTile(3), sharedTileBomb()}; }

} // namespace hostile
