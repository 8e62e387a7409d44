/*
 * Evaluates the ring model two ways: Q4ModelValue by the plain formulas at one point, and
 * Q4FrameModel with analytic derivatives for a whole frame. Setup must come first: it fixes the
 * parameter values, the rings that can contribute and, per detector, which local
 * partial-derivative slots sum into each fitted parameter. BeginFrame then computes everything
 * that depends on the column, BeginRow what depends on the row, and Pixel combines both with the
 * rings; BeginRow reads offsets that BeginFrame sets, so the order is frame, row, pixel.
 */
#include "fit/Q4RingModel.h"

#include <cmath>

#include "support/CpuClones.h"
#include "geometry/AngleUnits.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;
// exp(-e) is exactly 0 in double arithmetic beyond this.
constexpr double kUnderflow = 746.0;

// The parameter a chain of links ends at.
int Root(const std::vector<int>& links, int i) {
  // The guard caps the walk at kParameterCount steps so a cycle of links still ends; a link of 0
  // or to itself ends the chain. For example links[17] = 10 with links[10] = 0 gives Root(17) =
  // 10.
  for (int guard = 0; guard < q4::kParameterCount && i > 0 && static_cast<std::size_t>(i) < links.size(); ++guard) {
    const int k = links[static_cast<std::size_t>(i)];
    if (k <= 0 || k == i) break;
    i = k;
  }
  return i;
}

// atan(x) for x >= 0 to within 2e-16 (relative): the rational approximation
// of S. L. Moshier's Cephes library after reduction to |x| <= 0.66.
double Atan(double x) {
  constexpr double P0 = -8.750608600031904122785e-1, P1 = -1.615753718733365076637e1,
                   P2 = -7.500855792314704667340e1, P3 = -1.228866684490136173410e2,
                   P4 = -6.485021904942025371773e1;
  constexpr double Q0 = 2.485846490142306297962e1, Q1 = 1.650270098316988542046e2,
                   Q2 = 4.328810604912902668951e2, Q3 = 4.853903996359136964868e2,
                   Q4 = 1.945506571482613964425e2;
  constexpr double kTan3Pi8 = 2.41421356237309504880, kMoreBits = 6.123233995736765886130e-17;
  double y = 0, extra = 0;
  // Above tan(3pi/8) it uses atan(x) = pi/2 + atan(-1/x), above 0.66 atan(x) = pi/4 +
  // atan((x-1)/(x+1)), so the polynomial only sees small arguments; extra adds back the part of
  // pi/2 or pi/4 a double cannot hold.
  if (x > kTan3Pi8) {
    y = kPi / 2;
    extra = kMoreBits;
    x = -1.0 / x;
  } else if (x > 0.66) {
    y = kPi / 4;
    extra = 0.5 * kMoreBits;
    x = (x - 1.0) / (x + 1.0);
  }
  const double z = x * x;
  const double p = (((P0 * z + P1) * z + P2) * z + P3) * z + P4;
  const double q = ((((z + Q0) * z + Q1) * z + Q2) * z + Q3) * z + Q4;
  return y + (x * (z * p / q) + x + extra);
}

}  // namespace

// For r = 1, q = -1 this gives pi - pi/4 = 3pi/4; at the origin it returns 0.
double AngleOf(double r, double q) {
  if (q > 0) return Atan(r / q);
  if (q < 0) return kPi - Atan(r / -q);
  return r > 0 ? kPi / 2 : 0.0;
}

double Q4ModelValue(const double* p, const double* positions, double x, double y, int d, double a, double g,
                    double tthMin, double tthMax) {
  if (d < 0 || d >= kQ4Detectors) return EMPTY;
  // Coordinates are cut toward zero to whole pixels, as Q4FrameModel sees them.
  x = static_cast<double>(static_cast<long long>(x));
  y = static_cast<double>(static_cast<long long>(y));
  const int base = 7 * d;
  const double m = (x - p[2]) * p[4] * p[12 + base];
  const double u = std::sqrt(p[1] * p[1] + m * m);
  const double t = (a + (g + p[7 + base]) * p[8 + base]) * kPi / 180.0;
  const double v = std::asin(m / p[1]) + t;
  const double vDegrees = v * 180.0 / kPi;
  if (std::isnan(vDegrees) || vDegrees < tthMin || vDegrees > tthMax) return EMPTY;
  const double c = (y - p[3] - p[11 + base]) * p[5] * p[13 + base];
  const double b = std::sin(v) * u;
  double tt = std::atan(std::sqrt(c * c + b * b) / (std::cos(v) * u));
  // A negative cosine term makes atan negative; adding pi keeps tt in 0..pi.
  if (tt < 0) tt += kPi;
  const double h = std::atan(c / b);
  double sum = 0;
  for (int j = 0; j < kQ4Peaks; ++j) {
    const double D = positions[j];
    const double I = p[44 + 3 * j];
    if (!(D > 0) || !(I > 0)) continue;
    const double T = std::fabs(2 * std::asin(p[6] / D * 0.5));
    // A line the wavelength cannot reach has no ring.
    if (std::isnan(T)) continue;
    const double sw = std::sin(h) * p[43 + 3 * j] * kPi / 180.0;
    const double cw = std::cos(h) * p[42 + 3 * j] * kPi / 180.0;
    const double w = std::sqrt(sw * sw + cw * cw);
    const double z = (tt - T) / w;
    sum += I * std::exp(-0.5 * z * z);
  }
  // Efficiency scales the ring sum and background is added, as in Pixel.
  const double value = sum * p[9 + base] + p[10 + base];
  return std::isfinite(value) ? value : EMPTY;
}

// ---------------------------------------------------------------- frames

void Q4FrameModel::Setup(const std::vector<double>& p, const std::vector<int>& links, const std::vector<int>& fitted,
                         const double* positions, double tthMin, double tthMax, int nx) {
  for (int i = 1; i <= q4::kParameterCount; ++i)
    p_[i] = static_cast<std::size_t>(i) < p.size() ? p[static_cast<std::size_t>(i)] : 0.0;
  // fitted[0] is unused, so its size less one is the number of fitted parameters.
  mfit_ = static_cast<int>(fitted.size()) - 1;
  tthMin_ = tthMin;
  tthMax_ = tthMax;
  nx_ = nx;
  columns_.assign(static_cast<std::size_t>(std::max(0, nx)), Column{});
  cols_.Resize(static_cast<std::size_t>(std::max(0, nx)));

  std::vector<char> isFitted(q4::kParameterCount + 1, 0);
  for (int m = 1; m <= mfit_; ++m) {
    const int i = fitted[static_cast<std::size_t>(m)];
    if (i >= 1 && i <= q4::kParameterCount) isFitted[static_cast<std::size_t>(i)] = 1;
  }
  rings_.clear();
  anyAzimuthWidth_ = false;
  const double lambda = p_[q4::kWavelength];
  for (int j = 0; j < kQ4Peaks; ++j) {
    const double D = positions[j];
    const double I = p_[q4::PeakParameter(j, 2)];
    if (!(D > 0)) continue;
    // A ring without positive intensity is kept when that intensity is fitted, so its derivative
    // exists; it then contributes zero, since intensity is clamped below.
    if (!(I > 0) && !isFitted[static_cast<std::size_t>(q4::PeakParameter(j, 2))]) continue;
    const double s = lambda / D * 0.5;
    const double raw = 2 * std::asin(s);
    if (std::isnan(raw)) continue;
    Ring r;
    r.j = j;
    r.T = std::fabs(raw);
    // T = |2 asin(lambda / 2D)| gives dT/dlambda = 1 / (D sqrt(1 - s^2)), with the sign of raw
    // because T takes the absolute value.
    r.dTdLambda = (raw < 0 ? -1.0 : 1.0) / (D * std::sqrt(1 - s * s));
    r.fx = p_[q4::PeakParameter(j, 0)] * kRad;
    r.fy = p_[q4::PeakParameter(j, 1)] * kRad;
    r.intensity = I > 0 ? I : 0.0;
    r.roundWidth = r.fx == r.fy;
    r.invW2 = 1.0 / (r.fx * r.fx);
    if (!r.roundWidth) anyAzimuthWidth_ = true;
    rings_.push_back(r);
  }
  partial_.assign(static_cast<std::size_t>(kPeakSlots) + 3 * rings_.size(), 0.0);
  PrepareRowWork();

  // Which local slots make up the derivative by each fitted parameter.
  first_.assign(kQ4Detectors, std::vector<int>(static_cast<std::size_t>(mfit_) + 2, 0));
  slots_.assign(kQ4Detectors, {});
  bgOnly_.assign(kQ4Detectors, std::vector<double>(static_cast<std::size_t>(mfit_) + 1, 0.0));
  for (int d = 0; d < kQ4Detectors; ++d) {
    std::vector<int> slotParameter(partial_.size(), 0);
    slotParameter[kD] = q4::kYsd;
    slotParameter[kOx] = q4::kOffsetX;
    slotParameter[kOy] = q4::kOffsetY;
    slotParameter[kSx] = q4::kPixelX;
    slotParameter[kSy] = q4::kPixelY;
    slotParameter[kLambda] = q4::kWavelength;
    slotParameter[kOff] = q4::DetectorParameter(d, 0);
    slotParameter[kFac] = q4::DetectorParameter(d, 1);
    slotParameter[kEff] = q4::DetectorParameter(d, 2);
    slotParameter[kBg] = q4::DetectorParameter(d, 3);
    slotParameter[kYo] = q4::DetectorParameter(d, 4);
    slotParameter[kFxp] = q4::DetectorParameter(d, 5);
    slotParameter[kFyp] = q4::DetectorParameter(d, 6);
    for (std::size_t r = 0; r < rings_.size(); ++r)
      for (int k = 0; k < 3; ++k) slotParameter[kPeakSlots + 3 * r + static_cast<std::size_t>(k)] = q4::PeakParameter(rings_[r].j, k);
    std::vector<int>& first = first_[static_cast<std::size_t>(d)];
    std::vector<int>& list = slots_[static_cast<std::size_t>(d)];
    // A local slot counts toward fitted parameter i when it is i or its link chain ends at i, so a
    // linked parameter's derivative adds to the one it copies.
    for (int m = 1; m <= mfit_; ++m) {
      const int i = fitted[static_cast<std::size_t>(m)];
      first[static_cast<std::size_t>(m)] = static_cast<int>(list.size());
      for (std::size_t s = 0; s < slotParameter.size(); ++s)
        if (slotParameter[s] == i || Root(links, slotParameter[s]) == i) list.push_back(static_cast<int>(s));
    }
    first[static_cast<std::size_t>(mfit_) + 1] = static_cast<int>(list.size());
    // The background slot's partial is 1, so with no ring a fitted parameter's derivative is the
    // number of background slots it owns; with links[17] = 10 and 10 fitted, detector 1 gives
    // parameter 10 a 1.0.
    std::vector<double>& ones = bgOnly_[static_cast<std::size_t>(d)];
    for (int m = 1; m <= mfit_; ++m)
      for (int k = first[static_cast<std::size_t>(m)]; k < first[static_cast<std::size_t>(m) + 1]; ++k)
        if (list[static_cast<std::size_t>(k)] == kBg) ones[static_cast<std::size_t>(m)] += 1.0;
  }
}

void Q4FrameModel::BeginFrame(int d, double a, double g) {
  d_ = d;
  // An invalid frame makes every Pixel call return EMPTY.
  frameValid_ = d >= 0 && d < kQ4Detectors && a != EMPTY && g != EMPTY && std::isfinite(a) && std::isfinite(g);
  if (!frameValid_) return;
  D_ = p_[q4::kYsd];
  ox_ = p_[q4::kOffsetX];
  oy_ = p_[q4::kOffsetY];
  sx_ = p_[q4::kPixelX];
  sy_ = p_[q4::kPixelY];
  off_ = p_[q4::DetectorParameter(d, 0)];
  fac_ = p_[q4::DetectorParameter(d, 1)];
  eff_ = p_[q4::DetectorParameter(d, 2)];
  bg_ = p_[q4::DetectorParameter(d, 3)];
  yo_ = p_[q4::DetectorParameter(d, 4)];
  fxp_ = p_[q4::DetectorParameter(d, 5)];
  fyp_ = p_[q4::DetectorParameter(d, 6)];
  gPlusOff_ = g + off_;
  t_ = (a + gPlusOff_ * fac_) * kRad;
  for (int x = 0; x < nx_; ++x) {
    Column& col = columns_[static_cast<std::size_t>(x)];
    col.xm = x - ox_;
    col.m = col.xm * sx_ * fxp_;
    col.u = std::sqrt(D_ * D_ + col.m * col.m);
    const double r = col.m / D_;
    const double A = std::asin(r);
    const double v = A + t_;
    const double vDegrees = v * 180.0 / 3.14159265358979323846;
    col.valid = !std::isnan(vDegrees) && !(vDegrees < tthMin_) && !(vDegrees > tthMax_) && col.u > 0;
    if (!col.valid) continue;
    col.sinv = std::sin(v);
    col.cosv = std::cos(v);
    col.b = col.sinv * col.u;
    col.q = col.cosv * col.u;
    const double root = std::sqrt(1 - r * r);
    // At the very edge of the asin the derivatives have no finite value.
    if (!(root > 0)) {
      col.valid = false;
      continue;
    }
    // Derivatives of A = asin(m / D) by m and by D, used by Pixel's chain rule.
    col.dAdm = 1.0 / (D_ * root);
    col.dAdD = -col.m / (D_ * D_ * root);
    col.mOverU = col.m / col.u;
    col.DOverU = D_ / col.u;
  }
  for (int x = 0; x < nx_; ++x) {
    const Column& col = columns_[static_cast<std::size_t>(x)];
    const std::size_t k = static_cast<std::size_t>(x);
    cols_.valid[k] = col.valid ? 1.0 : 0.0;
    // Invalid columns get harmless numbers: their pixels are masked out.
    cols_.b[k] = col.valid ? col.b : 1.0;
    cols_.q[k] = col.valid ? col.q : 1.0;
    cols_.sinv[k] = col.valid ? col.sinv : 0.0;
    cols_.cosv[k] = col.valid ? col.cosv : 1.0;
    cols_.u2[k] = col.valid ? col.u * col.u : 1.0;
    cols_.mOverU[k] = col.valid ? col.mOverU : 0.0;
    cols_.DOverU[k] = col.valid ? col.DOverU : 0.0;
    cols_.dAdm[k] = col.valid ? col.dAdm : 0.0;
    cols_.dAdD[k] = col.valid ? col.dAdD : 0.0;
    cols_.xm[k] = col.xm;
  }
}

void Q4FrameModel::ColumnArrays::Resize(std::size_t n) {
  for (std::vector<double>* v : {&valid, &b, &q, &sinv, &cosv, &u2, &mOverU, &DOverU, &dAdm, &dAdD, &xm})
    v->assign(n, 0.0);
}

void Q4FrameModel::BeginRow(int y) {
  // The row's distance from the Y offsets; c and c^2 are shared by every pixel of the row.
  yr_ = y - oy_ - yo_;
  c_ = yr_ * sy_ * fyp_;
  c2_ = c_ * c_;
}

KESTREL_CPU_CLONES double Q4FrameModel::Pixel(
    int x, double* derivatives, int stride) {
  if (!frameValid_ || x < 0 || x >= nx_) return EMPTY;
  const Column& col = columns_[static_cast<std::size_t>(x)];
  if (!col.valid) return EMPTY;
  const double b = col.b, q = col.q;
  const double b2 = b * b;
  const double R2 = c2_ + b2;
  if (!(R2 > 0)) return EMPTY;
  const double R = std::sqrt(R2);
  const double tt = AngleOf(R, q);
  const double invR = 1.0 / R;
  const double invR2 = invR * invR;
  // Since h = atan(c / b), s2 is sin^2 h and c2h is cos^2 h, with no trigonometric call.
  const double s2 = c2_ * invR2, c2h = b2 * invR2;

  double S = 0, Ctt = 0, Cs2 = 0, Clam = 0;
  double* peak = partial_.data() + kPeakSlots;
  const std::size_t n = rings_.size();
  for (std::size_t r = 0; r < n; ++r) {
    const Ring& ring = rings_[r];
    const double invW2 = ring.roundWidth ? ring.invW2 : 1.0 / (s2 * ring.fy * ring.fy + c2h * ring.fx * ring.fx);
    const double z = tt - ring.T;
    const double zw = z * invW2;
    const double e = 0.5 * z * zw;
    double* slots = peak + 3 * r;
    // Beyond kUnderflow exp(-e) is exactly zero, so the ring adds nothing and its slots are
    // cleared; NaN also fails the test and makes the pixel EMPTY.
    if (!(e <= kUnderflow)) {
      if (std::isnan(e)) return EMPTY;
      slots[0] = slots[1] = slots[2] = 0.0;
      continue;
    }
    const double G = std::exp(-e);
    const double IG = ring.intensity * G;
    S += IG;
    // Ctt is dS/dtt; Clam follows T through dT/dlambda, and the Gaussian's derivative by T is +G
    // zw.
    Ctt -= IG * zw;
    Clam += IG * zw * ring.dTdLambda;
    const double IGzw2 = IG * zw * zw;
    // With w^2 = fx^2 + s2 (fy^2 - fx^2), dG/dw^2 = G zw^2 / 2, which gives the derivative by s2
    // here and by the widths in degrees below (hence kRad).
    if (!ring.roundWidth) Cs2 += IGzw2 * 0.5 * (ring.fy * ring.fy - ring.fx * ring.fx);
    slots[0] = IGzw2 * c2h * ring.fx * kRad;
    slots[1] = IGzw2 * s2 * ring.fy * kRad;
    slots[2] = G;
  }
  const double value = S * eff_ + bg_;
  if (!std::isfinite(value)) return EMPTY;
  if (!derivatives || mfit_ == 0) return value;
  if (S == 0 && Clam == 0) {
    // No ring reaches the pixel: only the background acts.
    const double* ones = bgOnly_[static_cast<std::size_t>(d_)].data();
    for (int m = 1; m <= mfit_; ++m) derivatives[static_cast<std::ptrdiff_t>(m) * stride] = ones[m];
    return value;
  }

  Ctt *= eff_;
  Cs2 *= eff_;
  double* pd = partial_.data();
  // tt = atan2(R, q) and R^2 + q^2 = c^2 + u^2; the chain rule then reduces to dtt/dv = b / R,
  // dtt/du = -cos(v) c^2 / (R (c^2 + u^2)) and dtt/dc = q c / (R (c^2 + u^2)).
  const double inv = invR / (c2_ + col.u * col.u);
  double Gv = Ctt * b * invR;
  double Gu = -Ctt * col.cosv * c2_ * inv;
  double Gc = Ctt * q * c_ * inv;
  // With azimuth-dependent widths, s2 also moves with b and c; b changes with v by q and with u by
  // sin v.
  if (anyAzimuthWidth_) {
    const double invR4 = invR2 * invR2;
    const double ds2db = -2 * b * c2_ * invR4;
    const double ds2dc = 2 * c_ * b2 * invR4;
    Gv += Cs2 * ds2db * q;
    Gu += Cs2 * ds2db * col.sinv;
    Gc += Cs2 * ds2dc;
  }
  // m enters through u (du/dm = m/u) and through A; D likewise enters both.
  const double Gm = Gu * col.mOverU + Gv * col.dAdm;
  pd[kD] = Gu * col.DOverU + Gv * col.dAdD;
  pd[kOx] = -Gm * sx_ * fxp_;
  pd[kSx] = Gm * col.xm * fxp_;
  pd[kFxp] = Gm * col.xm * sx_;
  // t = (a + (g + off) fac) kRad and v = A + t, hence these two factors.
  pd[kOff] = Gv * fac_ * kRad;
  pd[kFac] = Gv * gPlusOff_ * kRad;
  pd[kOy] = -Gc * sy_ * fyp_;
  // Y offset and detector Y offset enter c the same way, so their partials are equal.
  pd[kYo] = pd[kOy];
  pd[kSy] = Gc * yr_ * fyp_;
  pd[kFyp] = Gc * yr_ * sy_;
  pd[kLambda] = Clam * eff_;
  pd[kEff] = S;
  pd[kBg] = 1.0;
  // Geometry already carries eff_ through Ctt; the ring slots are scaled here.
  for (std::size_t r = 0; r < 3 * n; ++r) peak[r] *= eff_;
  const int* first = first_[static_cast<std::size_t>(d_)].data();
  const int* slots = slots_[static_cast<std::size_t>(d_)].data();
  for (int m = 1; m <= mfit_; ++m) {
    double sum = 0;
    for (int k = first[m]; k < first[m + 1]; ++k) sum += pd[slots[k]];
    derivatives[static_cast<std::ptrdiff_t>(m) * stride] = sum;
  }
  return value;
}

}  // namespace kestrel
