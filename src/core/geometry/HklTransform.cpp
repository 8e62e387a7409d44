#include "geometry/HklTransform.h"

#include <cmath>

namespace kestrel {

HklTransform::HklTransform(const HklSettings& settings) : settings_(settings) {
  inverseLambda_ = settings.wavelength != 0.0 ? 1.0 / settings.wavelength : 0.0;
  tilted_ = settings.tiltVertical != 0.0 || settings.tiltHorizontal != 0.0;
  s1_ = std::sin(settings.tiltVertical * DEG_TO_RAD);
  c1_ = std::cos(settings.tiltVertical * DEG_TO_RAD);
  s2_ = std::sin(settings.tiltHorizontal * DEG_TO_RAD);
  c2_ = std::cos(settings.tiltHorizontal * DEG_TO_RAD);
}

int HklTransform::Place(const Hkl& target, double flatConeDeg, HklPosition out[2]) const {
  const double lambda = settings_.wavelength;
  if (!(lambda > 0.0) || settings_.scaleA == 0.0 || settings_.scaleB == 0.0 || settings_.scaleC == 0.0) return 0;
  double h = target.h, k = target.k, l = target.l;
  if (tilted_) {
    // The tilt is a rotation: undo it with the transpose.
    const double th = h, tk = k, tl = l;
    h = c2_ * th + s1_ * s2_ * tk - c1_ * s2_ * tl;
    k = c1_ * tk + s1_ * tl;
    l = s2_ * th - s1_ * c2_ * tk + c1_ * c2_ * tl;
  }
  const double phi = flatConeDeg * DEG_TO_RAD;
  const double sinPhi = std::sin(phi), cosPhi = std::cos(phi);
  if (cosPhi <= 0.0) return 0;

  // Vertical angle from l.
  const double v = ((l - settings_.heightOffset) / settings_.scaleC * lambda - sinPhi) * 0.5;
  if (!(v >= -1.0 && v <= 1.0)) return 0;
  const double vertical = 2.0 * std::asin(v) * RAD_TO_DEG;

  // Horizontal scattering vector in the sample frame and the Ewald condition
  // (cos phi - lambda A)^2 + (lambda B)^2 = 1 with A^2 + B^2 = q^2.
  const double qa = h / settings_.scaleA, qb = k / settings_.scaleB;
  const double q2 = qa * qa + qb * qb;
  if (!(q2 > 0.0)) return 0;
  const double a = (lambda * lambda * q2 - sinPhi * sinPhi) / (2.0 * lambda * cosPhi);
  const double b2 = q2 - a * a;
  if (!(b2 >= 0.0)) return 0;
  const double sampleAngle = std::atan2(qb, qa);
  int n = 0;
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    const double b = sign * std::sqrt(b2);
    if (sign < 0.0 && b2 == 0.0) break;  // one tangent solution only
    // (-A, B) is (qa, qb) turned by Z.
    double z = (std::atan2(b, -a) - sampleAngle) * RAD_TO_DEG;
    while (z <= -180.0) z += 360.0;
    while (z > 180.0) z -= 360.0;
    out[n].rotation = z;
    out[n].twoThetaH = std::atan2(lambda * b, cosPhi - lambda * a) * RAD_TO_DEG;
    out[n].vertical = vertical;
    ++n;
  }
  return n;
}

}  // namespace kestrel
