/*
 * Checks the matrix helpers used for colour: inverting a 3x3 camera matrix from both sides,
 * inverting a matrix that needs row exchange, the pseudo-inverse of a 4x3 matrix, the matrix-math
 * error on a singular input, and products, diagonal matrices and NormalizeMax. Each matrix
 * comparison goes through expectNear, which checks that the shapes match before it compares the
 * entries within a tolerance.
 */
#include <gtest/gtest.h>

#include "sdk/color/matrix_ops.h"
#include "support/dng_errors.h"

namespace {

// ASSERT_EQ returns from this helper on a shape mismatch, so the loop never indexes past the
// smaller matrix, while the calling test goes on.
void expectNear(const dng_matrix& a, const dng_matrix& b, double tol)
{
    ASSERT_EQ(a.Rows(), b.Rows());
    ASSERT_EQ(a.Cols(), b.Cols());
    for (uint32 i = 0; i < a.Rows(); ++i)
        for (uint32 j = 0; j < a.Cols(); ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << i << "," << j;
}

} // namespace

TEST(MatrixOps, InverseOfCameraMatrixGivesIdentity)
{
    const dng_matrix m = MakeMatrix3x3(0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039);
    expectNear(Invert(m) * m, dng_matrix::Identity(3), 1e-12);
    expectNear(m * Invert(m), dng_matrix::Identity(3), 1e-12);
}

TEST(MatrixOps, InverseNeedsPivoting)
{
    // A zero on the diagonal: a solver without row exchange would divide by zero.
    const dng_matrix m = MakeMatrix3x3(0, 1, 0, 1, 0, 0, 0, 0, 2);
    const dng_matrix inv = Invert(m);
    expectNear(inv, MakeMatrix3x3(0, 1, 0, 1, 0, 0, 0, 0, 0.5), 1e-15);
}

TEST(MatrixOps, PseudoInverseOfFourColourMatrix)
{
    dng_matrix m(4, 3);
    const double v[4][3] = {{0.7, -0.1, -0.1}, {-0.3, 1.1, 0.2}, {-0.04, 0.15, 0.6}, {0.2, 0.5, 0.1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = v[i][j];
    const dng_matrix p = PseudoInvert(m);
    EXPECT_EQ(p.Rows(), 3u);
    EXPECT_EQ(p.Cols(), 4u);
    // P times M must give the 3x3 identity, but M times P is 4x4 and cannot be an identity, so
    // only the Moore-Penrose property below checks that product.
    expectNear(p * m, dng_matrix::Identity(3), 1e-12);
    // Moore-Penrose: M P M = M.
    expectNear(m * p * m, m, 1e-12);
}

TEST(MatrixOps, SingularMatrixRaisesMatrixMathError)
{
    // Row two is twice row one, so the determinant is zero and there is no inverse to return.
    const dng_matrix m = MakeMatrix3x3(1, 2, 3, 2, 4, 6, 0, 1, 1);
    EXPECT_EQ(testsupport::errorCodeOf([&] { Invert(m); }), dng_error_matrix_math);
}

TEST(MatrixOps, ProductsAndDiagonal)
{
    const dng_matrix d = MakeDiagonal(MakeVector3(2, 3, 4));
    const dng_vector r = d * MakeVector3(1, 1, 0.5);
    EXPECT_EQ(r, MakeVector3(2, 3, 2));
    // The largest entry, 2.477, becomes exactly 1.0 and the others are divided by it, so 1 becomes
    // 1/2.477.
    EXPECT_EQ(NormalizeMax(MakeVector3(1, 2.477, 1.462))[1], 1.0);
    EXPECT_NEAR(NormalizeMax(MakeVector3(1, 2.477, 1.462))[0], 1 / 2.477, 1e-15);
    // A 3x3 times a 2x3 has inner sizes 3 and 2, which do not match, so the product throws.
    EXPECT_THROW(dng_matrix(3, 3) * dng_matrix(2, 3), dng_exception);
}
