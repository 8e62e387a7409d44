/*
 * Checks the crystallographic helpers against cases worked by hand: the B matrix of a right-angled
 * cell, d-spacings of cubic, hexagonal and monoclinic cells, and the rejection of cells with a
 * zero length, a straight angle or angles that close no cell. It also checks that a Matrix3
 * rotation inverts to its transpose.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/AngleUnits.h"
#include "geometry/Matrix3.h"
#include "geometry/UBMatrix.h"

using namespace kestrel;

TEST(UBMatrix, OrthogonalCellGivesADiagonalB) {
  const Matrix3 b = BMatrix({5.335, 5.415, 13.13, 90, 90, 90});
  // With all angles at 90 the B matrix is diagonal in row-major order, so indices 0, 4 and 8 hold
  // 1/a, 1/b and 1/c.
  const double expected[9] = {1 / 5.335, 0, 0, 0, 1 / 5.415, 0, 0, 0, 1 / 13.13};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(b.m[i], expected[i], 1e-15) << i;
}

TEST(UBMatrix, SpacingsOfKnownCells) {
  const UnitCell silicon{5.431, 5.431, 5.431, 90, 90, 90};
  EXPECT_NEAR(DSpacing(silicon, 1, 1, 1), 5.431 / std::sqrt(3.0), 1e-12);
  EXPECT_NEAR(DSpacing(silicon, 4, 0, 0), 5.431 / 4.0, 1e-12);
  const UnitCell hexagonal{3.0, 3.0, 5.0, 90, 90, 120};
  EXPECT_NEAR(DSpacing(hexagonal, 1, 0, 0), 3.0 * std::sqrt(3.0) / 2.0, 1e-12);
  EXPECT_NEAR(DSpacing(hexagonal, 0, 0, 2), 2.5, 1e-12);
  EXPECT_NEAR(DSpacing(hexagonal, 1, 1, 0), 1.5, 1e-12);
  // Monoclinic: d(001) = c sin(beta).
  EXPECT_NEAR(DSpacing({4.0, 5.0, 6.0, 90, 100, 90}, 0, 0, 1), 6.0 * std::sin(100 * DEG_TO_RAD), 1e-12);
}

TEST(UBMatrix, InvalidCellsAreRejected) {
  EXPECT_FALSE(IsValidCell({0.0, 1, 1, 90, 90, 90}));
  EXPECT_FALSE(IsValidCell({1, 1, 1, 90, 90, 180}));
  EXPECT_FALSE(IsValidCell({1, 1, 1, 10, 10, 120}));  // angles that close no cell
  // An invalid cell or the 000 reflection gives a spacing of 0 instead of an error.
  EXPECT_EQ(DSpacing({-1, 1, 1, 90, 90, 90}, 1, 0, 0), 0.0);
  EXPECT_EQ(DSpacing({1, 1, 1, 90, 90, 90}, 0, 0, 0), 0.0);
}

TEST(Matrix3, RotationsComposeAndInvert) {
  const Matrix3 r = RotationZ(0.3) * RotationX(-1.1) * RotationY(0.7);
  Matrix3 inverse;
  ASSERT_TRUE(Invert(r, inverse));
  const Matrix3 t = Transpose(r);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(inverse.m[i], t.m[i], 1e-14);
  EXPECT_NEAR(Determinant(r), 1.0, 1e-14);
  // Counter-clockwise: x turns towards y.
  const Vector3 v = RotationZ(TWO_PI / 4) * Vector3{1, 0, 0};
  EXPECT_NEAR(v.x, 0.0, 1e-15);
  EXPECT_NEAR(v.y, 1.0, 1e-15);
  // The second row is twice the first, so the determinant is 0 and Invert reports failure.
  EXPECT_FALSE(Invert(Matrix3{{1, 2, 3, 2, 4, 6, 0, 0, 1}}, inverse));
}
