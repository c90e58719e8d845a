#pragma once
// Bounds-checked reads of fixed-width values from a block of bytes in a chosen byte order.
// A read outside the block reports failure instead of touching memory it does not own.
#include <cstddef>
#include <cstring>

#include "sdk/core/types.h"

class ByteReader {
public:
    ByteReader(const uint8* data, size_t size, bool bigEndian) : fData(data), fSize(size), fBigEndian(bigEndian) {}

    size_t Size() const { return fSize; }
    bool BigEndian() const { return fBigEndian; }
    bool Has(size_t offset, size_t count) const { return offset <= fSize && count <= fSize - offset; }

    bool U8(size_t off, uint8& v) const
    {
        if (!Has(off, 1)) return false;
        v = fData[off];
        return true;
    }
    bool U16(size_t off, uint16& v) const
    {
        uint64 x;
        if (!Read(off, 2, x)) return false;
        v = (uint16)x;
        return true;
    }
    bool U32(size_t off, uint32& v) const
    {
        uint64 x;
        if (!Read(off, 4, x)) return false;
        v = (uint32)x;
        return true;
    }
    bool U64(size_t off, uint64& v) const { return Read(off, 8, v); }
    // IEEE floats stored in the block's byte order.
    bool F32(size_t off, real32& v) const
    {
        uint32 bits;
        if (!U32(off, bits)) return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }
    bool F64(size_t off, real64& v) const
    {
        uint64 bits;
        if (!U64(off, bits)) return false;
        std::memcpy(&v, &bits, sizeof v);
        return true;
    }

    // count bytes from off, or nullptr when they are not all inside the block.
    const uint8* Bytes(size_t off, size_t count) const { return Has(off, count) ? fData + off : nullptr; }
    // The count bytes from off as a block of their own; an empty block when they are not all inside.
    ByteReader Sub(size_t off, size_t count) const
    {
        return Has(off, count) ? ByteReader(fData + off, count, fBigEndian) : ByteReader(fData, 0, fBigEndian);
    }

    // An unsigned value of 1, 2, 4 or 8 bytes.
    bool Read(size_t off, uint32 bytes, uint64& v) const
    {
        if (!Has(off, bytes)) return false;
        v = 0;
        const uint8* p = fData + off;
        if (fBigEndian)
            for (uint32 i = 0; i < bytes; ++i) v = (v << 8) | p[i];
        else
            for (uint32 i = bytes; i-- > 0;) v = (v << 8) | p[i];
        return true;
    }

private:
    const uint8* fData;
    size_t fSize;
    bool fBigEndian;
};
