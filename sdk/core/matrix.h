/*
 * Vectors and matrices keep their entries inline in arrays of 4 and 4 x 4. A logical count, or row
 * and column counts, says how many entries are in use, and construction throws when a count is
 * larger than the array. Entries start at zero, and indexing does not check against the logical
 * size. Equality compares only the entries within the logical size, using exact floating-point
 * comparison.
 */
#pragma once
// Small vectors and matrices (at most 4 x 4) for colour work.
#include <cmath>

#include "sdk/core/errors.h"

class dng_vector {
public:
    dng_vector() = default;
    // A count above 4 throws, and operator[] never checks i against the count.
    explicit dng_vector(uint32 count) : fCount(count) { CheckCount(count); }
    uint32 Count() const { return fCount; }
    bool IsEmpty() const { return fCount == 0; }
    bool NotEmpty() const { return fCount != 0; }
    real64& operator[](uint32 i) { return fData[i]; }
    const real64& operator[](uint32 i) const { return fData[i]; }
    // Resets the vector to count 0 with every entry zero.
    void Clear() { *this = dng_vector(); }
    real64 MaxEntry() const
    {
        // An empty vector yields 0. Because fmax drops a NaN operand in favour of a number, a NaN
        // entry never wins over a numeric one.
        real64 m = fCount ? fData[0] : 0.0;
        for (uint32 i = 1; i < fCount; ++i) m = std::fmax(m, fData[i]);
        return m;
    }
    // Vectors of different counts are never equal. A NaN entry makes a vector unequal even to
    // itself.
    bool operator==(const dng_vector& o) const
    {
        if (fCount != o.fCount) return false;
        for (uint32 i = 0; i < fCount; ++i)
            if (fData[i] != o.fData[i]) return false;
        return true;
    }

private:
    static void CheckCount(uint32 c)
    {
        if (c > 4) ThrowMatrixMath("Vector larger than 4 entries");
    }
    uint32 fCount = 0;
    real64 fData[4] = {0, 0, 0, 0};
};

class dng_matrix {
public:
    dng_matrix() = default;
    dng_matrix(uint32 rows, uint32 cols) : fRows(rows), fCols(cols)
    {
        if (rows > 4 || cols > 4) ThrowMatrixMath("Matrix larger than 4 x 4");
    }
    uint32 Rows() const { return fRows; }
    uint32 Cols() const { return fCols; }
    bool IsEmpty() const { return fRows == 0 || fCols == 0; }
    bool NotEmpty() const { return !IsEmpty(); }
    // Returns a row pointer for m[r][c]; neither index is checked against Rows or Cols.
    real64* operator[](uint32 r) { return fData[r]; }
    const real64* operator[](uint32 r) const { return fData[r]; }
    void Clear() { *this = dng_matrix(); }
    bool operator==(const dng_matrix& o) const
    {
        if (fRows != o.fRows || fCols != o.fCols) return false;
        for (uint32 r = 0; r < fRows; ++r)
            for (uint32 c = 0; c < fCols; ++c)
                if (fData[r][c] != o.fData[r][c]) return false;
        return true;
    }

    // An n above 4 throws through the constructor, and Identity(0) gives an empty matrix.
    static dng_matrix Identity(uint32 n)
    {
        dng_matrix m(n, n);
        for (uint32 i = 0; i < n; ++i) m.fData[i][i] = 1.0;
        return m;
    }

private:
    uint32 fRows = 0;
    uint32 fCols = 0;
    real64 fData[4][4] = {};
};

struct dng_xy_coord {
    real64 x = 0.0;
    real64 y = 0.0;
    dng_xy_coord() = default;
    dng_xy_coord(real64 xx, real64 yy) : x(xx), y(yy) {}
    // Both coordinates must be strictly positive, so the default (0, 0) is invalid.
    bool IsValid() const { return x > 0.0 && y > 0.0; }
};

// 16-byte identifier; all zero means "none".
struct dng_fingerprint {
    uint8 data[16] = {};
    bool IsNull() const
    {
        for (uint8 b : data)
            if (b) return false;
        return true;
    }
    bool IsValid() const { return !IsNull(); }
    bool operator==(const dng_fingerprint&) const = default;
};
