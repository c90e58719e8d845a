/*
 * Builds a TIFF directory as a tag-sorted list of entries, each holding either ready little-endian
 * value bytes or offsets whose width is chosen only at write time. The Add methods encode values
 * and go through Put, which replaces an entry with the same tag; AddOffsets reserves an offset
 * entry that SetOffsets later fills with the same count. Size lets the caller place the directory
 * before Write lays out the table, the next-IFD link and then each value too large to sit inline.
 */
#include "sdk/write/tiff_directory.h"

#include <algorithm>
#include <cstring>

#include "sdk/core/errors.h"
#include "sdk/io/stream.h"

namespace {
// Little-endian, low byte first: v = 0x1234 with bytes 2 gives 34 12.
void putLE(std::vector<uint8>& out, uint64 v, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back((uint8)(v >> (8 * i)));
}

// Numerator and denominator of each rational, four bytes each (a signed one as its bit pattern).
template <typename Rational>
std::vector<uint8> rationalBytes(const std::vector<Rational>& v)
{
    std::vector<uint8> b;
    for (const Rational& r : v) {
        // The cast keeps a negative value's two's-complement bits: -1 is written as FF FF FF FF.
        putLE(b, (uint32)r.n, 4);
        putLE(b, (uint32)r.d, 4);
    }
    return b;
}

// Each value's IEEE bit pattern (Bits is the unsigned integer of the same width).
template <typename Bits, typename Real>
std::vector<uint8> realBytes(const std::vector<Real>& v)
{
    static_assert(sizeof(Bits) == sizeof(Real));
    std::vector<uint8> b;
    for (Real x : v) {
        Bits u;
        std::memcpy(&u, &x, sizeof u);
        putLE(b, u, (int)sizeof u);
    }
    return b;
}
} // namespace

tiff_directory::Entry& tiff_directory::Put(uint16 tag)
{
    // Binary search on the sorted list; inserting at the lower bound keeps the order in which
    // Write emits entries.
    auto it = std::lower_bound(fEntries.begin(), fEntries.end(), tag,
                               [](const Entry& a, uint16 t) { return a.e.tag < t; });
    if (it != fEntries.end() && it->e.tag == tag) {
        *it = Entry();
        it->e.tag = tag;
        return *it;
    }
    Entry n;
    n.e.tag = tag;
    return *fEntries.insert(it, std::move(n));
}

void tiff_directory::Add(uint16 tag, uint16 type, uint32 count, std::vector<uint8> bytes)
{
    // Count times the type's size must equal the byte count: three SHORTs need six bytes.
    if ((uint64)count * TiffTypeSize(type) != bytes.size()) ThrowProgramError("TIFF entry size mismatch");
    Entry& e = Put(tag);
    e.e.type = type;
    e.e.count = count;
    e.e.bytes = std::move(bytes);
}

void tiff_directory::AddShorts(uint16 tag, const std::vector<uint16>& v)
{
    std::vector<uint8> b;
    for (uint16 x : v) putLE(b, x, 2);
    const uint32 n = (uint32)v.size();
    Add(tag, ttTagShort, n, std::move(b));
}

void tiff_directory::AddLongs(uint16 tag, const std::vector<uint32>& v)
{
    std::vector<uint8> b;
    for (uint32 x : v) putLE(b, x, 4);
    const uint32 n = (uint32)v.size();
    Add(tag, ttTagLong, n, std::move(b));
}

void tiff_directory::AddBytes(uint16 tag, const std::vector<uint8>& v, uint16 type)
{
    Add(tag, type, (uint32)v.size(), v);
}

void tiff_directory::AddRationals(uint16 tag, const std::vector<dng_urational>& v)
{
    Add(tag, ttTagRational, (uint32)v.size(), rationalBytes(v));
}

void tiff_directory::AddSRationals(uint16 tag, const std::vector<dng_srational>& v)
{
    Add(tag, ttTagSRational, (uint32)v.size(), rationalBytes(v));
}

void tiff_directory::AddDoubles(uint16 tag, const std::vector<real64>& v)
{
    Add(tag, ttTagDouble, (uint32)v.size(), realBytes<uint64>(v));
}

void tiff_directory::AddFloats(uint16 tag, const std::vector<real32>& v)
{
    Add(tag, ttTagFloat, (uint32)v.size(), realBytes<uint32>(v));
}

void tiff_directory::AddText(uint16 tag, const std::string& text)
{
    bool ascii = true;
    for (unsigned char c : text)
        if (c >= 0x80) ascii = false;
    std::vector<uint8> b(text.begin(), text.end());
    // The terminating zero is part of the count: "abc" is stored with count 4.
    b.push_back(0);
    const uint32 n = (uint32)b.size();
    Add(tag, ascii ? ttTagAscii : ttTagByte, n, std::move(b));
}

void tiff_directory::AddOffsets(uint16 tag, const std::vector<uint64>& v, bool ifdPointer)
{
    Entry& e = Put(tag);
    // No bytes are stored here; ValueBytes builds them at write time because their width depends
    // on classic or BigTIFF form.
    e.offsets = true;
    e.ifdPointer = ifdPointer;
    e.offsetValues = v;
    e.e.count = (uint32)v.size();
    e.e.type = ttTagLong;
}

void tiff_directory::SetOffsets(uint16 tag, const std::vector<uint64>& v)
{
    for (auto& e : fEntries) {
        if (e.e.tag == tag && e.offsets) {
            // The count is fixed when the entry is added, so a Size taken before the offsets were
            // known stays right.
            if (v.size() != e.offsetValues.size()) ThrowProgramError("TIFF offset count mismatch");
            e.offsetValues = v;
            return;
        }
    }
    ThrowProgramError("TIFF offset entry missing");
}

bool tiff_directory::Has(uint16 tag) const { return Find(tag) != nullptr; }

const dng_tiff_entry* tiff_directory::Find(uint16 tag) const
{
    for (const auto& e : fEntries)
        if (e.e.tag == tag) return &e.e;
    return nullptr;
}

void tiff_directory::Remove(uint16 tag)
{
    fEntries.erase(std::remove_if(fEntries.begin(), fEntries.end(), [&](const Entry& e) { return e.e.tag == tag; }),
                   fEntries.end());
}

std::vector<uint8> tiff_directory::ValueBytes(const Entry& e, bool bigTiff, uint16& type) const
{
    if (!e.offsets) {
        type = e.e.type;
        return e.e.bytes;
    }
    std::vector<uint8> b;
    if (bigTiff) {
        // IFD pointers become IFD8 and other offsets LONG8, eight bytes each.
        type = e.ifdPointer ? ttTagIfd8 : ttTagLong8;
        for (uint64 v : e.offsetValues) putLE(b, v, 8);
    } else {
        // LONG is what readers expect for SubIFDs in classic TIFF; IFD draws warnings.
        type = ttTagLong;
        for (uint64 v : e.offsetValues) {
            // Classic TIFF holds only 32-bit offsets, so a larger one aborts the write.
            if (v > 0xFFFFFFFFull) ThrowImageTooBigDNG();
            putLE(b, v, 4);
        }
    }
    return b;
}

uint64 tiff_directory::Size(bool bigTiff) const
{
    const uint64 inlineBytes = bigTiff ? 8 : 4;
    // Classic table: 2-byte count, 12 bytes per entry, 4-byte link; BigTIFF: 8, 20 per entry and
    // 8. Ten classic entries take 2 + 120 + 4 = 126 bytes.
    uint64 size = bigTiff ? 8 + 20 * (uint64)fEntries.size() + 8 : 2 + 12 * (uint64)fEntries.size() + 4;
    for (const auto& e : fEntries) {
        const uint64 n = e.offsets ? (uint64)e.offsetValues.size() * (bigTiff ? 8 : 4) : e.e.bytes.size();
        // Values that fit the 4- or 8-byte slot take no extra space; others are padded to an even
        // length, so a 5-byte text in a classic file adds 6.
        if (n > inlineBytes) size += (n + 1) & ~(uint64)1;
    }
    return size;
}

void tiff_directory::Write(dng_stream& stream, uint64 offset, bool bigTiff, uint64 nextIFD) const
{
    const uint64 inlineBytes = bigTiff ? 8 : 4;
    std::vector<uint8> table;
    std::vector<uint8> extra;
    // Computed as in Size, so the out-of-line values land where Size reserved room for them.
    const uint64 tableSize = bigTiff ? 8 + 20 * (uint64)fEntries.size() + 8 : 2 + 12 * (uint64)fEntries.size() + 4;
    if (bigTiff) putLE(table, fEntries.size(), 8);
    else {
        if (fEntries.size() > 0xFFFF) ThrowProgramError("Too many TIFF entries");
        putLE(table, fEntries.size(), 2);
    }
    for (const auto& e : fEntries) {
        uint16 type = 0;
        std::vector<uint8> v = ValueBytes(e, bigTiff, type);
        putLE(table, e.e.tag, 2);
        putLE(table, type, 2);
        if (bigTiff) putLE(table, e.e.count, 8);
        else putLE(table, e.e.count, 4);
        if (v.size() <= inlineBytes) {
            // A short value is padded with zeros to fill the slot: one SHORT in classic TIFF is
            // its two bytes and two zeros.
            v.resize((size_t)inlineBytes, 0);
            table.insert(table.end(), v.begin(), v.end());
        } else {
            // Out-of-line values follow the table in entry order; the table size and each padded
            // value are even, so with an even offset every value starts on a word boundary.
            const uint64 at = offset + tableSize + extra.size();
            if (!bigTiff && at > 0xFFFFFFFFull) ThrowImageTooBigDNG();
            putLE(table, at, (int)inlineBytes);
            extra.insert(extra.end(), v.begin(), v.end());
            if (extra.size() & 1) extra.push_back(0);
        }
    }
    if (bigTiff) putLE(table, nextIFD, 8);
    else {
        if (nextIFD > 0xFFFFFFFFull) ThrowImageTooBigDNG();
        putLE(table, nextIFD, 4);
    }
    stream.SetWritePosition(offset);
    stream.Put(table.data(), table.size());
    stream.Put(extra.data(), extra.size());
}
