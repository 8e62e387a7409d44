// Q4FrameModel::Row: the ring model and its derivatives for a run of pixels
// of one row at once. Every loop runs over the pixels without branches, so
// that the compiler evaluates several pixels per instruction; the angle and
// the exponential are computed here for that reason (to within a few units
// in the last place). Built with vectorisation (see CMakeLists.txt).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "support/CpuClones.h"
#include "fit/Q4RingModel.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

// Computes the ring model of one detector row and its derivatives for the fit, with every loop
// free of branches. Row first clamps the run and copies per-column precomputed values into the
// aligned RowWork scratch. It then derives each pixel's angle and width factors, adds every ring's
// Gaussian through RingPixels, and turns the accumulated sums into derivative rows for the global
// parameters. Finally it sums those slot rows into one derivative row per fitted parameter.
// PrepareRowWork must have allocated the scratch beforehand; without it Row writes EMPTY values
// and zero derivatives.
constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
// A ring counts as 0 where it has fallen below 1e-30 of its height
// (exp(-69)): so that pixels far from every ring carry no derivatives.
constexpr double kExpLimit = 69.0;

// exp(-e) for e >= 0 (0 from kExpLimit on).
inline double ExpNeg(double e) {
  // Clamping e keeps the reduced exponent k at or above about -100, so the exponent field built
  // below stays positive and scale is a normal number; the result is still forced to 0 on the last
  // line.
  const double x = -(e < kExpLimit ? e : kExpLimit);
  constexpr double kLog2e = 1.4426950408889634, kLn2Hi = 6.93147180369123816490e-01,
                   kLn2Lo = 1.90821492927058770002e-10, kShift = 0x1.8p52;
  // Adding 1.5 * 2^52 rounds x * log2(e) to the nearest integer, which then sits in the low
  // mantissa bits of t; n is that integer as a double. Example e = 1: x * log2e = -1.4427, so n =
  // -1.
  const double t = x * kLog2e + kShift;
  const double n = t - kShift;
  // r = x - n ln2, split into a high and a low part of ln2 to keep the rounding error small; |r|
  // <= ln2 / 2. For e = 1: r = -1 + 0.6931 = -0.3069.
  const double r = (x - n * kLn2Hi) - n * kLn2Lo;
  // Taylor series of exp(r) in Horner form, evaluated the same way in every lane.
  double p = 1.0 / 6227020800.0;
  p = p * r + 1.0 / 479001600.0;
  p = p * r + 1.0 / 39916800.0;
  p = p * r + 1.0 / 3628800.0;
  p = p * r + 1.0 / 362880.0;
  p = p * r + 1.0 / 40320.0;
  p = p * r + 1.0 / 5040.0;
  p = p * r + 1.0 / 720.0;
  p = p * r + 1.0 / 120.0;
  p = p * r + 1.0 / 24.0;
  p = p * r + 1.0 / 6.0;
  p = p * r + 0.5;
  p = p * r + 1.0;
  p = p * r + 1.0;
  // k is the integer n, read back from the bit pattern of t rather than converted. Shifting k +
  // 1023 into the exponent field gives 2^k. For e = 1: exp(-0.3069) = 0.7358, times 0.5, gives
  // 0.3679.
  const std::int64_t k = std::bit_cast<std::int64_t>(t) - std::bit_cast<std::int64_t>(kShift);
  const double scale = std::bit_cast<double>((k + 1023) << 52);
  return e < kExpLimit ? p * scale : 0.0;
}

// atan2(r, q) for r >= 0 (the rational approximation of S. L. Moshier's
// Cephes library after reduction to |x| <= 0.66).
inline double Angle(double r, double q) {
  // Callers pass r > 0. With r = 0 and q = 0 the reduced quotient would be 0/0; Row avoids this
  // because rr is never 0.
  constexpr double P0 = -8.750608600031904122785e-1, P1 = -1.615753718733365076637e1,
                   P2 = -7.500855792314704667340e1, P3 = -1.228866684490136173410e2,
                   P4 = -6.485021904942025371773e1;
  constexpr double Q0 = 2.485846490142306297962e1, Q1 = 1.650270098316988542046e2,
                   Q2 = 4.328810604912902668951e2, Q3 = 4.853903996359136964868e2,
                   Q4 = 1.945506571482613964425e2;
  constexpr double kTan3Pi8 = 2.41421356237309504880, kMoreBits = 6.123233995736765886130e-17;
  const double aq = std::fabs(q);
  // Three ranges of r/|q|, all computed with selects: above tan(3pi/8) the angle is pi/2 +
  // atan(-|q|/r), above 0.66 it is pi/4 + atan((r-|q|)/(r+|q|)), otherwise atan(r/|q|). Example r
  // = q = 1: mid holds, x = 0, a = pi/4.
  const bool big = r > kTan3Pi8 * aq;
  const bool mid = !big && r > 0.66 * aq;
  const double num = big ? -aq : (mid ? r - aq : r);
  const double den = big ? r : (mid ? r + aq : aq);
  const double y = big ? kPi / 2 : (mid ? kPi / 4 : 0.0);
  // The low-order bits of pi/2 (or pi/4) that the double constant y cannot hold, added back after
  // the polynomial.
  const double extra = big ? kMoreBits : (mid ? 0.5 * kMoreBits : 0.0);
  const double x = num / den;
  const double z = x * x;
  const double p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
  const double s = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
  const double a = y + (x * (z * p / s) + x + extra);
  // A negative q mirrors the angle into (pi/2, pi].
  return q < 0 ? kPi - a : a;
}

}  // namespace

// Per-row scratch, kRowMax pixels wide and 64-byte aligned for vector loads. The first group holds
// copies of the per-column inputs, the second group the per-pixel geometry and accumulators, and P
// holds one derivative row per slot: kPeakSlots global slots followed by three per ring.
struct Q4FrameModel::RowWork {
  static constexpr int kSlots = kPeakSlots + 3 * kQ4Peaks;
  alignas(64) double valid[kRowMax], b[kRowMax], q[kRowMax], sinv[kRowMax], cosv[kRowMax], u2[kRowMax],
      mOverU[kRowMax], DOverU[kRowMax], dAdm[kRowMax], dAdD[kRowMax], xm[kRowMax];
  alignas(64) double TT[kRowMax], S2[kRowMax], C2H[kRowMax], INVR[kRowMax], SUM[kRowMax], CTT[kRowMax],
      CS2[kRowMax], CLAM[kRowMax], MASK[kRowMax];
  alignas(64) double P[kSlots][kRowMax];
};

void Q4FrameModel::PrepareRowWork() {
  // Allocated once and reused by every later Row call; a second call keeps the existing scratch.
  if (!work_) work_ = std::unique_ptr<RowWork, void (*)(RowWork*)>(new RowWork, [](RowWork* w) { delete w; });
}

namespace {

// One ring's share of every pixel of the run.
template <bool kRound, class W>
inline __attribute__((always_inline)) void RingPixels(W& w, int n, int slot, double T, double dT, double I,
                                                      double fx, double fy, double eff, double kRadian) {
  // Both width paths use the same accumulator rows; only the squared width differs. In the general
  // case it blends the two widths by the pixel's S2 and C2H factors.
  const double fx2 = fx * fx, fy2 = fy * fy;
  const double halfDiff = 0.5 * (fy2 - fx2);
  const double invRound = 1.0 / fx2;
  const double fxEff = fx * kRadian * eff, fyEff = fy * kRadian * eff;
  double* __restrict PFX = w.P[slot];
  double* __restrict PFY = w.P[slot + 1];
  double* __restrict PI = w.P[slot + 2];
  // SUM gathers intensity * G. CTT gathers the change of that sum per unit of the pixel angle TT,
  // and CLAM the same change carried through T's dependence on the wavelength (dT). CS2 gathers
  // the change with S2, which only the non-round width has.
  for (int k = 0; k < n; ++k) {
    const double invW2 = kRound ? invRound : 1.0 / (w.S2[k] * fy2 + w.C2H[k] * fx2);
    const double z = w.TT[k] - T;
    const double zw = z * invW2;
    const double G = ExpNeg(0.5 * z * zw);
    const double IG = I * G;
    const double IGzw = IG * zw;
    const double IGzw2 = IGzw * zw;
    w.SUM[k] += IG;
    w.CTT[k] -= IGzw;
    w.CLAM[k] += IGzw * dT;
    if (!kRound) w.CS2[k] += IGzw2 * halfDiff;
    // The ring's three slot rows are overwritten, not added, because each ring owns its own three
    // slots. All three carry the eff factor of the final value SUM * eff + bg.
    PFX[k] = IGzw2 * w.C2H[k] * fxEff;
    PFY[k] = IGzw2 * w.S2[k] * fyEff;
    PI[k] = G * eff;
  }
}

}  // namespace

KESTREL_CPU_CLONES void Q4FrameModel::Row(
    int x0, int n, double* f, double* derivatives, int stride) {
  // n is cut to kRowMax and to the columns left after x0; an empty run returns with nothing
  // written.
  if (x0 < 0) x0 = 0;
  if (n > kRowMax) n = kRowMax;
  if (n > nx_ - x0) n = nx_ - x0;
  if (n <= 0) return;
  if (!frameValid_ || !work_) {
    for (int k = 0; k < n; ++k) f[k] = EMPTY;
    // Derivative row m starts at derivatives + m * stride; row 0 is never written.
    for (int m = 1; m <= mfit_; ++m)
      for (int k = 0; k < n; ++k) derivatives[static_cast<std::ptrdiff_t>(m) * stride + k] = 0.0;
    return;
  }
  RowWork& w = *work_;
  const std::size_t from = static_cast<std::size_t>(x0), bytes = sizeof(double) * static_cast<std::size_t>(n);
  // The per-column inputs are copied so the loops below read aligned arrays of their own.
  std::memcpy(w.valid, cols_.valid.data() + from, bytes);
  std::memcpy(w.b, cols_.b.data() + from, bytes);
  std::memcpy(w.q, cols_.q.data() + from, bytes);
  std::memcpy(w.sinv, cols_.sinv.data() + from, bytes);
  std::memcpy(w.cosv, cols_.cosv.data() + from, bytes);
  std::memcpy(w.u2, cols_.u2.data() + from, bytes);
  std::memcpy(w.mOverU, cols_.mOverU.data() + from, bytes);
  std::memcpy(w.DOverU, cols_.DOverU.data() + from, bytes);
  std::memcpy(w.dAdm, cols_.dAdm.data() + from, bytes);
  std::memcpy(w.dAdD, cols_.dAdD.data() + from, bytes);
  std::memcpy(w.xm, cols_.xm.data() + from, bytes);
  const double c2 = c2_, c = c_;

  for (int k = 0; k < n; ++k) {
    const double b = w.b[k];
    const double b2 = b * b;
    const double r2 = c2 + b2;
    // Invalid pixels still run through every loop with rr = 1, which keeps every lane finite; MASK
    // = 0 hides their values and derivatives at the end.
    const bool ok = w.valid[k] > 0 && r2 > 0;
    const double rr = std::sqrt(ok ? r2 : 1.0);
    const double invR = 1.0 / rr;
    // TT is the pixel's angle; S2 = c^2/r^2 and C2H = b^2/r^2 add up to 1 for a valid pixel.
    w.TT[k] = Angle(rr, w.q[k]);
    w.INVR[k] = invR;
    w.S2[k] = c2 * invR * invR;
    w.C2H[k] = b2 * invR * invR;
    w.MASK[k] = ok ? 1.0 : 0.0;
    w.SUM[k] = 0;
    w.CTT[k] = 0;
    w.CS2[k] = 0;
    w.CLAM[k] = 0;
  }
  const double eff = eff_;
  for (std::size_t r = 0; r < rings_.size(); ++r) {
    const Ring& ring = rings_[r];
    // Ring r uses slots kPeakSlots + 3r to + 3r + 2 for its two width factors and its intensity.
    const int slot = kPeakSlots + 3 * static_cast<int>(r);
    // The template flag picks the loop once per ring, so the inner loop itself has no branch.
    if (ring.roundWidth)
      RingPixels<true>(w, n, slot, ring.T, ring.dTdLambda, ring.intensity, ring.fx, ring.fy, eff, kRad);
    else
      RingPixels<false>(w, n, slot, ring.T, ring.dTdLambda, ring.intensity, ring.fx, ring.fy, eff, kRad);
  }
  {
    const double sxf = sx_ * fxp_, syf = sy_ * fyp_, facRad = fac_ * kRad, gRad = gPlusOff_ * kRad;
    const double yr = yr_, bg = bg_, sx = sx_, fxp = fxp_, sy = sy_, fyp = fyp_;
    double* __restrict out = f;
    for (int k = 0; k < n; ++k) {
      const double b = w.b[k], q = w.q[k], invR = w.INVR[k];
      const double Ctt = w.CTT[k] * eff, Cs2 = w.CS2[k] * eff;
      const double inv = invR / (c2 + w.u2[k]);
      const double invR2 = invR * invR;
      const double invR4 = invR2 * invR2;
      // ds2db and ds2dc are the derivatives of S2 = c^2/(c^2 + b^2) with respect to b and c.
      const double ds2db = -2 * b * c2 * invR4;
      const double ds2dc = 2 * c * b * b * invR4;
      // Gv, Gu and Gc combine the angle and S2 sums with the per-column factors; Gm then carries
      // Gu and Gv on through the per-column factors mOverU and dAdm.
      const double Gv = Ctt * b * invR + Cs2 * ds2db * q;
      const double Gu = -Ctt * w.cosv[k] * c2 * inv + Cs2 * ds2db * w.sinv[k];
      const double Gc = Ctt * q * c * inv + Cs2 * ds2dc;
      const double Gm = Gu * w.mOverU[k] + Gv * w.dAdm[k];
      w.P[kD][k] = Gu * w.DOverU[k] + Gv * w.dAdD[k];
      w.P[kOx][k] = -Gm * sxf;
      w.P[kSx][k] = Gm * w.xm[k] * fxp;
      w.P[kFxp][k] = Gm * w.xm[k] * sx;
      w.P[kOff][k] = Gv * facRad;
      w.P[kFac][k] = Gv * gRad;
      // kOy and kYo receive the same row.
      w.P[kOy][k] = -Gc * syf;
      w.P[kYo][k] = -Gc * syf;
      w.P[kSy][k] = Gc * yr * fyp;
      w.P[kFyp][k] = Gc * yr * sy;
      w.P[kLambda][k] = w.CLAM[k] * eff;
      w.P[kEff][k] = w.SUM[k];
      // The value is SUM * eff + bg, so its derivative with respect to bg is 1 and with respect to
      // eff is SUM.
      w.P[kBg][k] = 1.0;
      const double value = w.SUM[k] * eff + bg;
      out[k] = w.MASK[k] > 0 ? value : EMPTY;
    }
  }
  // For the current distance index d_, fitted parameter m owns the slots slots[first[m]] to
  // slots[first[m + 1] - 1]. Example: first[m] = 4 and first[m + 1] = 6 sum slots[4] and slots[5].
  const int* first = first_[static_cast<std::size_t>(d_)].data();
  const int* slots = slots_[static_cast<std::size_t>(d_)].data();
  for (int m = 1; m <= mfit_; ++m) {
    double* __restrict out = derivatives + static_cast<std::ptrdiff_t>(m) * stride;
    // A parameter that owns no slot has a zero derivative.
    if (first[m] == first[m + 1]) {
      for (int k = 0; k < n; ++k) out[k] = 0.0;
      continue;
    }
    const double* __restrict p0 = w.P[slots[first[m]]];
    // The first slot initialises the row and the others are added, all masked, so invalid pixels
    // end at 0.
    for (int k = 0; k < n; ++k) out[k] = w.MASK[k] > 0 ? p0[k] : 0.0;
    for (int s = first[m] + 1; s < first[m + 1]; ++s) {
      const double* __restrict ps = w.P[slots[s]];
      for (int k = 0; k < n; ++k) out[k] += w.MASK[k] > 0 ? ps[k] : 0.0;
    }
  }
}

}  // namespace kestrel
