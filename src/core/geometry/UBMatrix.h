#pragma once
// Unit cells and orientation (UB) matrices.
//
// Reciprocal vectors carry no factor 2 pi: |B * (h, k, l)| = 1 / d(hkl).
// B follows Busing and Levy: a* along x, b* in the xy plane, c along z.
// The orientation matrix UB = U * B turns (h, k, l) into the scattering
// vector in the frame of the sample table at zero rotation. Files store UB
// as nine numbers, row by row.

#include <array>

#include "geometry/Matrix3.h"

namespace kestrel {

// Lattice lengths (any one length unit) and angles (degrees).
struct UnitCell {
  double a = 1.0, b = 1.0, c = 1.0;
  double alpha = 90.0, beta = 90.0, gamma = 90.0;
};

// False when the lengths are not positive or the angles do not form a cell.
bool IsValidCell(const UnitCell& cell);

// The B matrix of the cell; the identity for an invalid cell.
Matrix3 BMatrix(const UnitCell& cell);

// U * B.
inline Matrix3 UBMatrix(const Matrix3& u, const UnitCell& cell) { return u * BMatrix(cell); }

// Spacing of the lattice planes (h, k, l); 0 for (0, 0, 0) or an invalid cell.
double DSpacing(const UnitCell& cell, double h, double k, double l);

inline std::array<double, 9> ToArray(const Matrix3& m) { return m.m; }

}  // namespace kestrel
