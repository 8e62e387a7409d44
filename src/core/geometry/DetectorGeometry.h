#pragma once
// Geometry of the area detectors: where a pixel sees the sample.
//
// A detector stands at the detector angle alpha (degrees, in the horizontal
// scattering plane, measured from the direct beam) with its face normal to
// the line from the sample. Column x and row y of a pixel give the offsets
// X = (x - referenceX) * pixelSizeX (horizontal, towards larger angles) and
// Y = (y - referenceY) * pixelSizeY (vertical, upwards) from the reference
// pixel, which lies on the face normal at the distance from the sample.
// Distance and pixel sizes share one length unit and are never converted.
//
// The per-pixel functions are inline and allocate nothing.

#include <cmath>
#include <vector>

#include "geometry/AngleUnits.h"
#include "numeric/Empty.h"

namespace kestrel {

// One detector's five geometry values; EMPTY until filled.
struct DetectorValues {
  double distance = EMPTY;    // sample to reference pixel
  double referenceX = EMPTY;  // reference channel X (column)
  double referenceY = EMPTY;  // reference channel Y (row)
  double pixelSizeX = EMPTY;
  double pixelSizeY = EMPTY;

  bool IsComplete() const {
    return distance != EMPTY && referenceX != EMPTY && referenceY != EMPTY && pixelSizeX != EMPTY &&
           pixelSizeY != EMPTY;
  }
};

// Scattering angle 2theta (degrees) of pixel (x, y) of a detector at angle
// alpha (degrees). EMPTY when alpha or a geometry value is EMPTY, when the
// distance is not positive, or when the horizontal offset exceeds the
// distance (the pixel then has no defined angle).
inline double PixelTwoTheta(const DetectorValues& d, double alpha, double x, double y) {
  if (alpha == EMPTY || !d.IsComplete() || !(d.distance > 0.0)) return EMPTY;
  const double X = (x - d.referenceX) * d.pixelSizeX;
  const double Y = (y - d.referenceY) * d.pixelSizeY;
  const double ratio = X / d.distance;
  if (!(ratio >= -1.0 && ratio <= 1.0)) return EMPTY;
  const double r2 = d.distance * d.distance + X * X;
  const double gamma = std::asin(ratio) + alpha * DEG_TO_RAD;
  const double s = std::sin(gamma);
  const double t = std::sqrt(s * s * r2 + Y * Y) / std::cos(gamma);
  double twoTheta = std::atan2(t, std::sqrt(r2)) * RAD_TO_DEG;
  if (twoTheta < 0.0) twoTheta += 180.0;
  return twoTheta;
}

// Horizontal scattering angle (degrees) of column x for a detector at alpha:
// atan2(X, distance) + alpha, plus 180 when that sum is negative. EMPTY when
// alpha or a value is EMPTY.
inline double HorizontalTwoTheta(const DetectorValues& d, double alpha, double x) {
  if (alpha == EMPTY || d.distance == EMPTY || d.referenceX == EMPTY || d.pixelSizeX == EMPTY) return EMPTY;
  double g = std::atan2((x - d.referenceX) * d.pixelSizeX, d.distance) * RAD_TO_DEG + alpha;
  if (g < 0.0) g += 180.0;
  return g;
}

// Vertical angle (degrees, positive upwards) of row y.
inline double VerticalAngle(const DetectorValues& d, double y) {
  if (d.distance == EMPTY || d.referenceY == EMPTY || d.pixelSizeY == EMPTY) return EMPTY;
  return std::atan2((y - d.referenceY) * d.pixelSizeY, d.distance) * RAD_TO_DEG;
}

// Inverse of HorizontalTwoTheta for angles that need no +180 fold: the
// (fractional) column that sees the horizontal angle g. EMPTY when the angle
// is not in front of the detector (|g - alpha| >= 90) or the geometry is
// incomplete.
inline double ColumnOfHorizontalAngle(const DetectorValues& d, double alpha, double g) {
  if (alpha == EMPTY || g == EMPTY || !d.IsComplete() || !(d.distance > 0.0) || d.pixelSizeX == 0.0)
    return EMPTY;
  const double offset = g - alpha;
  if (!(offset > -90.0 && offset < 90.0)) return EMPTY;
  return d.referenceX + d.distance * std::tan(offset * DEG_TO_RAD) / d.pixelSizeX;
}

// Inverse of VerticalAngle: the (fractional) row that sees the vertical angle nu.
inline double RowOfVerticalAngle(const DetectorValues& d, double nu) {
  if (nu == EMPTY || !d.IsComplete() || !(d.distance > 0.0) || d.pixelSizeY == 0.0) return EMPTY;
  if (!(nu > -90.0 && nu < 90.0)) return EMPTY;
  return d.referenceY + d.distance * std::tan(nu * DEG_TO_RAD) / d.pixelSizeY;
}

// The geometry of one detector, or of all detectors of a parameter sheet in
// sheet order. The angle functions use the first detector.
class DetectorGeometry {
 public:
  DetectorGeometry() = default;  // no detector: every angle is EMPTY
  explicit DetectorGeometry(const DetectorValues& one);
  explicit DetectorGeometry(std::vector<DetectorValues> all);
  // count detectors with every value EMPTY, to be filled with Set.
  static DetectorGeometry WithCount(int count);

  int Count() const { return static_cast<int>(detectors_.size()); }
  // Detector i (0-based); an out-of-range index gives an all-EMPTY record.
  const DetectorValues& Detector(int i) const;
  // Replaces detector i; false when i is out of range.
  bool Set(int i, const DetectorValues& values);

  double PixelTwoTheta(double alpha, double x, double y) const {
    return detectors_.empty() ? EMPTY : kestrel::PixelTwoTheta(detectors_.front(), alpha, x, y);
  }
  double HorizontalTwoTheta(double alpha, double x) const {
    return detectors_.empty() ? EMPTY : kestrel::HorizontalTwoTheta(detectors_.front(), alpha, x);
  }
  double VerticalAngle(double y) const {
    return detectors_.empty() ? EMPTY : kestrel::VerticalAngle(detectors_.front(), y);
  }

 private:
  std::vector<DetectorValues> detectors_;
};

}  // namespace kestrel
