#include "fit/Q4RingModel.h"

#include <cmath>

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
  for (int guard = 0; guard < q4::kParameterCount && i > 0 && static_cast<std::size_t>(i) < links.size(); ++guard) {
    const int k = links[static_cast<std::size_t>(i)];
    if (k <= 0 || k == i) break;
    i = k;
  }
  return i;
}

}  // namespace

double Q4ModelValue(const double* p, const double* positions, double x, double y, int d, double a, double g,
                    double tthMin, double tthMax) {
  if (d < 0 || d >= kQ4Detectors) return EMPTY;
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
  const double value = sum * p[9 + base] + p[10 + base];
  return std::isfinite(value) ? value : EMPTY;
}

// ---------------------------------------------------------------- frames

void Q4FrameModel::Setup(const std::vector<double>& p, const std::vector<int>& links, const std::vector<int>& fitted,
                         const double* positions, double tthMin, double tthMax, int nx) {
  for (int i = 1; i <= q4::kParameterCount; ++i)
    p_[i] = static_cast<std::size_t>(i) < p.size() ? p[static_cast<std::size_t>(i)] : 0.0;
  mfit_ = static_cast<int>(fitted.size()) - 1;
  tthMin_ = tthMin;
  tthMax_ = tthMax;
  nx_ = nx;
  columns_.assign(static_cast<std::size_t>(std::max(0, nx)), Column{});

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
    if (!(I > 0) && !isFitted[static_cast<std::size_t>(q4::PeakParameter(j, 2))]) continue;
    const double s = lambda / D * 0.5;
    const double raw = 2 * std::asin(s);
    if (std::isnan(raw)) continue;
    Ring r;
    r.j = j;
    r.T = std::fabs(raw);
    r.dTdLambda = (raw < 0 ? -1.0 : 1.0) / (D * std::sqrt(1 - s * s));
    r.fx = p_[q4::PeakParameter(j, 0)] * kRad;
    r.fy = p_[q4::PeakParameter(j, 1)] * kRad;
    r.intensity = I > 0 ? I : 0.0;
    r.roundWidth = r.fx == r.fy;
    if (!r.roundWidth) anyAzimuthWidth_ = true;
    rings_.push_back(r);
  }
  partial_.assign(static_cast<std::size_t>(kPeakSlots) + 3 * rings_.size(), 0.0);

  // Which local slots make up the derivative by each fitted parameter.
  contributions_.assign(kQ4Detectors, std::vector<std::vector<int>>(static_cast<std::size_t>(mfit_) + 1));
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
    for (int m = 1; m <= mfit_; ++m) {
      const int i = fitted[static_cast<std::size_t>(m)];
      auto& list = contributions_[static_cast<std::size_t>(d)][static_cast<std::size_t>(m)];
      for (std::size_t s = 0; s < slotParameter.size(); ++s)
        if (slotParameter[s] == i || Root(links, slotParameter[s]) == i) list.push_back(static_cast<int>(s));
    }
  }
}

void Q4FrameModel::BeginFrame(int d, double a, double g) {
  d_ = d;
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
    col.dAdm = 1.0 / (D_ * root);
    col.dAdD = -col.m / (D_ * D_ * root);
  }
}

void Q4FrameModel::BeginRow(int y) {
  yr_ = y - oy_ - yo_;
  c_ = yr_ * sy_ * fyp_;
  c2_ = c_ * c_;
}

double Q4FrameModel::Pixel(int x, double* derivatives) {
  if (!frameValid_ || x < 0 || x >= nx_) return EMPTY;
  const Column& col = columns_[static_cast<std::size_t>(x)];
  if (!col.valid) return EMPTY;
  const double b = col.b, q = col.q;
  const double b2 = b * b;
  const double R2 = c2_ + b2;
  if (!(R2 > 0)) return EMPTY;
  const double R = std::sqrt(R2);
  const double tt = std::atan2(R, q);
  const double s2 = c2_ / R2, c2h = b2 / R2;

  double S = 0, Ctt = 0, Cs2 = 0, Clam = 0;
  double* peak = partial_.data() + kPeakSlots;
  const std::size_t n = rings_.size();
  for (std::size_t r = 0; r < n; ++r) {
    const Ring& ring = rings_[r];
    const double w2 = ring.roundWidth ? ring.fx * ring.fx : s2 * ring.fy * ring.fy + c2h * ring.fx * ring.fx;
    const double z = tt - ring.T;
    const double zw = z / w2;
    const double e = 0.5 * z * zw;
    double* slots = peak + 3 * r;
    if (!(e <= kUnderflow)) {
      if (std::isnan(e)) return EMPTY;
      slots[0] = slots[1] = slots[2] = 0.0;
      continue;
    }
    const double G = std::exp(-e);
    const double IG = ring.intensity * G;
    S += IG;
    Ctt -= IG * zw;
    Clam += IG * zw * ring.dTdLambda;
    const double zw2 = zw * zw;
    if (!ring.roundWidth) Cs2 += IG * 0.5 * zw2 * (ring.fy * ring.fy - ring.fx * ring.fx);
    slots[0] = IG * zw2 * c2h * ring.fx * kRad;
    slots[1] = IG * zw2 * s2 * ring.fy * kRad;
    slots[2] = G;
  }
  const double value = S * eff_ + bg_;
  if (!std::isfinite(value)) return EMPTY;
  if (!derivatives || mfit_ == 0) return value;

  Ctt *= eff_;
  Cs2 *= eff_;
  double* pd = partial_.data();
  const double denom = c2_ + col.u * col.u;
  const double dttdv = b / R;
  const double dttdu = -col.cosv * c2_ / (R * denom);
  const double dttdc = q * c_ / (R * denom);
  double Gv = Ctt * dttdv, Gu = Ctt * dttdu, Gc = Ctt * dttdc;
  if (anyAzimuthWidth_) {
    const double R4 = R2 * R2;
    const double ds2db = -2 * b * c2_ / R4;
    const double ds2dc = 2 * c_ * b2 / R4;
    Gv += Cs2 * ds2db * q;
    Gu += Cs2 * ds2db * col.sinv;
    Gc += Cs2 * ds2dc;
  }
  const double Gm = Gu * col.m / col.u + Gv * col.dAdm;
  pd[kD] = Gu * D_ / col.u + Gv * col.dAdD;
  pd[kOx] = -Gm * sx_ * fxp_;
  pd[kSx] = Gm * col.xm * fxp_;
  pd[kFxp] = Gm * col.xm * sx_;
  pd[kOff] = Gv * fac_ * kRad;
  pd[kFac] = Gv * gPlusOff_ * kRad;
  pd[kOy] = -Gc * sy_ * fyp_;
  pd[kYo] = pd[kOy];
  pd[kSy] = Gc * yr_ * fyp_;
  pd[kFyp] = Gc * yr_ * sy_;
  pd[kLambda] = Clam * eff_;
  pd[kEff] = S;
  pd[kBg] = 1.0;
  for (std::size_t r = 0; r < 3 * n; ++r) peak[r] *= eff_;
  const auto& contrib = contributions_[static_cast<std::size_t>(d_)];
  for (int m = 1; m <= mfit_; ++m) {
    double sum = 0;
    for (int s : contrib[static_cast<std::size_t>(m)]) sum += pd[s];
    derivatives[m] = sum;
  }
  return value;
}

}  // namespace kestrel
