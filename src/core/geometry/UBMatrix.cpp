/*
 * Checks a unit cell, builds its B matrix and uses that matrix for d-spacings. The matrix is upper
 * triangular, with the reciprocal axes as columns and a* along x. BMatrix and DSpacing both check
 * the cell first and give the identity or 0 for an invalid cell.
 */
#include "geometry/UBMatrix.h"

#include <algorithm>
#include <cmath>

#include "geometry/AngleUnits.h"

namespace kestrel {

bool IsValidCell(const UnitCell& cell) {
  if (!(cell.a > 0.0 && cell.b > 0.0 && cell.c > 0.0)) return false;
  const double ca = std::cos(cell.alpha * DEG_TO_RAD);
  const double cb = std::cos(cell.beta * DEG_TO_RAD);
  const double cg = std::cos(cell.gamma * DEG_TO_RAD);
  // Squared volume factor of the cell must be positive.
  const double v2 = 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg;
  // For angles 90, 90, 90, v2 is 1. For 120, 120, 120 it is 1 - 0.75 - 0.25 = 0, a flat cell,
  // which is rejected.
  return v2 > 1e-12 && std::isfinite(v2);
}

Matrix3 BMatrix(const UnitCell& cell) {
  if (!IsValidCell(cell)) return Matrix3::Identity();
  const double al = cell.alpha * DEG_TO_RAD, be = cell.beta * DEG_TO_RAD, ga = cell.gamma * DEG_TO_RAD;
  const double ca = std::cos(al), cb = std::cos(be), cg = std::cos(ga);
  const double sa = std::sin(al), sb = std::sin(be), sg = std::sin(ga);
  const double volume = cell.a * cell.b * cell.c * std::sqrt(1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg);
  // Reciprocal lengths and angles.
  const double as = cell.b * cell.c * sa / volume;
  const double bs = cell.a * cell.c * sb / volume;
  const double cs = cell.a * cell.b * sg / volume;
  const double cbs = (ca * cg - cb) / (sa * sg);  // cos beta*
  const double cgs = (ca * cb - cg) / (sa * sb);  // cos gamma*
  // The clamp at 0 keeps rounding that pushes a cosine past 1 from taking the root of a negative
  // number.
  const double sgs = std::sqrt(std::max(0.0, 1.0 - cgs * cgs));
  const double sbs = std::sqrt(std::max(0.0, 1.0 - cbs * cbs));
  return Matrix3{{as, bs * cgs, cs * cbs,  //
                  0.0, bs * sgs, -cs * sbs * ca,
                  0.0, 0.0, 1.0 / cell.c}};
}

double DSpacing(const UnitCell& cell, double h, double k, double l) {
  if (!IsValidCell(cell)) return 0.0;
  // q is the reciprocal vector length without 2 pi. For a cubic a = 4, (1, 0, 0) gives q = 0.25
  // and d = 4, while (0, 0, 0) gives 0.
  const double q = Length(BMatrix(cell) * Vector3{h, k, l});
  return q > 0.0 ? 1.0 / q : 0.0;
}

}  // namespace kestrel
