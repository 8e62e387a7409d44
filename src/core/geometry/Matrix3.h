#pragma once
// Small fixed-size 3-vectors and 3x3 matrices (row-major) with the rotation
// matrices about the coordinate axes. Angles are in radians; a positive
// angle turns counter-clockwise when looking down the axis at the origin.

#include <array>
#include <cmath>

namespace kestrel {

struct Vector3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

struct Matrix3 {
  // m[3 * row + column]
  std::array<double, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};

  static Matrix3 Identity() { return Matrix3{}; }
  static Matrix3 FromRows(const std::array<double, 9>& values) { return Matrix3{values}; }

  double operator()(int row, int column) const { return m[3 * row + column]; }
  double& operator()(int row, int column) { return m[3 * row + column]; }
};

inline Vector3 operator*(const Matrix3& a, const Vector3& v) {
  return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z,
          a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
          a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

inline Matrix3 operator*(const Matrix3& a, const Matrix3& b) {
  Matrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[3 * i + j] = a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
  return r;
}

inline Matrix3 Transpose(const Matrix3& a) {
  return Matrix3{{a.m[0], a.m[3], a.m[6], a.m[1], a.m[4], a.m[7], a.m[2], a.m[5], a.m[8]}};
}

inline double Determinant(const Matrix3& a) {
  return a.m[0] * (a.m[4] * a.m[8] - a.m[5] * a.m[7]) - a.m[1] * (a.m[3] * a.m[8] - a.m[5] * a.m[6]) +
         a.m[2] * (a.m[3] * a.m[7] - a.m[4] * a.m[6]);
}

// Inverse of a; false (and a left unchanged in out) when a is singular.
inline bool Invert(const Matrix3& a, Matrix3& out) {
  const double det = Determinant(a);
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double r = 1.0 / det;
  out = Matrix3{{(a.m[4] * a.m[8] - a.m[5] * a.m[7]) * r, (a.m[2] * a.m[7] - a.m[1] * a.m[8]) * r,
                 (a.m[1] * a.m[5] - a.m[2] * a.m[4]) * r, (a.m[5] * a.m[6] - a.m[3] * a.m[8]) * r,
                 (a.m[0] * a.m[8] - a.m[2] * a.m[6]) * r, (a.m[2] * a.m[3] - a.m[0] * a.m[5]) * r,
                 (a.m[3] * a.m[7] - a.m[4] * a.m[6]) * r, (a.m[1] * a.m[6] - a.m[0] * a.m[7]) * r,
                 (a.m[0] * a.m[4] - a.m[1] * a.m[3]) * r}};
  return true;
}

inline double Length(const Vector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

inline Matrix3 RotationX(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return Matrix3{{1, 0, 0, 0, c, -s, 0, s, c}};
}

inline Matrix3 RotationY(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return Matrix3{{c, 0, s, 0, 1, 0, -s, 0, c}};
}

inline Matrix3 RotationZ(double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  return Matrix3{{c, -s, 0, s, c, 0, 0, 0, 1}};
}

}  // namespace kestrel
