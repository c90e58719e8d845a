#pragma once
// Builds one TIFF directory (classic or BigTIFF, little-endian): entries kept in tag order,
// values inline when they fit, the rest placed after the entry table.
#include <string>
#include <vector>

#include "sdk/core/rational.h"
#include "sdk/tiff/tiff_entry.h"

class dng_stream;

class tiff_directory {
public:
    // Replaces an entry with the same tag.
    void Add(uint16 tag, uint16 type, uint32 count, std::vector<uint8> bytes);
    void Add(const dng_tiff_entry& e) { Add(e.tag, e.type, e.count, e.bytes); }
    void AddShort(uint16 tag, uint16 v) { AddShorts(tag, {v}); }
    void AddShorts(uint16 tag, const std::vector<uint16>& v);
    void AddLong(uint16 tag, uint32 v) { AddLongs(tag, {v}); }
    void AddLongs(uint16 tag, const std::vector<uint32>& v);
    void AddBytes(uint16 tag, const std::vector<uint8>& v, uint16 type = ttTagByte);
    void AddRationals(uint16 tag, const std::vector<dng_urational>& v);
    void AddRational(uint16 tag, const dng_urational& v) { AddRationals(tag, {v}); }
    void AddSRationals(uint16 tag, const std::vector<dng_srational>& v);
    void AddSRational(uint16 tag, const dng_srational& v) { AddSRationals(tag, {v}); }
    void AddDoubles(uint16 tag, const std::vector<real64>& v);
    void AddFloats(uint16 tag, const std::vector<real32>& v);
    // ASCII with its terminating zero; a text that is not plain ASCII is stored as BYTE.
    void AddText(uint16 tag, const std::string& text);
    // Offsets (strip and tile offsets, SubIFDs, EXIF and GPS pointers): LONG in classic
    // files, LONG8 (or IFD8) in BigTIFF. Values are set before the directory is written.
    void AddOffsets(uint16 tag, const std::vector<uint64>& v, bool ifdPointer = false);
    void SetOffsets(uint16 tag, const std::vector<uint64>& v);

    bool Has(uint16 tag) const;
    void Remove(uint16 tag);
    const dng_tiff_entry* Find(uint16 tag) const;
    size_t EntryCount() const { return fEntries.size(); }

    // Bytes the directory takes: the entry table, the next-IFD link and the out-of-line values.
    uint64 Size(bool bigTiff) const;
    // Writes the directory at offset (word aligned by the caller) with the given next-IFD link.
    void Write(dng_stream& stream, uint64 offset, bool bigTiff, uint64 nextIFD = 0) const;

private:
    struct Entry {
        dng_tiff_entry e;
        bool offsets = false;
        bool ifdPointer = false;
        std::vector<uint64> offsetValues;
    };
    Entry& Put(uint16 tag);
    std::vector<uint8> ValueBytes(const Entry& e, bool bigTiff, uint16& type) const;
    std::vector<Entry> fEntries; // sorted by tag
};
