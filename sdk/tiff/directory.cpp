/*
 * Reads a classic or BigTIFF header, its directories and their entries' values from a stream,
 * testing every offset and size with InFile before reading. Open resets the per-file budgets and
 * must run before ReadDirectory, which records each offset to stop loops, gives each entry a key
 * and caps the entries read over all directories. Every value reader goes through Bytes, which
 * charges each key's byte size once and raises when the total passes the file length plus an
 * allowance.
 */
#include "sdk/tiff/directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "sdk/io/stream.h"
#include "sdk/io/byte_reader.h"
#include "sdk/core/errors.h"

namespace tiff {
namespace {

// Caps how many distinct directory offsets ReadDirectory accepts after one Open.
constexpr size_t kMaxDirectories = 4096;
// The largest entry count one directory may state, and the slack added to the file-wide entry
// budget.
constexpr uint64 kMaxEntries = 8192;
// Values the entries of a file may hold beyond its length: room for writers that let a few
// entries share a value, far below what copies of one large value would take.
constexpr uint64 kSharedValueAllowance = 1u << 20;

void ReadAt(dng_stream& s, uint64 offset, void* data, uint64 size)
{
    s.SetReadPosition(offset);
    s.Get(data, size);
}

bool IsIntegerType(uint16 t)
{
    return t == ttTagByte || t == ttTagShort || t == ttTagLong || t == ttTagLong8 || t == ttTagIfd ||
           t == ttTagIfd8 || t == ttTagSByte || t == ttTagSShort || t == ttTagSLong || t == ttTagSLong8 ||
           t == ttTagUndefined;
}

} // namespace

// Linear scan returning the first entry with the tag; a later duplicate is never found.
const Entry* Directory::Find(uint16 tag) const
{
    for (const Entry& e : entries)
        if (e.tag == tag) return &e;
    return nullptr;
}

bool Container::Open(dng_stream& stream)
{
    fVisited.clear();
    fCharged.clear();
    fChargedBytes = 0;
    fEntriesRead = 0;
    fLength = stream.Length();
    // Eight bytes is the smallest classic header: byte order, magic and a 32-bit offset.
    if (fLength < 8) return false;
    uint8 h[16] = {};
    // Reads at most 16 bytes, the size of a BigTIFF header; the rest of h stays zero for shorter
    // files.
    ReadAt(stream, 0, h, std::min<uint64>(16, fLength));
    if (h[0] == 'I' && h[1] == 'I') fBigEndian = false;
    else if (h[0] == 'M' && h[1] == 'M') fBigEndian = true;
    else return false;
    ByteReader r(h, std::min<uint64>(16, fLength), fBigEndian);
    uint16 magic = 0;
    r.U16(2, magic);
    // Classic TIFF: the first IFD offset is the 32-bit value at 4, checked against the file by
    // ReadDirectory.
    if (magic == 42) {
        fBigTIFF = false;
        uint32 first = 0;
        r.U32(4, first);
        fFirstIFD = first;
        return true;
    }
    // BigTIFF: offset size 8 at 4, a zero reserved field at 6 and the 64-bit first IFD offset at
    // 8.
    if (magic == 43) {
        uint16 offsetSize = 0, zero = 1;
        uint64 first = 0;
        if (!r.U16(4, offsetSize) || !r.U16(6, zero) || !r.U64(8, first)) return false;
        if (offsetSize != 8 || zero != 0) return false;
        fBigTIFF = true;
        fFirstIFD = first;
        return true;
    }
    return false;
}

bool Container::ReadDirectory(dng_stream& stream, uint64 offset, Directory& out)
{
    // Resetting first means a false return leaves an empty directory with nextOffset 0.
    out = Directory();
    if (offset == 0 || offset >= fLength || fVisited.size() >= kMaxDirectories) return false;
    // The offset is recorded before the checks below, so a directory that fails is not retried
    // either.
    if (!fVisited.insert(offset).second) return false;
    // Classic: 2-byte count, 12-byte entries, 4-byte next offset; BigTIFF: 8, 20 and 8.
    const uint32 countSize = fBigTIFF ? 8 : 2;
    const uint32 entrySize = fBigTIFF ? 20 : 12;
    const uint32 offSize = fBigTIFF ? 8 : 4;
    if (!InFile(offset, countSize)) return false;
    uint8 cb[8];
    ReadAt(stream, offset, cb, countSize);
    uint64 count = 0;
    ByteReader(cb, countSize, fBigEndian).Read(0, countSize, count);
    if (count == 0 || count > kMaxEntries) return false;
    // A directory cut short by the end of the file keeps the entries that are whole.
    const uint64 room = (fLength - offset - countSize) / entrySize;
    const bool whole = count <= room;
    const uint64 n = std::min(count, room);
    // Directories that overlap (each a few bytes after the last) would read the same records
    // again and again: the records of all directories together cannot exceed the file.
    if (fEntriesRead + n > fLength / entrySize + kMaxEntries) return false;
    fEntriesRead += n;
    std::vector<uint8> buf((size_t)(n * entrySize + (whole ? offSize : 0)));
    if (!buf.empty()) ReadAt(stream, offset + countSize, buf.data(), buf.size());
    ByteReader r(buf.data(), buf.size(), fBigEndian);
    out.offset = offset;
    out.intact = whole;
    const uint64 directoryNumber = fVisited.size();
    for (uint64 i = 0; i < n; ++i) {
        const size_t p = (size_t)(i * entrySize);
        Entry e;
        // fVisited already holds this offset, so directories number from 1; i stays below 2^16, so
        // keys never collide: the third directory's entry 5 is 3 << 16 | 5 = 196613.
        e.key = directoryNumber << 16 | i;
        uint64 cnt = 0;
        r.U16(p, e.tag);
        r.U16(p + 2, e.type);
        r.Read(p + 4, fBigTIFF ? 8 : 4, cnt);
        e.count = cnt;
        const uint32 ts = TiffTypeSize(e.type);
        // Unknown types have no size and are skipped without marking the directory damaged.
        if (ts == 0) continue;
        // This also keeps count * ts, with ts at most 8, far from overflowing.
        if (e.count > fLength) { // cannot fit whatever its size
            out.intact = false;
            continue;
        }
        const uint64 bytes = e.count * ts;
        // The value field follows tag (2 bytes), type (2) and count (4, or 8 in BigTIFF).
        const uint64 valuePos = offset + countSize + p + 4 + (fBigTIFF ? 8 : 4);
        // Values that fit the field are stored inline: a classic SHORT of count 2 is inline, one
        // of count 3 (6 bytes) lies at an offset.
        if (bytes <= offSize) {
            e.dataOffset = valuePos;
        } else {
            uint64 v = 0;
            r.Read(p + 4 + (fBigTIFF ? 8 : 4), offSize, v);
            e.dataOffset = v;
        }
        if (!InFile(e.dataOffset, bytes)) {
            out.intact = false;
            continue;
        }
        out.entries.push_back(e);
    }
    // A cut-short table has no next offset, so nextOffset stays 0 and the chain ends here.
    if (whole) {
        uint64 next = 0;
        r.Read((size_t)(n * entrySize), offSize, next);
        out.nextOffset = next;
    }
    return true;
}

bool Container::Bytes(dng_stream& s, const Entry& e, std::vector<uint8>& out, uint64 maxBytes) const
{
    out.clear();
    const uint64 size = e.ByteSize();
    // Checked before charging or allocating, so a refused entry costs nothing against the budget.
    if (size > maxBytes || !InFile(e.dataOffset, size)) return false;
    Charge(e, size);
    out.resize((size_t)size);
    if (size) ReadAt(s, e.dataOffset, out.data(), size);
    return true;
}

void Container::Charge(const Entry& e, uint64 size) const
{
    // Only a key's first read counts; rereading the same entry adds nothing.
    if (!fCharged.insert(e.key).second) return;
    fChargedBytes += size; // each size is within the file: no overflow
    // Example: a 10 MiB file may have entries with 11 MiB of values in all before this raises.
    if (fChargedBytes > fLength + kSharedValueAllowance) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The file's entries claim %llu bytes of values, more than its %llu bytes can hold",
                      (unsigned long long)fChargedBytes, (unsigned long long)fLength);
        ThrowReadFile(text);
    }
}

template <typename Value, typename ReadValue>
bool Container::Values(dng_stream& s, const Entry& e, std::vector<Value>& out, uint64 maxCount,
                       ReadValue&& readValue) const
{
    out.clear();
    if (e.count > maxCount) return false;
    std::vector<uint8> b;
    if (!Bytes(s, e, b)) return false;
    const uint32 ts = TiffTypeSize(e.type);
    const ByteReader r(b.data(), b.size(), fBigEndian);
    out.resize((size_t)e.count);
    // Values are packed at the type's size, so value i starts at byte i * ts.
    for (size_t i = 0; i < out.size(); ++i)
        if (!readValue(r, i * ts, out[i])) {
            out.clear();
            return false;
        }
    return true;
}

bool Container::Uints(dng_stream& s, const Entry& e, std::vector<uint64>& out, uint64 maxCount) const
{
    out.clear();
    if (!IsIntegerType(e.type)) return false;
    const uint32 ts = TiffTypeSize(e.type);
    return Values(s, e, out, maxCount, [&](const ByteReader& r, size_t p, uint64& v) {
        // Reads ts bytes unsigned: an SSHORT 0xFFFE is 65534 here, and the widening below makes it
        // -2, stored as 2^64 - 2.
        r.Read(p, ts, v);
        // Signed types widen with their sign; callers range-check what they use.
        if (e.type == ttTagSByte) v = (uint64)(int64)(int8)v;
        else if (e.type == ttTagSShort) v = (uint64)(int64)(int16)v;
        else if (e.type == ttTagSLong) v = (uint64)(int64)(int32)v;
        return true;
    });
}

bool Container::Reals(dng_stream& s, const Entry& e, std::vector<real64>& out, uint64 maxCount) const
{
    const uint32 ts = TiffTypeSize(e.type);
    return Values(s, e, out, maxCount, [&](const ByteReader& r, size_t p, real64& value) {
        uint64 v = 0, w = 0;
        switch (e.type) {
        case ttTagByte: case ttTagShort: case ttTagLong: case ttTagLong8:
            r.Read(p, ts, v);
            value = (real64)v;
            return true;
        case ttTagSByte: r.Read(p, 1, v); value = (int8)v; return true;
        case ttTagSShort: r.Read(p, 2, v); value = (int16)v; return true;
        case ttTagSLong: r.Read(p, 4, v); value = (int32)v; return true;
        case ttTagSLong8: r.Read(p, 8, v); value = (real64)(int64)v; return true;
        case ttTagRational:
            r.Read(p, 4, v);
            r.Read(p + 4, 4, w);
            // A zero denominator yields 0.0 rather than a division.
            value = w ? (real64)v / (real64)w : 0.0;
            return true;
        case ttTagSRational:
            r.Read(p, 4, v);
            r.Read(p + 4, 4, w);
            // Both halves are taken as 32-bit two's complement before the zero test and the
            // division.
            value = (int32)w ? (real64)(int32)v / (real64)(int32)w : 0.0;
            return true;
        case ttTagFloat: {
            r.Read(p, 4, v);
            const uint32 u = (uint32)v;
            real32 f;
            std::memcpy(&f, &u, 4);
            value = f;
            return true;
        }
        case ttTagDouble: {
            r.Read(p, 8, v);
            real64 d;
            std::memcpy(&d, &v, 8);
            value = d;
            return true;
        }
        default: return false;
        }
    });
}

template <typename Int>
bool Container::Rationals(dng_stream& s, const Entry& e, std::vector<std::pair<Int, Int>>& out,
                          uint64 maxCount) const
{
    constexpr bool isSigned = std::is_signed_v<Int>;
    out.clear();
    // Rationals are taken as they are, and the signed form also accepts unsigned RATIONAL.
    if (e.type == ttTagRational || (isSigned && e.type == ttTagSRational)) {
        return Values(s, e, out, maxCount, [&](const ByteReader& r, size_t p, std::pair<Int, Int>& value) {
            uint32 n = 0, d = 0;
            r.U32(p, n);
            r.U32(p + 4, d);
            if (isSigned && e.type == ttTagRational)
                while (n > 0x7FFFFFFFu || d > 0x7FFFFFFFu) {
                    n >>= 1;
                    d >>= 1;
                }
            value = {(Int)n, (Int)d};
            return true;
        });
    }
    // Integers become n / 1; unsigned Int takes LONG, signed Int takes the signed types but not
    // LONG, whose values may exceed int32.
    const bool integer = e.type == ttTagByte || e.type == ttTagShort ||
                         (isSigned ? e.type == ttTagSByte || e.type == ttTagSShort || e.type == ttTagSLong
                                   : e.type == ttTagLong);
    if (integer) {
        std::vector<uint64> v;
        if (!Uints(s, e, v, maxCount)) return false;
        for (uint64 x : v) out.emplace_back((Int)(int64)x, (Int)1);
        return true;
    }
    return false;
}

bool Container::URationals(dng_stream& s, const Entry& e, std::vector<std::pair<uint32, uint32>>& out,
                           uint64 maxCount) const
{
    return Rationals(s, e, out, maxCount);
}

bool Container::SRationals(dng_stream& s, const Entry& e, std::vector<std::pair<int32, int32>>& out,
                           uint64 maxCount) const
{
    return Rationals(s, e, out, maxCount);
}

std::string Container::Text(dng_stream& s, const Entry& e) const
{
    if (e.type != ttTagAscii && e.type != ttTagByte && e.type != ttTagUndefined) return {};
    std::vector<uint8> b;
    // Text is capped at 16 MiB; with no NUL every byte is kept.
    if (!Bytes(s, e, b, 1u << 24)) return {};
    std::string t(b.begin(), b.end());
    const size_t z = t.find('\0');
    if (z != std::string::npos) t.resize(z);
    return t;
}

bool Container::PassThrough(dng_stream& s, const Entry& e, dng_tiff_entry& out) const
{
    // The count must fit the 32-bit field it is stored in.
    if (e.count > 0xFFFFFFFFu) return false;
    out.tag = e.tag;
    out.type = e.type;
    out.count = (uint32)e.count;
    if (!Bytes(s, e, out.bytes)) return false;
    uint32 unit = TiffTypeSize(e.type);
    // Rationals swap each 4-byte half on its own; ASCII and BYTE, with unit 1, are left alone.
    if (e.type == ttTagRational || e.type == ttTagSRational) unit = 4;
    if (fBigEndian && unit > 1)
        for (size_t i = 0; i + unit <= out.bytes.size(); i += unit) std::reverse(out.bytes.begin() + i, out.bytes.begin() + i + unit);
    return true;
}

uint64 Container::Uint(dng_stream& s, const Directory& d, uint16 tag, uint64 dflt) const
{
    const Entry* e = d.Find(tag);
    // A missing or empty entry gives dflt, as does a non-integer type below.
    if (!e || e->count == 0) return dflt;
    std::vector<uint64> v;
    // Only the first value is wanted: read it alone.
    Entry first = *e;
    first.count = 1;
    if (!Uints(s, first, v)) return dflt;
    return v[0];
}

} // namespace tiff
