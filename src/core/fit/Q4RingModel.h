#pragma once
// The powder-ring model of the Q4 alignment fit.
//
// A pixel (x, y) of detector d in frame f sees the sample under the
// scattering angle tt and the azimuth h of a detector standing at the
// detector angle a (position) plus, scaled by the detector's angle factor,
// the house angle g and the detector's angle offset:
//
//   m = (x - p2) p4 p[12+7d],  u = sqrt(p1^2 + m^2)
//   t = (a + (g + p[7+7d]) p[8+7d]) pi/180,  v = asin(m / p1) + t
//   c = (y - p3 - p[11+7d]) p5 p[13+7d],  b = sin(v) u
//   tt = atan(sqrt(c^2 + b^2) / (cos(v) u)) (+ pi when negative),  h = atan(c / b)
//
// and the model is a sum of Gaussian rings, one per powder line j with
// d-spacing D_j and intensity I_j > 0 at T_j = |2 asin(p6 / D_j / 2)|:
//
//   w_j = sqrt((sin(h) FWHMY_j pi/180)^2 + (cos(h) FWHMX_j pi/180)^2)
//   f = p[9+7d] sum_j I_j exp(-(tt - T_j)^2 / (2 w_j^2)) + p[10+7d]
//
// Parameters are numbered from 1 as in the fit (Q4Parameter below). The
// model has no value where v lies outside the two-theta range or any
// number is not a number.
//
// Q4FrameModel evaluates the model and its derivatives by every fitted
// parameter (analytically, links included) for all pixels of one frame:
// what depends only on the frame or on the column is computed once per
// frame, what depends only on the row once per row.

#include <cstdint>
#include <memory>
#include <vector>

#include "fit/FitQ4Settings.h"

namespace kestrel {

namespace q4 {
inline constexpr int kYsd = 1;
inline constexpr int kOffsetX = 2;
inline constexpr int kOffsetY = 3;
inline constexpr int kPixelX = 4;
inline constexpr int kPixelY = 5;
inline constexpr int kWavelength = 6;
inline constexpr int kParameterCount = 41 + 3 * kQ4Peaks;  // 521
// Per detector d: 0 angle offset, 1 angle factor, 2 efficiency, 3 background,
// 4 Y offset, 5 X pixel factor, 6 Y pixel factor.
constexpr int DetectorParameter(int d, int k) { return 7 + 7 * d + k; }
// Per line j: 0 FWHM X, 1 FWHM Y, 2 intensity.
constexpr int PeakParameter(int j, int k) { return 42 + 3 * j + k; }
}  // namespace q4

// The model at one point by the formulas, with p[1..521] the parameter
// values, positions[0..159] the d-spacings, a and g the detector and house
// angles of the frame (degrees). EMPTY where there is no model value.
double Q4ModelValue(const double* p, const double* positions, double x, double y, int d, double a, double g,
                    double tthMin, double tthMax);

// The angle of the point (q, r) from the q axis, 0 .. pi, for r >= 0:
// atan2(r, q) to within a few units in the last place, faster.
double AngleOf(double r, double q);

class Q4FrameModel {
 public:
  // p[1..P] the values (links applied), links[1..P], fitted[1..mfit] the
  // fitted parameter numbers, positions[0..159]; columns 0..nx-1.
  void Setup(const std::vector<double>& p, const std::vector<int>& links, const std::vector<int>& fitted,
             const double* positions, double tthMin, double tthMax, int nx);

  // Starts a frame of detector d with its detector and house angles.
  void BeginFrame(int d, double a, double g);
  // Starts a row of the frame.
  void BeginRow(int y);
  // The model of pixel x of the row, EMPTY when it has none; with a model
  // value derivatives[m * stride] receive the derivatives (m = 1..mfit).
  double Pixel(int x, double* derivatives, int stride = 1);

  // Pixels x0 .. x0 + n - 1 of the row at once (n <= 256): f[k] the model
  // (EMPTY where there is none), the derivative by fitted parameter m at
  // derivatives[m * stride + k] (0 where there is no model). The same
  // numbers as Pixel, computed for many pixels together.
  void Row(int x0, int n, double* f, double* derivatives, int stride);

  int Fitted() const { return mfit_; }

 private:
  static constexpr int kRowMax = 256;
  // Local slots of the partial derivatives of one pixel.
  enum Slot : int {
    kD, kOx, kOy, kSx, kSy, kLambda, kOff, kFac, kEff, kBg, kYo, kFxp, kFyp, kPeakSlots
  };
  struct Ring {
    int j = 0;           // line number
    double T = 0;        // two-theta of the line (radians)
    double dTdLambda = 0;
    double fx = 0, fy = 0;  // widths (radians)
    double intensity = 0;
    bool roundWidth = true;  // fx == fy: the width does not depend on the azimuth
    double invW2 = 0;        // 1 / fx^2
  };
  struct Column {
    bool valid = false;
    double m = 0, u = 0, sinv = 0, cosv = 0, b = 0, q = 0;
    double dAdm = 0, dAdD = 0;
    double mOverU = 0, DOverU = 0;
    double xm = 0;  // x - p2
  };

  double p_[q4::kParameterCount + 1] = {};
  int mfit_ = 0;
  double tthMin_ = 0, tthMax_ = 0;
  int nx_ = 0;
  std::vector<Ring> rings_;
  bool anyAzimuthWidth_ = false;
  // Per detector: for every fitted parameter the local slots it stands for,
  // slots_[d][first_[d][m] .. first_[d][m + 1]).
  std::vector<std::vector<int>> first_;
  std::vector<std::vector<int>> slots_;
  // Per detector: the derivatives of a pixel that no ring reaches.
  std::vector<std::vector<double>> bgOnly_;
  std::vector<int> slotOfPeak_;  // ring index -> first slot

  // frame
  int d_ = 0;
  double t_ = 0, gPlusOff_ = 0;
  bool frameValid_ = false;
  std::vector<Column> columns_;
  // The columns again, one array per quantity (for Row).
  struct ColumnArrays {
    std::vector<double> valid, b, q, sinv, cosv, u2, mOverU, DOverU, dAdm, dAdD, xm;
    void Resize(std::size_t n);
  } cols_;
  // The arrays of one run of pixels (Row), held apart from everything else
  // so that the compiler sees they do not overlap.
  struct RowWork;
  void PrepareRowWork();
  std::unique_ptr<RowWork, void (*)(RowWork*)> work_{nullptr, nullptr};
  // detector values of the frame
  double D_ = 0, ox_ = 0, oy_ = 0, sx_ = 0, sy_ = 0, off_ = 0, fac_ = 0, eff_ = 0, bg_ = 0, yo_ = 0, fxp_ = 0, fyp_ = 0;
  // row
  double c_ = 0, c2_ = 0, yr_ = 0;
  std::vector<double> partial_;
};

}  // namespace kestrel
