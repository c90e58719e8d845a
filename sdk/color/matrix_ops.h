#pragma once
// Arithmetic on dng_matrix and dng_vector: products, sums, inverses and diagonal forms.
#include "sdk/core/matrix.h"

dng_matrix operator*(const dng_matrix& a, const dng_matrix& b);
dng_vector operator*(const dng_matrix& m, const dng_vector& v);
dng_matrix operator*(real64 s, const dng_matrix& m);
dng_vector operator*(real64 s, const dng_vector& v);
dng_matrix operator+(const dng_matrix& a, const dng_matrix& b);
dng_vector operator+(const dng_vector& a, const dng_vector& b);

dng_matrix Transpose(const dng_matrix& m);
// Square matrices: the inverse (Gauss-Jordan with partial pivoting). Other shapes: the
// Moore-Penrose pseudo-inverse. A singular matrix raises 100007.
dng_matrix Invert(const dng_matrix& m);
dng_matrix PseudoInvert(const dng_matrix& m);

dng_matrix MakeDiagonal(const dng_vector& v);
dng_vector MakeVector3(real64 a, real64 b, real64 c);
dng_matrix MakeMatrix3x3(real64 m00, real64 m01, real64 m02, real64 m10, real64 m11, real64 m12, real64 m20,
                         real64 m21, real64 m22);
// The vector scaled so that its largest entry is 1 (unchanged when that entry is not positive).
dng_vector NormalizeMax(const dng_vector& v);
bool IsFinite(const dng_matrix& m);
bool IsFinite(const dng_vector& v);
