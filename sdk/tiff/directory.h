#pragma once
// The TIFF container: header, image file directories and the values of their entries.
// Classic TIFF and BigTIFF, either byte order. Everything is checked against the file's length
// before it is read, so a damaged file gives missing entries or directories, never a read
// outside the file, a loop, or a buffer larger than the file. Entries of distinct directories
// cannot together hold more values than the file has bytes: crafted ones that all point at one
// large value (thousands of copies of the whole file) are refused, not copied.
#include <set>
#include <string>
#include <vector>

#include "sdk/core/types.h"
#include "sdk/tiff/tiff_entry.h"

class dng_stream;

namespace tiff {

struct Entry {
    uint16 tag = 0;
    uint16 type = 0;
    uint64 count = 0;
    uint64 dataOffset = 0; // absolute file position of the first value (inline values included)
    // Which directory read and which entry of it this is: its values are charged to the file
    // once, however often they are read.
    uint64 key = 0;

    uint64 ByteSize() const { return count * TiffTypeSize(type); }
};

struct Directory {
    uint64 offset = 0;
    uint64 nextOffset = 0; // 0 when last
    std::vector<Entry> entries; // in file order
    // Whether the file holds all of it: its table whole, and every value of a known type inside
    // the file (a file cut short or damaged loses entries silently otherwise).
    bool intact = false;

    const Entry* Find(uint16 tag) const;
};

class Container {
public:
    // Reads the header; false when the stream is not a TIFF or BigTIFF file.
    bool Open(dng_stream& stream);

    bool BigEndian() const { return fBigEndian; }
    bool IsBigTIFF() const { return fBigTIFF; }
    uint64 FileLength() const { return fLength; }
    uint64 FirstIFD() const { return fFirstIFD; }

    // Reads one directory. False when its offset lies outside the file, it was read before
    // (a loop), or too many directories or entries were read already. Entries of unknown type
    // or whose values lie outside the file are dropped.
    bool ReadDirectory(dng_stream& stream, uint64 offset, Directory& out);

    bool InFile(uint64 offset, uint64 size) const { return offset <= fLength && size <= fLength - offset; }

    // Values of an entry. Each returns false (and leaves out empty) when the entry's type does
    // not fit or it holds more than maxCount values.
    bool Uints(dng_stream& s, const Entry& e, std::vector<uint64>& out, uint64 maxCount = 1u << 20) const;
    bool Reals(dng_stream& s, const Entry& e, std::vector<real64>& out, uint64 maxCount = 1u << 20) const;
    // Rational entries as numerator and denominator (integers give d = 1). The signed form also
    // takes unsigned rationals, halved until they fit, and signed integers.
    bool URationals(dng_stream& s, const Entry& e, std::vector<std::pair<uint32, uint32>>& out,
                    uint64 maxCount = 64) const;
    bool SRationals(dng_stream& s, const Entry& e, std::vector<std::pair<int32, int32>>& out,
                    uint64 maxCount = 64) const;
    // Raises dng_error_read_file when the values read so far, each entry counted once, would
    // come to more than the file can hold.
    bool Bytes(dng_stream& s, const Entry& e, std::vector<uint8>& out, uint64 maxBytes = 1u << 30) const;
    // ASCII or BYTE text up to its first NUL.
    std::string Text(dng_stream& s, const Entry& e) const;
    // The entry with its values turned to little-endian order.
    bool PassThrough(dng_stream& s, const Entry& e, dng_tiff_entry& out) const;

    // First value of an integer entry, or dflt.
    uint64 Uint(dng_stream& s, const Directory& d, uint16 tag, uint64 dflt) const;

private:
    // What the value readers share: at most maxCount values, their bytes read and charged, then
    // readValue(reader, offset, value) for each; out is left empty when any of it fails.
    template <typename Value, typename ReadValue>
    bool Values(dng_stream& s, const Entry& e, std::vector<Value>& out, uint64 maxCount, ReadValue&& readValue) const;
    template <typename Int>
    bool Rationals(dng_stream& s, const Entry& e, std::vector<std::pair<Int, Int>>& out, uint64 maxCount) const;

    void Charge(const Entry& e, uint64 size) const;

    bool fBigEndian = false;
    bool fBigTIFF = false;
    uint64 fLength = 0;
    uint64 fFirstIFD = 0;
    std::set<uint64> fVisited;
    uint64 fEntriesRead = 0;
    mutable std::set<uint64> fCharged;
    mutable uint64 fChargedBytes = 0;
};

} // namespace tiff
