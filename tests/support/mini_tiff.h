/*
 * Builds small TIFF and DNG files in memory for tests. Callers fill an IFD with tagged entries,
 * image blobs, SubIFDs and an optional EXIF directory through chained setters, each of which
 * replaces any earlier entry of the same tag. Writer then lays out the file in one pass. It
 * appends a directory's blobs, child directories and long values before the directory itself, so
 * every offset is known when its entry is written. packRows turns samples into the bytes of one
 * strip or tile, and cfaDng combines both into an uncompressed CFA DNG whose IFD0 holds the
 * mosaic.
 */
#pragma once
// A minimal TIFF writer for test fixtures: directories with any entries, strip or tile data,
// SubIFDs and an EXIF directory, in either byte order. Kept apart from the layer's own writer
// so that fixture and reader cannot share a mistake.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace mini {

// count is what the entry header states, while units hold the raw integer bits of each value, so a
// rational of count 1 has two units and a double has its bit pattern as one unit.
struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint64_t> units; // one per value (two per rational), written with unitSize bytes
};

// Bytes per unit in the file: 1 for BYTE, ASCII, SBYTE and UNDEFINED, 2 for the short types, 4 for
// the long and float types and for each half of a rational, and 8 for any other type, such as
// DOUBLE (12).
inline uint32_t unitSize(uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: case 5: case 10: return 4;
    default: return 8;
    }
}

struct IFD {
    std::vector<Entry> entries;
    // Image data: written to the file, then offsets and counts stored under these tags.
    std::vector<std::vector<uint8_t>> blobs;
    // Chooses TileOffsets/TileByteCounts (324/325) instead of StripOffsets/StripByteCounts
    // (273/279) for the generated entries; tile size tags are up to the caller.
    bool tiles = false;
    // When not empty: the strips or tiles in order, each naming the blob it points at (blobs
    // may then be shared by several tiles).
    std::vector<uint32_t> blobOrder;
    std::vector<IFD> subIFDs;
    // Only the first element is written.
    std::vector<IFD> exif; // zero or one

    // Values are stored as given, and encode keeps only each unit's low bytes, so a value too wide
    // for its type is silently cut.
    IFD& ints(uint16_t tag, uint16_t type, std::vector<uint64_t> v)
    {
        remove(tag);
        entries.push_back({tag, type, (uint32_t)v.size(), std::move(v)});
        return *this;
    }
    IFD& shorts(uint16_t tag, std::vector<uint64_t> v) { return ints(tag, 3, std::move(v)); }
    IFD& longs(uint16_t tag, std::vector<uint64_t> v) { return ints(tag, 4, std::move(v)); }
    IFD& bytes(uint16_t tag, const std::vector<uint8_t>& b, uint16_t type = 7)
    {
        return ints(tag, type, std::vector<uint64_t>(b.begin(), b.end()));
    }
    // The terminating NUL is counted, so "Test Camera" has count 12 and, at 12 bytes, is stored
    // out of line.
    IFD& ascii(uint16_t tag, const std::string& s)
    {
        std::vector<uint64_t> v(s.begin(), s.end());
        v.push_back(0);
        return ints(tag, 2, std::move(v));
    }
    // count is the number of pairs and units holds twice that; isSigned picks SRATIONAL (10) over
    // RATIONAL (5).
    IFD& rationals(uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> r, bool isSigned = false)
    {
        remove(tag);
        Entry e{tag, (uint16_t)(isSigned ? 10 : 5), (uint32_t)r.size(), {}};
        for (auto [n, d] : r) {
            e.units.push_back(n);
            e.units.push_back(d);
        }
        entries.push_back(std::move(e));
        return *this;
    }
    // The bit pattern rather than the numeric value goes into units, so encode writes a proper
    // 8-byte double in the chosen byte order.
    IFD& doubles(uint16_t tag, const std::vector<double>& v)
    {
        remove(tag);
        Entry e{tag, 12, (uint32_t)v.size(), {}};
        for (double d : v) {
            uint64_t u;
            std::memcpy(&u, &d, 8);
            e.units.push_back(u);
        }
        entries.push_back(std::move(e));
        return *this;
    }
    IFD& floats(uint16_t tag, const std::vector<float>& v)
    {
        remove(tag);
        Entry e{tag, 11, (uint32_t)v.size(), {}};
        for (float f : v) {
            uint32_t u;
            std::memcpy(&u, &f, 4);
            e.units.push_back(u);
        }
        entries.push_back(std::move(e));
        return *this;
    }
    void remove(uint16_t tag)
    {
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag == tag; }),
                      entries.end());
    }
};

class Writer {
public:
    explicit Writer(bool bigEndian) : big(bigEndian) {}

    // Offset 4 can only be filled after place returns, since IFD0 is laid out after everything it
    // points to.
    std::vector<uint8_t> write(const IFD& ifd0)
    {
        out.assign(8, 0);
        out[0] = out[1] = big ? 'M' : 'I';
        put(2, 42, 2);
        const uint32_t first = place(ifd0);
        put(4, first, 4);
        return out;
    }

private:
    bool big;
    std::vector<uint8_t> out;

    // Writes the low n bytes of v at a fixed offset, most significant first when big-endian; those
    // bytes must already exist in out.
    void put(size_t at, uint64_t v, uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i) out[at + (big ? n - 1 - i : i)] = (uint8_t)(v >> (8 * i));
    }
    // Pads to an even offset, as TIFF wants values word-aligned, and returns where b starts.
    uint32_t append(const std::vector<uint8_t>& b)
    {
        if (out.size() & 1) out.push_back(0);
        const uint32_t at = (uint32_t)out.size();
        out.insert(out.end(), b.begin(), b.end());
        return at;
    }
    std::vector<uint8_t> encode(const Entry& e)
    {
        const uint32_t us = unitSize(e.type);
        std::vector<uint8_t> b(e.units.size() * us);
        for (size_t i = 0; i < e.units.size(); ++i)
            for (uint32_t k = 0; k < us; ++k) b[i * us + (big ? us - 1 - k : k)] = (uint8_t)(e.units[i] >> (8 * k));
        return b;
    }

    // Lays out one directory and returns its offset. The order is: blobs, then each SubIFD and the
    // EXIF directory recursively, then values longer than four bytes, then the directory. Its
    // next-IFD offset stays zero, so the file has a single top-level directory.
    uint32_t place(const IFD& ifd)
    {
        std::vector<Entry> entries = ifd.entries;
        if (!ifd.blobs.empty()) {
            std::vector<uint64_t> offs, counts;
            for (const auto& b : ifd.blobs) {
                offs.push_back(append(b));
                counts.push_back(b.size());
            }
            // With two blobs, blobOrder {0,0,1} gives three offsets, the first two equal, so
            // identical tiles share one copy of their bytes.
            if (!ifd.blobOrder.empty()) {
                std::vector<uint64_t> o, c;
                for (uint32_t k : ifd.blobOrder) {
                    o.push_back(offs[k]);
                    c.push_back(counts[k]);
                }
                offs.swap(o);
                counts.swap(c);
            }
            entries.push_back({(uint16_t)(ifd.tiles ? 324 : 273), 4, (uint32_t)offs.size(), offs});
            entries.push_back({(uint16_t)(ifd.tiles ? 325 : 279), 4, (uint32_t)counts.size(), counts});
        }
        if (!ifd.subIFDs.empty()) {
            std::vector<uint64_t> offs;
            for (const IFD& s : ifd.subIFDs) offs.push_back(place(s));
            entries.push_back({330, 4, (uint32_t)offs.size(), offs});
        }
        if (!ifd.exif.empty()) entries.push_back({34665, 4, 1, {place(ifd.exif[0])}});
        // Readers expect ascending tag order; the generated pointer entries are merged in at this
        // point.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        std::vector<uint32_t> valueAt(entries.size(), 0);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::vector<uint8_t> b = encode(entries[i]);
            // valueAt stays 0 for values of four bytes or fewer, which are copied into the entry
            // itself below.
            if (b.size() > 4) valueAt[i] = append(b);
        }
        if (out.size() & 1) out.push_back(0);
        const uint32_t at = (uint32_t)out.size();
        // Two bytes for the count, twelve per entry and four for the next-IFD offset. resize
        // zero-fills, so short inline values end up left-justified with zero padding.
        out.resize(at + 2 + 12 * entries.size() + 4, 0);
        put(at, entries.size(), 2);
        for (size_t i = 0; i < entries.size(); ++i) {
            const size_t p = at + 2 + 12 * i;
            put(p, entries[i].tag, 2);
            put(p + 2, entries[i].type, 2);
            put(p + 4, entries[i].count, 4);
            const std::vector<uint8_t> b = encode(entries[i]);
            if (b.size() > 4) put(p + 8, valueAt[i], 4);
            else std::copy(b.begin(), b.end(), out.begin() + p + 8);
        }
        return at;
    }
};

// Samples of bitsPerSample packed most significant bit first, each row starting on a byte.
inline std::vector<uint8_t> packRows(const std::vector<uint16_t>& s, uint32_t perRow, uint32_t bits, bool bigEndian)
{
    std::vector<uint8_t> out;
    // Only the packed path uses rows: a trailing partial row, or every row when perRow is 0, is
    // dropped there, while 8 and 16 bits keep all samples.
    const uint32_t rows = perRow ? (uint32_t)(s.size() / perRow) : 0;
    if (bits == 16) {
        for (uint16_t v : s) {
            if (bigEndian) { out.push_back(v >> 8); out.push_back(v & 255); }
            else { out.push_back(v & 255); out.push_back(v >> 8); }
        }
        return out;
    }
    if (bits == 8) {
        for (uint16_t v : s) out.push_back((uint8_t)v);
        return out;
    }
    // Packs most significant bit first. With 12 bits and three samples per row (36 bits), a byte
    // comes out after the first sample (n 12→4) and two after the second (16→8→0). One more
    // follows after the third (12→4), and the last 4 bits go out shifted up with zero padding,
    // making 5 bytes.
    for (uint32_t r = 0; r < rows; ++r) {
        uint64_t acc = 0;
        uint32_t n = 0;
        for (uint32_t i = 0; i < perRow; ++i) {
            acc = (acc << bits) | (s[r * perRow + i] & ((1u << bits) - 1));
            n += bits;
            while (n >= 8) {
                out.push_back((uint8_t)(acc >> (n - 8)));
                n -= 8;
            }
        }
        if (n) out.push_back((uint8_t)(acc << (8 - n)));
    }
    return out;
}

// A CFA DNG with the raw image in IFD0, uncompressed, strips or tiles.
struct CfaOptions {
    uint32_t width = 16, height = 12, bits = 16;
    bool bigEndian = false;
    uint32_t tileWidth = 0, tileLength = 0; // 0: one strip per rowsPerStrip rows
    uint32_t rowsPerStrip = 0;              // 0: the whole image
    std::vector<double> black{0};
    uint32_t white = 65535;
};

inline IFD cfaDng(const std::vector<uint16_t>& samples, const CfaOptions& o)
{
    IFD d;
    // Sets the standard tags: NewSubfileType 0, width, length, bits, compression 1 (none),
    // photometric 32803 (CFA), one sample per pixel, one plane, DNG version bytes, a 2×2 CFA
    // repeat pattern, and white and black levels from the options.
    d.longs(254, {0}).longs(256, {o.width}).longs(257, {o.height}).shorts(258, {o.bits}).shorts(259, {1});
    d.shorts(262, {32803}).shorts(277, {1}).shorts(284, {1});
    d.bytes(50706, {1, 4, 0, 0}, 1).bytes(50707, {1, 1, 0, 0}, 1);
    d.ascii(50708, "Test Camera");
    d.shorts(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, 1);
    d.longs(50717, {o.white});
    d.doubles(50714, o.black);
    if (o.tileWidth) {
        d.tiles = true;
        d.longs(322, {o.tileWidth}).longs(323, {o.tileLength});
        // Tiles cover the image row by row. An edge tile keeps full size and is zero beyond the
        // image, so 16×12 with 8×8 tiles gives four tiles, the lower two with four zero rows each.
        for (uint32_t ty = 0; ty < o.height; ty += o.tileLength)
            for (uint32_t tx = 0; tx < o.width; tx += o.tileWidth) {
                std::vector<uint16_t> t((size_t)o.tileWidth * o.tileLength, 0);
                for (uint32_t r = 0; r < o.tileLength; ++r)
                    for (uint32_t c = 0; c < o.tileWidth; ++c)
                        if (ty + r < o.height && tx + c < o.width)
                            t[r * o.tileWidth + c] = samples[(ty + r) * o.width + tx + c];
                d.blobs.push_back(packRows(t, o.tileWidth, o.bits, o.bigEndian));
            }
    } else {
        // rowsPerStrip 5 on height 12 gives strips of 5, 5 and 2 rows, while tag 278 still states
        // 5.
        const uint32_t rps = o.rowsPerStrip ? o.rowsPerStrip : o.height;
        d.longs(278, {rps});
        for (uint32_t y = 0; y < o.height; y += rps) {
            const uint32_t n = std::min(rps, o.height - y);
            std::vector<uint16_t> s(samples.begin() + (size_t)y * o.width, samples.begin() + (size_t)(y + n) * o.width);
            d.blobs.push_back(packRows(s, o.width, o.bits, o.bigEndian));
        }
    }
    return d;
}

inline std::vector<uint8_t> write(const IFD& ifd0, bool bigEndian) { return Writer(bigEndian).write(ifd0); }

} // namespace mini
