#pragma once
// Crafted DNG files that claim far more memory than they hold, made in code (no binaries are
// checked in). Each must be refused quickly and cheaply, by the reader or the memory budget.
#include <zlib.h>

#include <algorithm>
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

inline void putLE(std::vector<uint8_t>& f, size_t at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i) f[at + i] = (uint8_t)(v >> (8 * i));
}

// A side x side mosaic in uncompressed 256 x 256 tiles that all lie in one block a little larger
// than one tile, each starting a few bytes after the one before: 20000 x 20000 (800 MB) from a
// file of under 200 KB. Uncompressed data stands for no more than itself.
inline File overlappingRawTiles(uint32_t side)
{
    const uint32_t tile = 256, tileBytes = tile * tile * 2, spread = 6144;
    const uint32_t across = (side + tile - 1) / tile;
    mini::IFD d = rawIfd(side, side, 1);
    d.shorts(259, {1}).longs(322, {tile}).longs(323, {tile});
    std::vector<uint8_t> block(tileBytes + spread);
    for (size_t i = 0; i < block.size(); ++i) block[i] = (uint8_t)(i * 2654435761u >> 24);
    d.blobs.push_back(std::move(block));
    d.blobOrder.assign((size_t)across * across, 0);
    std::vector<uint8_t> f = mini::write(d, false);
    // Every tile points at the block: move each a little further in.
    const uint32_t ifd0 = f[4] | (f[5] << 8) | (f[6] << 16) | ((uint32_t)f[7] << 24);
    const uint16_t n = (uint16_t)(f[ifd0] | (f[ifd0 + 1] << 8));
    auto u32 = [&](size_t at) { return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | ((uint32_t)f[at + 3] << 24); };
    for (uint16_t i = 0; i < n; ++i) {
        const size_t p = ifd0 + 2 + 12 * (size_t)i;
        if ((f[p] | (f[p + 1] << 8)) != 324) continue;
        const uint32_t count = u32(p + 4), values = u32(p + 8);
        for (uint32_t k = 0; k < count; ++k) putLE(f, values + 4 * (size_t)k, u32(values + 4 * (size_t)k) + (2 * k) % spread, 4);
    }
    return {"overlapping-raw-tiles-" + std::to_string(side), std::move(f)};
}

// A side x side 16-bit RGB TIFF (no DNG) in 256 x 256 Deflate tiles of zeros, each stored on its
// own: an honest picture that takes side x side x 6 bytes once decoded.
inline File deflateRgbTiff(uint32_t side)
{
    const uint32_t tile = 256;
    mini::IFD d;
    d.longs(256, {side}).longs(257, {side}).shorts(258, {16, 16, 16}).shorts(259, {8}).shorts(262, {2});
    d.shorts(277, {3}).shorts(284, {1}).longs(322, {tile}).longs(323, {tile});
    d.tiles = true;
    const uint32_t across = (side + tile - 1) / tile;
    d.blobs.assign((size_t)across * across, deflated(std::vector<uint16_t>((size_t)tile * tile * 3, 0)));
    return {"deflate-rgb-" + std::to_string(side), mini::write(d, false)};
}

// The files of the first kinds: refused by the reader itself.
inline std::vector<File> readerRefusals()
{
    return {oversizedTile(1), oversizedTile(3), sharedTileBomb(), overlappingRawTiles(20000), overlappingRawTiles(30000)};
}

// A classic little-endian entry written as it stands: a crafted file points many of them at one
// value.
struct RawEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

inline uint32_t appendDirectory(std::vector<uint8_t>& f, const std::vector<RawEntry>& entries, uint32_t next = 0)
{
    if (f.size() & 1) f.push_back(0);
    const uint32_t at = (uint32_t)f.size();
    f.resize(at + 2 + 12 * entries.size() + 4, 0);
    putLE(f, at, entries.size(), 2);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t p = at + 2 + 12 * i;
        putLE(f, p, entries[i].tag, 2);
        putLE(f, p + 2, entries[i].type, 2);
        putLE(f, p + 4, entries[i].count, 4);
        putLE(f, p + 8, entries[i].value, 4);
    }
    putLE(f, at + 2 + 12 * entries.size(), next, 4);
    return at;
}

// Where a crafted file shares one large value between many entries, and how.
enum class SharedValueIn { exif, gps, ifdChain, rawTags };

// A valid 16 x 12 mosaic followed by one value of valueBytes, at which `copies` entries point:
// EXIF or GPS entries, the strip offsets of a chain of directories after IFD0, or IFD0's own
// copied tags (XMP, IPTC, opcode lists, gain table map, private data, profile tags). Each entry
// alone fits in the file; together they claim copies x valueBytes, which would be copied as
// many times.
inline File sharedValueBomb(SharedValueIn where, uint32_t copies, uint32_t valueBytes)
{
    constexpr uint32_t kExifSentinel = 0x7E7E7E7Eu, kGpsSentinel = 0x7D7D7D7Du;
    std::vector<uint16_t> s(16 * 12, 1000);
    mini::IFD d = mini::cfaDng(s, mini::CfaOptions());
    if (where == SharedValueIn::exif) d.longs(34665, {kExifSentinel});
    if (where == SharedValueIn::gps) d.longs(34853, {kGpsSentinel});
    const std::vector<uint16_t> rawTags = {700,   33723, 50740, 50931, 50932, 50934, 50937, 50938,
                                           50939, 50941, 50942, 50981, 50982, 51008, 51009, 51022,
                                           51107, 51108, 52525, 52533, 52534, 52535, 52537};
    if (where == SharedValueIn::rawTags)
        for (uint32_t i = 0; i < copies && i < rawTags.size(); ++i) d.ints(rawTags[i], 7, std::vector<uint64_t>(8, 0x7C));
    std::vector<uint8_t> f = mini::write(d, false);
    if (f.size() & 1) f.push_back(0);
    const uint32_t value = (uint32_t)f.size();
    f.resize(f.size() + valueBytes, 0x55);
    const uint32_t ifd0 = f[4] | (f[5] << 8) | (f[6] << 16) | ((uint32_t)f[7] << 24);
    const uint16_t n = (uint16_t)(f[ifd0] | (f[ifd0 + 1] << 8));
    auto patchEntries = [&](auto&& patch) {
        for (uint16_t i = 0; i < n; ++i) patch(ifd0 + 2 + 12 * (size_t)i);
    };
    std::vector<RawEntry> shared;
    for (uint32_t i = 0; i < copies; ++i) shared.push_back({(uint16_t)(40000 + i), 7, valueBytes, value});
    switch (where) {
    case SharedValueIn::exif:
    case SharedValueIn::gps: {
        const uint32_t sentinel = where == SharedValueIn::exif ? kExifSentinel : kGpsSentinel;
        const uint32_t dir = appendDirectory(f, shared);
        patchEntries([&](size_t p) {
            if ((f[p + 8] | (f[p + 9] << 8) | (f[p + 10] << 16) | ((uint32_t)f[p + 11] << 24)) == sentinel) putLE(f, p + 8, dir, 4);
        });
        break;
    }
    case SharedValueIn::ifdChain: {
        // Thumbnails of one strip each, all reading the value as their strip offsets.
        uint32_t next = 0;
        for (uint32_t i = 0; i < copies; ++i)
            next = appendDirectory(f, {{254, 4, 1, 1}, {256, 4, 1, 1}, {257, 4, 1, 1}, {273, 1, valueBytes, value}}, next);
        putLE(f, ifd0 + 2 + 12 * (size_t)n, next, 4);
        break;
    }
    case SharedValueIn::rawTags:
        patchEntries([&](size_t p) {
            const uint16_t tag = (uint16_t)(f[p] | (f[p + 1] << 8));
            if (std::find(rawTags.begin(), rawTags.end(), tag) == rawTags.end()) return;
            putLE(f, p + 4, valueBytes, 4);
            putLE(f, p + 8, value, 4);
        });
        break;
    }
    const char* names[] = {"exif", "gps", "ifd-chain", "raw-tags"};
    return {std::string("shared-value-") + names[(int)where] + "-" + std::to_string(copies), std::move(f)};
}

} // namespace hostile
