#pragma once
// The scattering angle and the azimuth of every pixel of the observed map
// of an alignment fit, for a given set of parameter values: what the start
// search and the check of an ended fit read the measurement by, without the
// rings of the model.
//
// The observed map is ordered x, y, frame, detector (the fit's points); a
// cell without an observation or a reference is left out, and so is a
// pixel outside the two-theta range.

#include <cmath>
#include <cstdint>
#include <vector>

#include "fit/CCalcFitQ4.h"
#include "fit/Q4RingModel.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

struct Q4Pixel {
  std::int64_t index = 0;  // cell of the observed map
  int x = 0, y = 0, frame = 0, detector = 0;
  double twoTheta = 0;     // degrees
  double azimuth = 0;      // radians, atan(c / b) as in the model
};

class Q4PixelAngles {
 public:
  // p[1..521] the parameter values (links applied).
  Q4PixelAngles(const DoubleMap& observed, const Q4FitContext& context, const std::vector<double>& p)
      : observed_(observed), context_(context), p_(p) {}

  int Columns() const { return observed_.Dims() >= 1 ? observed_.AxisSize(1) : 0; }
  int Rows() const { return observed_.Dims() >= 2 ? observed_.AxisSize(2) : 1; }
  int Frames() const { return observed_.Dims() >= 3 ? observed_.AxisSize(3) : 1; }
  int Detectors() const { return observed_.Dims() >= 4 ? observed_.AxisSize(4) : 1; }

  // Calls visit(const Q4Pixel&) for every pixel with an observation, on
  // every rowStep-th row.
  template <class Visit>
  void ForEach(Visit&& visit, int rowStep = 1) const {
    constexpr double kDeg = 180.0 / 3.14159265358979323846;
    const int nx = Columns(), ny = Rows(), frames = Frames(), detectors = Detectors();
    if (nx <= 0 || ny <= 0) return;
    rowStep = rowStep < 1 ? 1 : rowStep;
    const double* ov = observed_.ValueArray();
    const double* orf = observed_.ReferenceArray();
    const double* p = p_.data();
    std::vector<double> bs(static_cast<std::size_t>(nx)), cs(static_cast<std::size_t>(nx));
    std::vector<char> valid(static_cast<std::size_t>(nx));
    for (int d = 0; d < detectors && d < kQ4Detectors; ++d) {
      const int base = 7 * d;
      for (int f = 0; f < frames; ++f) {
        double a = 0, g = 0;
        if (!context_.FrameAngles(d, f, a, g)) continue;
        const double t = (a + (g + p[7 + base]) * p[8 + base]) / kDeg;
        for (int x = 0; x < nx; ++x) {
          const double m = (x - p[2]) * p[4] * p[12 + base];
          const double u = std::sqrt(p[1] * p[1] + m * m);
          const double v = std::asin(m / p[1]) + t;
          const double vd = v * kDeg;
          valid[static_cast<std::size_t>(x)] = !(std::isnan(vd) || vd < context_.tthMin || vd > context_.tthMax);
          bs[static_cast<std::size_t>(x)] = std::sin(v) * u;
          cs[static_cast<std::size_t>(x)] = std::cos(v) * u;
        }
        const std::int64_t plane = (static_cast<std::int64_t>(d) * frames + f) * nx * static_cast<std::int64_t>(ny);
        Q4Pixel px;
        px.frame = f;
        px.detector = d;
        for (int y = 0; y < ny; y += rowStep) {
          const double c = (y - p[3] - p[11 + base]) * p[5] * p[13 + base];
          const std::int64_t row = plane + static_cast<std::int64_t>(y) * nx;
          for (int x = 0; x < nx; ++x) {
            const std::int64_t q = row + x;
            if (!valid[static_cast<std::size_t>(x)] || ov[q] == EMPTY || orf[q] == EMPTY || !(orf[q] > 0)) continue;
            const double b = bs[static_cast<std::size_t>(x)];
            double tt = std::atan(std::sqrt(c * c + b * b) / cs[static_cast<std::size_t>(x)]);
            if (tt < 0) tt += 3.14159265358979323846;
            if (!std::isfinite(tt)) continue;
            px.index = q;
            px.x = x;
            px.y = y;
            px.twoTheta = tt * kDeg;
            px.azimuth = std::atan(c / b);
            visit(px);
          }
        }
      }
    }
  }

 private:
  const DoubleMap& observed_;
  const Q4FitContext& context_;
  const std::vector<double>& p_;
};

}  // namespace kestrel
