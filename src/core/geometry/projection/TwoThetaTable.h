#pragma once
// The scattering angle of every pixel of a detector at one detector angle,
// with the trigonometry hoisted out of the pixel loop.
//
// PixelTwoTheta(alpha, x, y) splits into terms of the column alone (the
// horizontal offset, its asin, sine and cosine, R^2 = D^2 + X^2) and of the
// row alone (Y^2). A table holds those terms for one detector angle; per
// pixel what is left is one square root, one division and one arctangent,
// evaluated in the same order as PixelTwoTheta, so that TwoTheta(x, y)
// equals PixelTwoTheta bit for bit.
//
// The sine and cosine of 2theta follow without any arctangent: with
// c = cos gamma and s = sin gamma of the column,
//   cos 2theta = c R / sqrt(R^2 + Y^2),  sin 2theta = sqrt(s^2 R^2 + Y^2) / sqrt(R^2 + Y^2),
// which the reciprocal-plane routines use instead of sin and cos of the
// angle (they agree with them to a few units of the last place).

#include <cmath>
#include <vector>


#include "geometry/DetectorGeometry.h"
#include "geometry/projection/VectorMath.h"

namespace kestrel {

class TwoThetaTable {
 public:
  // Prepares columns 0 .. columns - 1 and rows 0 .. rows - 1 for a detector
  // at `alpha` (degrees). False (every pixel EMPTY) when alpha or a
  // geometry value is EMPTY or the distance is not positive.
  bool Prepare(const DetectorValues& d, double alpha, int columns, int rows) {
    columns_.resize(static_cast<std::size_t>(columns > 0 ? columns : 0));
    yy_.resize(static_cast<std::size_t>(rows > 0 ? rows : 0));
    ready_ = alpha != EMPTY && d.IsComplete() && d.distance > 0.0;
    if (!ready_) {
      for (Column& c : columns_) c.valid = false;
      return false;
    }
    const double gammaShift = alpha * DEG_TO_RAD;
    s2r2_.assign(static_cast<std::size_t>(columns > 0 ? columns : 0), 0.0);
    r2_.assign(s2r2_.size(), 1.0);
    cR_.assign(s2r2_.size(), 0.0);
    inverseCR_.assign(s2r2_.size(), 0.0);
    for (int x = 0; x < columns; ++x) {
      Column& c = columns_[static_cast<std::size_t>(x)];
      const double X = (x - d.referenceX) * d.pixelSizeX;
      const double ratio = X / d.distance;
      c.valid = ratio >= -1.0 && ratio <= 1.0;
      if (!c.valid) continue;
      const double r2 = d.distance * d.distance + X * X;
      const double gamma = std::asin(ratio) + gammaShift;
      const double s = std::sin(gamma);
      c.s2r2 = s * s * r2;
      c.cosGamma = std::cos(gamma);
      c.r2 = r2;
      c.sqrtR2 = std::sqrt(r2);
      c.cR = c.cosGamma * c.sqrtR2;
      c.inverseCR = 1.0 / c.cR;
      s2r2_[static_cast<std::size_t>(x)] = c.s2r2;
      r2_[static_cast<std::size_t>(x)] = c.r2;
      cR_[static_cast<std::size_t>(x)] = c.cR;
      inverseCR_[static_cast<std::size_t>(x)] = c.inverseCR;
    }
    for (int y = 0; y < rows; ++y) {
      const double Y = (y - d.referenceY) * d.pixelSizeY;
      yy_[static_cast<std::size_t>(y)] = Y * Y;
    }
    return true;
  }

  bool Ready() const { return ready_; }
  bool ColumnValid(int x) const { return columns_[static_cast<std::size_t>(x)].valid; }

  // PixelTwoTheta(alpha, x, y) of the prepared detector; EMPTY for a column
  // without an angle.
  double TwoTheta(int x, int y) const {
    const Column& c = columns_[static_cast<std::size_t>(x)];
    if (!c.valid) return EMPTY;
    const double t = std::sqrt(c.s2r2 + yy_[static_cast<std::size_t>(y)]) / c.cosGamma;
    double twoTheta = std::atan2(t, c.sqrtR2) * RAD_TO_DEG;
    if (twoTheta < 0.0) twoTheta += 180.0;
    return twoTheta;
  }

  // 2theta through the arctangent of the ratio instead of the two-argument
  // arctangent: about twice as fast, and within a few units of the last
  // place of TwoTheta (a caller that must decide on which side of a border
  // the angle lies asks TwoTheta near the border). EMPTY for a column
  // without an angle.
  double TwoThetaQuick(int x, int y) const {
    const Column& c = columns_[static_cast<std::size_t>(x)];
    if (!c.valid) return EMPTY;
    double twoTheta = std::atan(std::sqrt(c.s2r2 + yy_[static_cast<std::size_t>(y)]) * c.inverseCR) * RAD_TO_DEG;
    if (twoTheta < 0.0) twoTheta += 180.0;
    return twoTheta;
  }

  // TwoThetaQuick of columns x0 .. x1 - 1 of row y into out[x], many columns
  // at a time (values of columns without an angle are meaningless; ask
  // ColumnValid). `ratio` is a buffer of at least x1 values.
  void RowTwoThetaQuick(int y, int x0, int x1, double* ratio, double* out) const {
    if (x1 <= x0) return;
    RatioRow(s2r2_.data() + x0, inverseCR_.data() + x0, yy_[static_cast<std::size_t>(y)], x1 - x0, ratio + x0);
    AtanDegreesFolded(ratio + x0, out + x0, x1 - x0);
  }

  // Sine and cosine of 2theta of columns x0 .. x1 - 1 of row y, many columns
  // at a time (values of columns without an angle are meaningless; ask
  // ColumnValid).
  void RowTrig(int y, int x0, int x1, double* sinTwoTheta, double* cosTwoTheta) const {
    if (x1 <= x0) return;
    SinCosRow(s2r2_.data() + x0, r2_.data() + x0, cR_.data() + x0, yy_[static_cast<std::size_t>(y)], x1 - x0,
              sinTwoTheta + x0, cosTwoTheta + x0);
  }

  // Sine and cosine of 2theta; false for a column without an angle.
  bool Trig(int x, int y, double& sinTwoTheta, double& cosTwoTheta) const {
    const Column& c = columns_[static_cast<std::size_t>(x)];
    if (!c.valid) return false;
    const double yy = yy_[static_cast<std::size_t>(y)];
    const double inverse = 1.0 / std::sqrt(c.r2 + yy);
    sinTwoTheta = std::sqrt(c.s2r2 + yy) * inverse;
    cosTwoTheta = c.cR * inverse;
    return true;
  }

 private:
  struct Column {
    bool valid = false;
    double s2r2 = 0.0;      // sin^2 gamma * R^2
    double cosGamma = 1.0;
    double r2 = 0.0;        // R^2 = D^2 + X^2
    double sqrtR2 = 0.0;
    double cR = 0.0;        // cos gamma * R
    double inverseCR = 0.0;
  };
  std::vector<Column> columns_;
  std::vector<double> yy_;  // Y^2 per row
  // The column terms of the sine and cosine, one array each (invalid
  // columns hold harmless values).
  std::vector<double> s2r2_, r2_, cR_, inverseCR_;
  bool ready_ = false;
};

}  // namespace kestrel
