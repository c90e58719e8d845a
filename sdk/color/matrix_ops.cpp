/*
 * Implements dng_matrix and dng_vector arithmetic with plain loops over Rows, Cols and Count; each
 * operation builds a new result. Products and sums throw the matrix math error 100007 when sizes
 * disagree, while scalar products accept any size. Invert goes through PseudoInvert, which handles
 * square matrices by Gauss-Jordan elimination and other shapes by inverting a square product of
 * the matrix with its transpose.
 */
#include "sdk/color/matrix_ops.h"

#include <cmath>
#include <utility>

dng_matrix operator*(const dng_matrix& a, const dng_matrix& b)
{
    // a's column count must equal b's row count, e.g. 3 x 4 times 4 x 2 gives 3 x 2.
    if (a.Cols() != b.Rows()) ThrowMatrixMath("Matrix sizes do not match for multiplication");
    dng_matrix r(a.Rows(), b.Cols());
    for (uint32 i = 0; i < a.Rows(); ++i)
        for (uint32 j = 0; j < b.Cols(); ++j) {
            real64 s = 0.0;
            for (uint32 k = 0; k < a.Cols(); ++k) s += a[i][k] * b[k][j];
            r[i][j] = s;
        }
    return r;
}

dng_vector operator*(const dng_matrix& m, const dng_vector& v)
{
    if (m.Cols() != v.Count()) ThrowMatrixMath("Matrix and vector sizes do not match");
    dng_vector r(m.Rows());
    for (uint32 i = 0; i < m.Rows(); ++i) {
        real64 s = 0.0;
        for (uint32 k = 0; k < m.Cols(); ++k) s += m[i][k] * v[k];
        r[i] = s;
    }
    return r;
}

dng_matrix operator*(real64 s, const dng_matrix& m)
{
    dng_matrix r(m.Rows(), m.Cols());
    for (uint32 i = 0; i < m.Rows(); ++i)
        for (uint32 j = 0; j < m.Cols(); ++j) r[i][j] = s * m[i][j];
    return r;
}

dng_vector operator*(real64 s, const dng_vector& v)
{
    dng_vector r(v.Count());
    for (uint32 i = 0; i < v.Count(); ++i) r[i] = s * v[i];
    return r;
}

dng_matrix operator+(const dng_matrix& a, const dng_matrix& b)
{
    if (a.Rows() != b.Rows() || a.Cols() != b.Cols()) ThrowMatrixMath("Matrix sizes do not match for addition");
    dng_matrix r(a.Rows(), a.Cols());
    for (uint32 i = 0; i < a.Rows(); ++i)
        for (uint32 j = 0; j < a.Cols(); ++j) r[i][j] = a[i][j] + b[i][j];
    return r;
}

dng_vector operator+(const dng_vector& a, const dng_vector& b)
{
    if (a.Count() != b.Count()) ThrowMatrixMath("Vector sizes do not match for addition");
    dng_vector r(a.Count());
    for (uint32 i = 0; i < a.Count(); ++i) r[i] = a[i] + b[i];
    return r;
}

dng_matrix Transpose(const dng_matrix& m)
{
    dng_matrix r(m.Cols(), m.Rows());
    for (uint32 i = 0; i < m.Rows(); ++i)
        for (uint32 j = 0; j < m.Cols(); ++j) r[j][i] = m[i][j];
    return r;
}

namespace {

// Works on the augmented block [m | I] in a fixed array; columns n to 2n - 1 end up holding the
// inverse.
dng_matrix invertSquare(const dng_matrix& m)
{
    const uint32 n = m.Rows();
    if (n == 0) ThrowMatrixMath("Cannot invert an empty matrix");
    real64 a[4][8] = {};
    // The largest absolute entry; it sets the singularity threshold below and rejects an all-zero
    // matrix.
    real64 scale = 0.0;
    for (uint32 i = 0; i < n; ++i)
        for (uint32 j = 0; j < n; ++j) {
            a[i][j] = m[i][j];
            scale = std::fmax(scale, std::fabs(m[i][j]));
        }
    if (!(scale > 0.0) || !std::isfinite(scale)) ThrowMatrixMath("Matrix is singular");
    for (uint32 i = 0; i < n; ++i) a[i][n + i] = 1.0;
    // Picks as pivot the row at or below c with the largest value in column c, to limit rounding
    // error.
    for (uint32 c = 0; c < n; ++c) {
        uint32 p = c;
        for (uint32 r = c + 1; r < n; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
        // The pivot test is relative: with entries near 1000, a pivot below 1e-9 counts as
        // singular.
        if (std::fabs(a[p][c]) <= 1e-12 * scale) ThrowMatrixMath("Matrix is singular");
        if (p != c)
            for (uint32 j = 0; j < 2 * n; ++j) std::swap(a[p][j], a[c][j]);
        const real64 d = a[c][c];
        for (uint32 j = 0; j < 2 * n; ++j) a[c][j] /= d;
        // Clears column c in every other row, above and below, so no back substitution is needed;
        // rows already zero there are skipped.
        for (uint32 r = 0; r < n; ++r) {
            if (r == c) continue;
            const real64 f = a[r][c];
            if (f == 0.0) continue;
            for (uint32 j = 0; j < 2 * n; ++j) a[r][j] -= f * a[c][j];
        }
    }
    dng_matrix r(n, n);
    for (uint32 i = 0; i < n; ++i)
        for (uint32 j = 0; j < n; ++j) r[i][j] = a[i][n + j];
    return r;
}

} // namespace

dng_matrix PseudoInvert(const dng_matrix& m)
{
    if (m.Rows() == m.Cols()) return invertSquare(m);
    const dng_matrix t = Transpose(m);
    // Tall: (MᵀM)⁻¹Mᵀ. Wide: Mᵀ(MMᵀ)⁻¹.
    if (m.Rows() > m.Cols()) return invertSquare(t * m) * t;
    return t * invertSquare(m * t);
}

dng_matrix Invert(const dng_matrix& m) { return PseudoInvert(m); }

dng_matrix MakeDiagonal(const dng_vector& v)
{
    dng_matrix r(v.Count(), v.Count());
    for (uint32 i = 0; i < v.Count(); ++i) r[i][i] = v[i];
    return r;
}

dng_vector MakeVector3(real64 a, real64 b, real64 c)
{
    dng_vector v(3);
    v[0] = a;
    v[1] = b;
    v[2] = c;
    return v;
}

dng_matrix MakeMatrix3x3(real64 m00, real64 m01, real64 m02, real64 m10, real64 m11, real64 m12, real64 m20,
                         real64 m21, real64 m22)
{
    dng_matrix m(3, 3);
    m[0][0] = m00, m[0][1] = m01, m[0][2] = m02;
    m[1][0] = m10, m[1][1] = m11, m[1][2] = m12;
    m[2][0] = m20, m[2][1] = m21, m[2][2] = m22;
    return m;
}

dng_vector NormalizeMax(const dng_vector& v)
{
    const real64 mx = v.MaxEntry();
    // Returns v unchanged when the largest entry is zero, negative, infinite or NaN; otherwise (2,
    // 4, 1) becomes (0.5, 1, 0.25).
    if (!(mx > 0.0) || !std::isfinite(mx)) return v;
    return (1.0 / mx) * v;
}

bool IsFinite(const dng_matrix& m)
{
    // An empty matrix has no entries to test and counts as finite.
    for (uint32 i = 0; i < m.Rows(); ++i)
        for (uint32 j = 0; j < m.Cols(); ++j)
            if (!std::isfinite(m[i][j])) return false;
    return true;
}

bool IsFinite(const dng_vector& v)
{
    for (uint32 i = 0; i < v.Count(); ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}
