#pragma once
// Flat-cone mapping of a detector pixel to reciprocal-space coordinates
// (h, k, l), and its inverse for placing reflections.
//
// Frame: z is the sample rotation axis (up); x is the horizontal part of the
// incident beam direction, y horizontal towards positive detector angles.
// The incident beam is tilted by the flat-cone angle phi against the
// horizontal plane. For a pixel with horizontal angle g and vertical angle nu
// (HorizontalTwoTheta, VerticalAngle) and wavelength lambda:
//   A = (cos phi - cos g) / lambda,  B = sin g / lambda
//   L = (2 sin(nu / 2) + sin phi) * sC / lambda + heightOffset
// and, with the sample rotated by Z (degrees, counter-clockwise from above):
//   h = (sin Z * B - cos Z * A) * sA
//   k = (cos Z * B + sin Z * A) * sB
// that is, (h / sA, k / sB) is the horizontal scattering vector (no 2 pi)
// turned back by Z into the sample frame. Nonzero tilts t1 (vertical) and
// t2 (horizontal) then turn (h, k, L) by RotationX(t1) * RotationY(t2).
// sA, sB, sC are the lattice lengths (or 2 pi, see LatticeScale).

#include <cmath>

#include "geometry/AngleUnits.h"

namespace kestrel {

struct HklSettings {
  double wavelength = 1.0;  // Angstrom
  double scaleA = TWO_PI, scaleB = TWO_PI, scaleC = TWO_PI;
  double heightOffset = 0.0;
  double tiltVertical = 0.0;    // t1, degrees
  double tiltHorizontal = 0.0;  // t2, degrees
};

struct Hkl {
  double h = 0.0, k = 0.0, l = 0.0;
};

// The per-frame (and per rotated copy) part of the mapping.
struct HklFrame {
  double sinZ = 0.0, cosZ = 1.0;      // sample rotation
  double sinPhi = 0.0, cosPhi = 1.0;  // flat-cone angle
};

// One solution of the inverse mapping: the sample rotation at which the
// reflection is in diffraction position, and the horizontal and vertical
// angles (all degrees) under which it is seen.
struct HklPosition {
  double rotation = 0.0;    // Z, in (-180, 180]
  double twoThetaH = 0.0;   // in (-180, 180); positive on the side of positive detector angles
  double vertical = 0.0;
};

class HklTransform {
 public:
  explicit HklTransform(const HklSettings& settings);

  const HklSettings& Settings() const { return settings_; }

  // rotation Z and flat-cone angle phi in degrees.
  static HklFrame Frame(double rotationDeg, double flatConeDeg) {
    const double z = rotationDeg * DEG_TO_RAD, p = flatConeDeg * DEG_TO_RAD;
    return {std::sin(z), std::cos(z), std::sin(p), std::cos(p)};
  }

  // Rotation of copy i of n rotated copies: 360 * i / n in whole degrees
  // (integer division), added to the frame's rotation.
  static double CopyRotation(int copy, int copies) {
    return copies > 0 ? static_cast<double>(360 * copy / copies) : 0.0;
  }

  // The l coordinate of a row before the tilts (vertical angle in degrees).
  double LCoordinate(const HklFrame& f, double verticalDeg) const {
    return (2.0 * std::sin(0.5 * verticalDeg * DEG_TO_RAD) + f.sinPhi) * settings_.scaleC * inverseLambda_ +
           settings_.heightOffset;
  }

  // (h, k, l) from the sine and cosine of the horizontal angle and the l
  // coordinate of LCoordinate. With tilts the l of the result is the tilted one.
  Hkl FromTrig(const HklFrame& f, double sinG, double cosG, double l) const {
    const double a = (f.cosPhi - cosG) * inverseLambda_;
    const double b = sinG * inverseLambda_;
    const double h = (f.sinZ * b - f.cosZ * a) * settings_.scaleA;
    const double k = (f.cosZ * b + f.sinZ * a) * settings_.scaleB;
    if (!tilted_) return {h, k, l};
    return {h * c2_ + l * s2_,                        //
            k * c1_ - l * c2_ * s1_ + h * s1_ * s2_,  //
            l * c1_ * c2_ + k * s1_ - h * c1_ * s2_};
  }

  // (h, k, l) from the horizontal and vertical angles in degrees.
  Hkl FromAngles(const HklFrame& f, double twoThetaHDeg, double verticalDeg) const {
    const double g = twoThetaHDeg * DEG_TO_RAD;
    return FromTrig(f, std::sin(g), std::cos(g), LCoordinate(f, verticalDeg));
  }

  bool Tilted() const { return tilted_; }

  // Where (h, k, l) is in diffraction position for a flat-cone angle phi:
  // writes up to two solutions (the two sides of the beam, positive side
  // first) and returns their number. 0 when the point cannot reach the
  // detector plane geometry (outside the limiting sphere, at the origin, or
  // with no vertical angle for its l).
  int Place(const Hkl& target, double flatConeDeg, HklPosition out[2]) const;

 private:
  HklSettings settings_;
  double inverseLambda_ = 1.0;
  bool tilted_ = false;
  double s1_ = 0.0, c1_ = 1.0, s2_ = 0.0, c2_ = 1.0;
};

}  // namespace kestrel
