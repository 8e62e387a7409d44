#include "fit/efficiency/CT_Efficiency.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <thread>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "fit/FitData.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "numeric/DoubleMap.h"
#include "numeric/ParallelParts.h"

namespace kestrel {
namespace {

constexpr double kDegree = 57.29577951308232;
constexpr char kNoPositionMessage[] = "Detektorposition ist nicht bestimmbar!";

// value / reference of a cell; EMPTY when either is EMPTY or the reference 0.
inline double Ratio(double v, double r) {
  if (v == EMPTY || r == EMPTY || r == 0.0) return EMPTY;
  return v / r;
}

// A number of the protocol in the given form, "EMPTY" for the marker.
std::string Num(const char* format, double v) {
  if (v == EMPTY || !std::isfinite(v)) return "EMPTY";
  return FormatText(format, v);
}

// sqrt(sum / (n - 1)); EMPTY below two values.
double SampleSigma(double sum, double n) { return n > 1 ? std::sqrt(sum / (n - 1)) : EMPTY; }

// Integer window limit; the detector edge for EMPTY.
int Limit(double v, int edge) {
  if (v == EMPTY || !std::isfinite(v)) return edge;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

std::vector<double> FrameValues(NXattribute* node, int frames) {
  std::vector<double> values;
  if (!node) return values;
  values.reserve(static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) values.push_back(ValueAsDouble(node, f, true, request::kNoChange));
  return values;
}

}  // namespace

CT_Efficiency::CT_Efficiency(FitData* data) : data_(data) {
  SetName("Efficiency");
  if (!data_ || data_->DataSetCount() < 1) return;
  const FitDataSet& set = data_->sets[0];
  o_ = set.observed;
  c_ = set.calculated;
  d_ = set.difference;
  ref_ = set.spare1;
  e_ = set.spare2;
  tree_ = set.tree;
  referenceMonitor_ = data_->referenceMonitor;
  if (const ExperimentParameterLayer* layer = set.detectors) {
    for (int k = 0; k < layer->DetectorCount(); ++k) {
      const ExperimentParameterDetector* det = layer->Detector(k);
      EfficiencyDetector d;
      d.name = det->DetectorName();
      d.groupPath = det->GroupPath();
      d.referenceX = det->ReferenceX();
      d.pixelSizeX = det->PixelSizeX();
      d.distance = det->Distance();
      d.left = det->WindowX1();
      d.right = det->WindowX2();
      d.lower = det->WindowY1();
      d.upper = det->WindowY2();
      detectors_.push_back(std::move(d));
    }
  }
}

void CT_Efficiency::SetDetectors(std::vector<EfficiencyDetector> detectors) {
  detectors_ = std::move(detectors);
  detectorsGiven_ = true;
}

bool CT_Efficiency::Stopping() {
  return aborted_.load() || (data_ && data_->abort.load()) || StopRequested();
}

void CT_Efficiency::ProtocolText(const std::string& text) {
  if (aborted_.load() || !data_) return;
  std::shared_ptr<FitProtocolSink> sink;
  {
    std::lock_guard lock(data_->mutex);
    sink = data_->protocol;
  }
  if (sink) sink->ProtocolText(text);
}

void CT_Efficiency::Protocol(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::string> text = FormatTextV(format, args);
  va_end(args);
  if (text) ProtocolText(*text);
}

template <class Fn>
void CT_Efficiency::ForRange(std::int64_t count, Fn&& fn) {
  const int n = static_cast<int>(std::min<std::int64_t>(threads_, std::max<std::int64_t>(count, 1)));
  if (n <= 1) {
    fn(std::int64_t{0}, count, 0);
    return;
  }
  RunParts(n, [&](int w) { fn(count * w / n, count * (w + 1) / n, w); });
}

int CT_Efficiency::AngleBin(double theta) {
  if (theta == EMPTY || !(theta > -10.0 && theta <= 180.0)) return -1;
  return std::min(kBins - 1, static_cast<int>((theta + 10.0) * 10.0));
}

double CT_Efficiency::ColumnAngle(const EfficiencyDetector& det, int frame, double x) {
  if (!det.hasAngles || det.angle.empty() || frame < 0) return EMPTY;
  const std::size_t f = static_cast<std::size_t>(frame);
  const double angle = det.angle[std::min(f, det.angle.size() - 1)];
  // A detector without a house node carries its whole angle itself.
  const double house = det.house.empty() ? 0.0 : det.house[std::min(f, det.house.size() - 1)];
  if (angle == EMPTY || house == EMPTY || !std::isfinite(angle) || !std::isfinite(house)) return EMPTY;
  if (det.referenceX == EMPTY || det.pixelSizeX == EMPTY || det.distance == EMPTY) return EMPTY;
  // atan2 gives +-90 degrees for a distance of 0, and 0 when the offset is 0 too.
  const double a = std::atan2((x - det.referenceX) * det.pixelSizeX, det.distance) * kDegree;
  double theta = house + angle + a;
  if (theta < 0) theta += 180.0;
  return std::isfinite(theta) ? theta : EMPTY;
}

bool CT_Efficiency::ReadAngles() {
  if (detectorsGiven_) return true;
  for (EfficiencyDetector& det : detectors_) {
    NXattribute* angle = nullptr;
    NXattribute* house = nullptr;
    if (!tree_ || det.groupPath.empty()) continue;
    bool found = tree_->FindDetectorAngle(det.groupPath, "", &angle, &house, true) && angle;
    if (!found && tree_->FindDetectorAngle(det.groupPath, "", &angle, &house, false) && angle) {
      // Without position/value the detector's polar_angle is its angle.
      found = true;
      house = nullptr;
      Protocol("Detektor %s: kein position/value; der Detektorwinkel wird aus polar_angle gelesen.\r\n",
               det.name.c_str());
    }
    if (found) {
      det.angle = FrameValues(angle, nf_);
      det.house = FrameValues(house, nf_);
      det.hasAngles = !det.angle.empty();
    }
  }
  return true;
}

void CT_Efficiency::BuildBins() {
  bins_.assign(static_cast<std::size_t>(nd_) * static_cast<std::size_t>(nf_) * static_cast<std::size_t>(nx_), kNoPosition);
  for (int d = 0; d < nd_; ++d) {
    if (d >= static_cast<int>(detectors_.size())) {
      Protocol("Det %d: keine Detektordaten (Geometrie, Winkel): seine Pixel bleiben ohne Winkel.\r\n", d);
      continue;
    }
    const EfficiencyDetector& det = detectors_[static_cast<std::size_t>(d)];
    if (!det.hasAngles) {
      Protocol("%s Det %d (%s): kein Detektorwinkel gefunden; der Detektor wird nur in Phase 1 berücksichtigt.\r\n",
               kNoPositionMessage, d, det.name.c_str());
      ShowMessage(kNoPositionMessage);
      continue;
    }
    int missing = 0;
    for (int f = 0; f < nf_; ++f) {
      int* row = &bins_[(static_cast<std::size_t>(d) * static_cast<std::size_t>(nf_) + static_cast<std::size_t>(f)) *
                        static_cast<std::size_t>(nx_)];
      bool undefined = false;
      for (int x = 0; x < nx_; ++x) {
        const double theta = ColumnAngle(det, f, x);
        if (theta == EMPTY) {
          undefined = true;
          continue;
        }
        const int bin = AngleBin(theta);
        row[x] = bin < 0 ? kOutside : bin;
      }
      if (undefined) ++missing;
    }
    if (missing > 0) {
      Protocol("%s Det %d (%s): in %d Bildern ohne Winkel; diese Bilder bleiben unberücksichtigt.\r\n",
               kNoPositionMessage, d, det.name.c_str(), missing);
      ShowMessage(kNoPositionMessage);
    }
  }
}

bool CT_Efficiency::Calculate() {
  if (aborted_.load()) return false;
  if (!o_ || !c_ || !d_ || !ref_ || !e_ || o_->Dims() < 2 || e_->Dims() != 3 || ref_->Dims() != 2) {
    ProtocolText("Efficiency: die Matrizen fehlen oder haben nicht die nötige Form.\r\n");
    return false;
  }
  nx_ = o_->AxisSize(1);
  ny_ = o_->AxisSize(2);
  nf_ = o_->Dims() >= 3 ? o_->AxisSize(3) : 1;
  nd_ = o_->Dims() >= 4 ? o_->AxisSize(4) : 1;
  if (c_->CellCount() != o_->CellCount() || d_->CellCount() != o_->CellCount()) {
    ProtocolText("Efficiency: korrigierte Daten und Differenzdaten haben nicht die Form der Messdaten.\r\n");
    return false;
  }
  ex_ = std::min(nx_, e_->AxisSize(1));
  ey_ = std::min(ny_, e_->AxisSize(2));
  ed_ = std::min(nd_, e_->AxisSize(3));
  rx_ = ref_->AxisSize(1);
  ry_ = ref_->AxisSize(2);

  // 0: header
  {
    bool hasSink = false;
    {
      std::lock_guard lock(data_->mutex);
      hasSink = static_cast<bool>(data_->protocol);
    }
    if (hasSink) {
      const std::string notes = tree_ ? tree_->ReadText(tree_->GetEntryPath() + "/notes", "") : std::string();
      Protocol("\r\nVESTAL COM: %s\r\n\r\n", notes.c_str());
    }
  }
  if (nx_ != kPixels || ny_ != kPixels)
    Protocol("Die Detektoren haben %d x %d Pixel; die Effizienz wird für %d x %d Pixel bestimmt.\r\n", nx_, ny_, ex_, ey_);
  if (nd_ > e_->AxisSize(3)) {
    Protocol("Die Messung hat %d Flächendetektoren; die Effizienzmatrix fasst %d, die übrigen bleiben ohne "
             "Effizienz.\r\n",
             nd_, e_->AxisSize(3));
  }
  if (rx_ < kBins) Protocol("Die Referenzmatrix hat nur %d Winkelbereiche (statt %d).\r\n", rx_, kBins);
  // Detectors the measurement does not have keep no efficiency.
  e_->SetAllEmpty();
  factors_.assign(static_cast<std::size_t>(nd_), 1.0);

  ReadAngles();
  BuildBins();
  if (Stopping()) return false;
  if (!Window() || Stopping()) return false;
  if (!Phase1() || Stopping()) return false;
  if (!Phase2() || Stopping()) return false;
  if (!Phase3() || Stopping()) return false;
  if (!Phase4() || Stopping()) return false;
  ProtocolText("\r\n\r\n====== Efficiency Berechnung beendet. ======\r\n");
  return true;
}

// ---------------------------------------------------------------- window

bool CT_Efficiency::Window() {
  const std::int64_t units = static_cast<std::int64_t>(nd_) * nf_;
  std::vector<long long> before(static_cast<std::size_t>(threads_), 0), after(static_cast<std::size_t>(threads_), 0);
  double* ov = o_->ValueArray();
  double* orf = o_->ReferenceArray();
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  ForRange(units, [&](std::int64_t first, std::int64_t last, int w) {
    long long b = 0, a = 0;
    for (std::int64_t u = first; u < last; ++u) {
      if (Stopping()) break;
      const int d = static_cast<int>(u / nf_);
      int left = 0, right = nx_, lower = 0, upper = ny_;
      if (d < static_cast<int>(detectors_.size())) {
        const EfficiencyDetector& det = detectors_[static_cast<std::size_t>(d)];
        left = Limit(det.left, 0);
        right = Limit(det.right, nx_);
        lower = Limit(det.lower, 0);
        upper = Limit(det.upper, ny_);
      }
      double* v = ov + u * frame;
      double* r = orf + u * frame;
      for (int y = 0; y < ny_; ++y) {
        const bool rowOut = y < lower || y >= upper;
        for (int x = 0; x < nx_; ++x) {
          const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
          if (v[i] == EMPTY || r[i] == EMPTY) continue;
          const long long counts = static_cast<long long>(std::trunc(v[i]));
          b += counts;
          if (rowOut || x < left || x >= right) {
            v[i] = EMPTY;
            r[i] = 1.0;
          } else {
            a += counts;
          }
        }
      }
    }
    before[static_cast<std::size_t>(w)] = b;
    after[static_cast<std::size_t>(w)] = a;
  });
  long long b = 0, a = 0;
  for (std::size_t w = 0; w < before.size(); ++w) {
    b += before[w];
    a += after[w];
  }
  Protocol("Gesamtcounts ohne Fenster: %lld\r\nGesamtcounts mit neuem Fenster: %lld\r\n", b, a);
  return true;
}

// ---------------------------------------------------------------- phase 1

bool CT_Efficiency::Phase1() {
  ProtocolText("Phase 1: Detektoren aufeinander abgleichen.\r\n");
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  const double* ov = o_->ValueArray();
  const double* orf = o_->ReferenceArray();
  std::vector<double> s(static_cast<std::size_t>(nd_), 0.0), r(static_cast<std::size_t>(nd_), 0.0);
  ForRange(nd_, [&](std::int64_t first, std::int64_t last, int) {
    for (std::int64_t d = first; d < last; ++d) {
      double sd = 0, rd = 0;
      const std::int64_t begin = d * nf_ * frame, end = (d + 1) * nf_ * frame;
      for (std::int64_t i = begin; i < end; ++i) {
        if (ov[i] == EMPTY || orf[i] == EMPTY) continue;
        sd += ov[i];
        rd += orf[i];
      }
      s[static_cast<std::size_t>(d)] = sd;
      r[static_cast<std::size_t>(d)] = rd;
    }
  });
  const double level0 = r[0] != 0.0 ? s[0] / r[0] : EMPTY;
  for (int d = 0; d < nd_; ++d) {
    const std::size_t k = static_cast<std::size_t>(d);
    const double level = r[k] != 0.0 ? s[k] / r[k] : EMPTY;
    factors_[k] = (level0 == EMPTY || level == EMPTY || level == 0.0) ? EMPTY : level0 / level;
    if (factors_[k] == EMPTY)
      Protocol("Det %d:  keine Counts im Fenster (oder keine im Fenster von Det 0): kein Faktor bestimmbar.\r\n", d);
    Protocol("Det %d:  Factor %s\r\n", d, Num("%lf", factors_[k]).c_str());
  }
  ProtocolText("Erstelle Matrizen neu\r\n");
  {
    double* rv = ref_->ValueArray();
    double* rr = ref_->ReferenceArray();
    for (std::int64_t i = 0; i < ref_->CellCount(); ++i) {
      rv[i] = level0 == EMPTY ? EMPTY : s[0];
      rr[i] = level0 == EMPTY ? EMPTY : r[0];
    }
  }
  double* ev = e_->ValueArray();
  double* er = e_->ReferenceArray();
  const int enx = e_->AxisSize(1), eny = e_->AxisSize(2);
  for (int d = 0; d < ed_; ++d)
    for (int y = 0; y < ey_; ++y)
      for (int x = 0; x < ex_; ++x) {
        const std::int64_t i = x + static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
        const double f = factors_[static_cast<std::size_t>(d)];
        ev[i] = f;
        er[i] = f == EMPTY ? EMPTY : 1.0;
      }
  double* cv = c_->ValueArray();
  double* cr = c_->ReferenceArray();
  double* dv = d_->ValueArray();
  double* dr = d_->ReferenceArray();
  ForRange(static_cast<std::int64_t>(nd_) * nf_, [&](std::int64_t first, std::int64_t last, int) {
    for (std::int64_t u = first; u < last; ++u) {
      const double f = factors_[static_cast<std::size_t>(u / nf_)];
      for (std::int64_t i = u * frame; i < (u + 1) * frame; ++i) {
        const double v = Ratio(ov[i], orf[i]);
        if (v != EMPTY && f != EMPTY) {
          cv[i] = v * f;
          cr[i] = 1.0;
          dv[i] = level0 == EMPTY ? EMPTY : v * f - level0;
          dr[i] = 1.0;
        } else {
          cv[i] = cr[i] = dv[i] = dr[i] = EMPTY;
        }
      }
    }
  });
  Statistics();
  return true;
}

// ---------------------------------------------------------------- phase 2

void CT_Efficiency::ReferenceCurve() {
  curve_.assign(static_cast<std::size_t>(kBins), EMPTY);
  for (int b = 0; b < kBins; ++b) {
    double sum = 0;
    int n = 0;
    for (int d = 0; d < nd_; ++d) {
      const std::size_t k = static_cast<std::size_t>(d) * kBins + static_cast<std::size_t>(b);
      const double f = factors_[static_cast<std::size_t>(d)];
      if (!(sumRef_[k] > 0) || f == EMPTY) continue;
      sum += sumData_[k] / sumRef_[k] * f;
      ++n;
    }
    if (n > 0) curve_[static_cast<std::size_t>(b)] = sum / n;
  }
  double* rv = ref_->ValueArray();
  double* rr = ref_->ReferenceArray();
  for (int y = 0; y < ry_; ++y)
    for (int b = 0; b < std::min(rx_, kBins); ++b) {
      const std::int64_t i = b + static_cast<std::int64_t>(rx_) * y;
      rv[i] = curve_[static_cast<std::size_t>(b)];
      rr[i] = 1.0;
    }
}

void CT_Efficiency::CurveDeviations(const char* format) {
  for (int d = 0; d < nd_; ++d) {
    const double f = factors_[static_cast<std::size_t>(d)];
    double sum = 0;
    int n = 0;
    for (int b = 0; b < kBins; ++b) {
      const std::size_t k = static_cast<std::size_t>(d) * kBins + static_cast<std::size_t>(b);
      const double ref = curve_[static_cast<std::size_t>(b)];
      if (sumRef_[k] == 0.0 || ref == EMPTY || f == EMPTY) continue;
      const double diff = ref - sumData_[k] * f / sumRef_[k];
      sum += diff * diff;
      ++n;
    }
    Protocol(format, d, Num("%lf", f).c_str(), Num("%lg", SampleSigma(sum, n)).c_str());
  }
}

bool CT_Efficiency::Phase2() {
  ProtocolText("\r\n\r\nPhase 2: Grundverteilung durch Integration in y-Richtung\r\n");
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  const double* ov = o_->ValueArray();
  const double* orf = o_->ReferenceArray();
  const std::size_t cells = static_cast<std::size_t>(nd_) * kBins;
  std::vector<std::vector<double>> partS(static_cast<std::size_t>(threads_)), partR(static_cast<std::size_t>(threads_));
  ForRange(static_cast<std::int64_t>(nd_) * nf_, [&](std::int64_t first, std::int64_t last, int w) {
    std::vector<double>& ps = partS[static_cast<std::size_t>(w)];
    std::vector<double>& pr = partR[static_cast<std::size_t>(w)];
    ps.assign(cells, 0.0);
    pr.assign(cells, 0.0);
    std::vector<double> colS(static_cast<std::size_t>(nx_)), colR(static_cast<std::size_t>(nx_));
    for (std::int64_t u = first; u < last; ++u) {
      if (Stopping()) break;
      const std::int64_t d = u / nf_;
      std::fill(colS.begin(), colS.end(), 0.0);
      std::fill(colR.begin(), colR.end(), 0.0);
      const double* v = ov + u * frame;
      const double* r = orf + u * frame;
      for (int y = 0; y < ny_; ++y)
        for (int x = 0; x < nx_; ++x) {
          const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
          if (v[i] == EMPTY || r[i] == EMPTY) continue;
          colS[static_cast<std::size_t>(x)] += v[i];
          colR[static_cast<std::size_t>(x)] += r[i];
        }
      const int* bins = &bins_[static_cast<std::size_t>(u) * static_cast<std::size_t>(nx_)];
      for (int x = 0; x < nx_; ++x) {
        if (bins[x] < 0) continue;
        const std::size_t k = static_cast<std::size_t>(d) * kBins + static_cast<std::size_t>(bins[x]);
        ps[k] += colS[static_cast<std::size_t>(x)];
        pr[k] += colR[static_cast<std::size_t>(x)];
      }
    }
  });
  if (Stopping()) return false;
  sumData_.assign(cells, 0.0);
  sumRef_.assign(cells, 0.0);
  for (std::size_t w = 0; w < partS.size(); ++w) {
    if (partS[w].size() != cells) continue;
    for (std::size_t k = 0; k < cells; ++k) {
      sumData_[k] += partS[w][k];
      sumRef_[k] += partR[w][k];
    }
  }
  ProtocolText("Erstelle Referenzmatrix\r\n");
  ReferenceCurve();
  ProtocolText("Standardabweichung (der Summen) vor Anpassung\r\n");
  CurveDeviations("Det %d:  Factor %s   Standardabweichung (der Summen): %s\r\n");

  double* cv = c_->ValueArray();
  double* cr = c_->ReferenceArray();
  double* dv = d_->ValueArray();
  double* dr = d_->ReferenceArray();
  double* ev = e_->ValueArray();
  double* er = e_->ReferenceArray();
  const int enx = e_->AxisSize(1), eny = e_->AxisSize(2);
  for (int k = 1; k <= 2; ++k) {
    Protocol("\r\nSchritt %d: Berechne Faktoren aus Kurvenverlauf\r\n", k);
    for (int d = 0; d < nd_; ++d) {
      double sumRef = 0, sumOwn = 0;
      int n = 0;
      for (int b = 0; b < kBins; ++b) {
        const std::size_t i = static_cast<std::size_t>(d) * kBins + static_cast<std::size_t>(b);
        const double ref = curve_[static_cast<std::size_t>(b)];
        if (ref == EMPTY || sumRef_[i] == 0.0) continue;
        sumRef += ref;
        sumOwn += sumData_[i] / sumRef_[i];
        ++n;
      }
      const double old = factors_[static_cast<std::size_t>(d)];
      double now = old;
      if (n > 0 && sumOwn != 0.0) now = sumRef / sumOwn;
      factors_[static_cast<std::size_t>(d)] = now;
      const double change = (old == EMPTY || now == EMPTY || old == 0.0) ? EMPTY : (now / old - 1) * 100;
      Protocol("Det %d:  alte Faktor: %s   NEUE Faktor: %s  Veränderung: %s %%\r\n", d, Num("%lf", old).c_str(),
               Num("%lf", now).c_str(), Num("%f", change).c_str());
    }
    ProtocolText("Erneute erstellen der Referenzmatrix\r\n");
    ReferenceCurve();
    ProtocolText("Standardabweichung (der Summen) nach Anpassung\r\n");
    CurveDeviations("Det %d:  Factor %s   Standardabweichung: %s\r\n");
    ProtocolText("Erstelle restliche Matrizen\r\n");
    ForRange(static_cast<std::int64_t>(nd_) * nf_, [&](std::int64_t first, std::int64_t last, int) {
      std::vector<double> refOf(static_cast<std::size_t>(nx_));
      for (std::int64_t u = first; u < last; ++u) {
        if (Stopping()) break;
        const int d = static_cast<int>(u / nf_);
        const int f = static_cast<int>(u % nf_);
        const double factor = factors_[static_cast<std::size_t>(d)];
        const int* bins = &bins_[static_cast<std::size_t>(u) * static_cast<std::size_t>(nx_)];
        for (int x = 0; x < nx_; ++x)
          refOf[static_cast<std::size_t>(x)] = bins[x] >= 0 ? curve_[static_cast<std::size_t>(bins[x])] : EMPTY;
        const bool ownsE = f == 0 && d < ed_;
        // Row by row; a column without a position keeps its cells (told
        // once per detector when the angles were read).
        for (int y = 0; y < ny_; ++y) {
          const std::int64_t row = u * nx_ * ny_ + static_cast<std::int64_t>(y) * nx_;
          const std::int64_t eRow = static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
          const bool eRowUsed = ownsE && y < ey_;
          for (int x = 0; x < nx_; ++x) {
            if (bins[x] == kNoPosition) continue;
            const std::int64_t i = row + x;
            const double v = Ratio(ov[i], orf[i]);
            const double ref = refOf[static_cast<std::size_t>(x)];
            const bool eUsed = eRowUsed && x < ex_;
            if (v != EMPTY && factor != EMPTY) {
              cv[i] = v * factor;
              cr[i] = 1.0;
              dv[i] = ref == EMPTY ? EMPTY : v * factor - ref;
              dr[i] = ref == EMPTY ? EMPTY : 1.0;
              if (eUsed) {
                ev[eRow + x] = factor;
                er[eRow + x] = 1.0;
              }
            } else {
              cv[i] = cr[i] = dv[i] = dr[i] = EMPTY;
              if (eUsed) ev[eRow + x] = er[eRow + x] = EMPTY;
            }
          }
        }
      }
    });
    if (Stopping()) return false;
    Statistics();
  }
  return true;
}

// ---------------------------------------------------------------- phase 3

bool CT_Efficiency::Phase3() {
  ProtocolText("\r\n\r\nPhase 3: Einzelpixel werden angepasst und Verteilung ergänzt.\r\n");
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  const double* ov = o_->ValueArray();
  const double* orf = o_->ReferenceArray();
  double* cv = c_->ValueArray();
  double* cr = c_->ReferenceArray();
  double* dv = d_->ValueArray();
  double* dr = d_->ReferenceArray();
  double* ev = e_->ValueArray();
  double* er = e_->ReferenceArray();
  double* rv = ref_->ValueArray();
  double* rr = ref_->ReferenceArray();
  const int enx = e_->AxisSize(1), eny = e_->AxisSize(2);
  auto eIndex = [&](int x, int y, int d) {
    return x + static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
  };
  const std::size_t refCells = static_cast<std::size_t>(rx_) * static_cast<std::size_t>(ry_);
  // The ratios of Ref and E, taken once where a pass reads them per cell.
  std::vector<double> refRatio(refCells), effRatio(static_cast<std::size_t>(e_->CellCount()));
  auto takeRef = [&] {
    for (std::size_t c = 0; c < refCells; ++c) refRatio[c] = Ratio(rv[c], rr[c]);
  };
  auto takeEff = [&] {
    for (std::size_t c = 0; c < effRatio.size(); ++c) effRatio[c] = Ratio(ev[c], er[c]);
  };
  // The reference at (bin, row), EMPTY outside.
  auto refAt = [&](int bin, int y) {
    if (bin < 0 || bin >= rx_ || y >= ry_) return EMPTY;
    return refRatio[static_cast<std::size_t>(bin) + static_cast<std::size_t>(rx_) * static_cast<std::size_t>(y)];
  };

  for (int k = 1; k <= 2; ++k) {
    Protocol("\r\nSchritt %d: Berechne Faktoren aus Kurvenverlauf pro Pixel\r\n", k);
    takeRef();
    // Pixel factors, row by row of each detector.
    ForRange(static_cast<std::int64_t>(ed_) * ey_, [&](std::int64_t first, std::int64_t last, int) {
      std::vector<double> cx(static_cast<std::size_t>(ex_)), x2(static_cast<std::size_t>(ex_));
      std::vector<int> n(static_cast<std::size_t>(ex_));
      for (std::int64_t u = first; u < last; ++u) {
        if (Stopping()) break;
        const int d = static_cast<int>(u / ey_);
        const int y = static_cast<int>(u % ey_);
        std::fill(cx.begin(), cx.end(), 0.0);
        std::fill(x2.begin(), x2.end(), 0.0);
        std::fill(n.begin(), n.end(), 0);
        for (int f = 0; f < nf_; ++f) {
          const std::int64_t unit = static_cast<std::int64_t>(d) * nf_ + f;
          const int* bins = &bins_[static_cast<std::size_t>(unit) * static_cast<std::size_t>(nx_)];
          const std::int64_t row = unit * frame + static_cast<std::int64_t>(y) * nx_;
          for (int x = 0; x < ex_; ++x) {
            const double X = Ratio(ov[row + x], orf[row + x]);
            if (X == EMPTY || !(X > 0)) continue;
            const double c = refAt(bins[x], y);
            if (c == EMPTY || !(c > 0)) continue;
            cx[static_cast<std::size_t>(x)] += c * X;
            x2[static_cast<std::size_t>(x)] += X * X;
            ++n[static_cast<std::size_t>(x)];
          }
        }
        for (int x = 0; x < ex_; ++x) {
          if (n[static_cast<std::size_t>(x)] == 0) continue;
          ev[eIndex(x, y, d)] = cx[static_cast<std::size_t>(x)] / x2[static_cast<std::size_t>(x)];
          er[eIndex(x, y, d)] = 1.0;
        }
      }
    });
    if (Stopping()) return false;

    ProtocolText("Erneutes Erstellen der Referenzmatrix\r\n");
    takeEff();
    // Each corrected value goes into the rows y-5 .. y+4 of its bin. Per
    // frame the values are gathered row by row; a window of ten rows slides
    // down the frame and, row by row of Ref, adds its column sums into the
    // bins of the columns. Each thread gathers privately and adds once.
    std::vector<std::vector<double>> partV(static_cast<std::size_t>(threads_)), partN(static_cast<std::size_t>(threads_));
    ForRange(static_cast<std::int64_t>(nd_) * nf_, [&](std::int64_t first, std::int64_t last, int w) {
      std::vector<double>& pv = partV[static_cast<std::size_t>(w)];
      std::vector<double>& pn = partN[static_cast<std::size_t>(w)];
      pv.assign(refCells, 0.0);
      pn.assign(refCells, 0.0);
      const std::size_t pixels = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
      std::vector<double> values(pixels), counts(pixels), sumV(static_cast<std::size_t>(nx_)), sumN(static_cast<std::size_t>(nx_));
      for (std::int64_t u = first; u < last; ++u) {
        if (Stopping()) break;
        const int d = static_cast<int>(u / nf_);
        if (d >= ed_) continue;
        const int* bins = &bins_[static_cast<std::size_t>(u) * static_cast<std::size_t>(nx_)];
        for (int y = 0; y < ny_; ++y) {
          const std::int64_t row = u * frame + static_cast<std::int64_t>(y) * nx_;
          double* rowV = &values[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_)];
          double* rowN = &counts[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_)];
          for (int x = 0; x < nx_; ++x) {
            rowV[x] = rowN[x] = 0;
            if (x >= ex_ || y >= ey_) continue;
            const std::int64_t i = row + x;
            const double q = Ratio(ov[i], orf[i]);
            if (q == EMPTY || !(q > 0)) continue;
            const double eff = effRatio[static_cast<std::size_t>(eIndex(x, y, d))];
            if (eff == EMPTY || !(eff > 0)) continue;
            rowV[x] = eff * q;
            rowN[x] = 1;
            cv[i] = eff * q;
            cr[i] = referenceMonitor_;
          }
        }
        // Row m of Ref receives the pixels y with y - 5 <= m < y + 5, that is
        // the rows m - 4 .. m + 5.
        std::fill(sumV.begin(), sumV.end(), 0.0);
        std::fill(sumN.begin(), sumN.end(), 0.0);
        auto addRow = [&](int y, double sign) {
          if (y < 0 || y >= ny_) return;
          const double* rowV = &values[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_)];
          const double* rowN = &counts[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_)];
          for (int x = 0; x < nx_; ++x) {
            sumV[static_cast<std::size_t>(x)] += sign * rowV[x];
            sumN[static_cast<std::size_t>(x)] += sign * rowN[x];
          }
        };
        for (int y = 0; y <= 5; ++y) addRow(y, 1.0);
        for (int m = 0; m < ry_; ++m) {
          if (m > 0) {
            addRow(m + 5, 1.0);
            addRow(m - 5, -1.0);
          }
          double* refV = &pv[static_cast<std::size_t>(rx_) * static_cast<std::size_t>(m)];
          double* refN = &pn[static_cast<std::size_t>(rx_) * static_cast<std::size_t>(m)];
          for (int x = 0; x < nx_; ++x) {
            const int bin = bins[x];
            if (bin < 0 || bin >= rx_ || !(sumN[static_cast<std::size_t>(x)] > 0.5)) continue;
            refV[bin] += sumV[static_cast<std::size_t>(x)];
            refN[bin] += sumN[static_cast<std::size_t>(x)];
          }
        }
      }
    });
    if (Stopping()) return false;
    for (std::size_t c = 0; c < refCells; ++c) {
      double v = 0, n = 0;
      for (std::size_t w = 0; w < partV.size(); ++w) {
        if (partV[w].size() != refCells) continue;
        v += partV[w][c];
        n += partN[w][c];
      }
      rv[c] = n > 0 ? v : EMPTY;
      rr[c] = n > 0 ? n : EMPTY;
    }

    ProtocolText("Standardabweichung nach Anpassung\r\n");
    takeRef();
    takeEff();
    std::vector<double> sq(static_cast<std::size_t>(nd_) * static_cast<std::size_t>(threads_), 0.0),
        se(sq.size(), 0.0), cnt(sq.size(), 0.0);
    ForRange(static_cast<std::int64_t>(nd_) * nf_, [&](std::int64_t first, std::int64_t last, int w) {
      for (std::int64_t u = first; u < last; ++u) {
        const int d = static_cast<int>(u / nf_);
        const std::size_t slot = static_cast<std::size_t>(w) * static_cast<std::size_t>(nd_) + static_cast<std::size_t>(d);
        const int* bins = &bins_[static_cast<std::size_t>(u) * static_cast<std::size_t>(nx_)];
        for (int y = 0; y < ny_; ++y)
          for (int x = 0; x < nx_; ++x) {
            const std::int64_t i = u * frame + static_cast<std::int64_t>(y) * nx_ + x;
            const double q = Ratio(ov[i], orf[i]);
            const double c = Ratio(cv[i], cr[i]);
            double e = EMPTY, r = EMPTY;
            if (q != EMPTY && q > 0 && c != EMPTY && c > 0 && d < ed_ && x < ex_ && y < ey_) {
              e = effRatio[static_cast<std::size_t>(eIndex(x, y, d))];
              r = refAt(bins[x], y);
            }
            if (e == EMPTY || r == EMPTY) {
              dv[i] = dr[i] = EMPTY;
              continue;
            }
            const double diff = e * r - c;
            dv[i] = diff;
            dr[i] = 1.0;
            sq[slot] += diff * diff;
            se[slot] += e;
            cnt[slot] += 1;
          }
      }
    });
    for (int d = 0; d < nd_; ++d) {
      double s = 0, m = 0, n = 0;
      for (int w = 0; w < threads_; ++w) {
        const std::size_t slot = static_cast<std::size_t>(w) * static_cast<std::size_t>(nd_) + static_cast<std::size_t>(d);
        s += sq[slot];
        m += se[slot];
        n += cnt[slot];
      }
      Protocol("Det %d:  Mittlere Eff-Faktor %s  Standardabweichung über Pixel: %s\r\n", d,
               Num("%lf", n > 0 ? m / n : EMPTY).c_str(), Num("%lg", SampleSigma(s, n)).c_str());
    }
    Statistics();
  }
  return true;
}

// ---------------------------------------------------------------- phase 4

bool CT_Efficiency::Phase4() {
  ProtocolText("\r\n\r\nPhase 4: Normierung\r\n");
  double* ev = e_->ValueArray();
  double* er = e_->ReferenceArray();
  double sum = 0;
  std::int64_t defined = 0;
  for (std::int64_t i = 0; i < e_->CellCount(); ++i) {
    const double e = Ratio(ev[i], er[i]);
    if (e == EMPTY) continue;
    sum += e;
    ++defined;
  }
  // The mean of the defined cells becomes 1 (cells without a value do not
  // count).
  const double mean = defined > 0 ? sum / static_cast<double>(defined) : EMPTY;
  double b = (defined > 0 && sum != 0.0) ? static_cast<double>(defined) / sum : EMPTY;
  Protocol("Efficiency Mittelwert: %s   Normierung auf 1 mit Faktor: %s\r\n", Num("%lf", mean).c_str(),
           Num("%lf", b).c_str());
  if (b == EMPTY) {
    ProtocolText("Keine Effizienzwerte (oder ihre Summe ist 0): es wird nicht normiert.\r\n");
    b = 1.0;
  }
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  const double* ov = o_->ValueArray();
  const double* orf = o_->ReferenceArray();
  double* cv = c_->ValueArray();
  double* cr = c_->ReferenceArray();
  double* dv = d_->ValueArray();
  double* dr = d_->ReferenceArray();
  const double* rv = ref_->ValueArray();
  const double* rr = ref_->ReferenceArray();
  const int enx = e_->AxisSize(1), eny = e_->AxisSize(2);
  ForRange(static_cast<std::int64_t>(ed_) * nf_, [&](std::int64_t first, std::int64_t last, int) {
    for (std::int64_t u = first; u < last; ++u) {
      if (Stopping()) break;
      const int d = static_cast<int>(u / nf_);
      const int* bins = &bins_[static_cast<std::size_t>(u) * static_cast<std::size_t>(nx_)];
      for (int y = 0; y < ey_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t ei = x + static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
          const double e = Ratio(ev[ei], er[ei]);
          if (e == EMPTY) continue;
          const std::int64_t i = u * frame + static_cast<std::int64_t>(y) * nx_ + x;
          if (ov[i] == EMPTY || orf[i] == EMPTY) continue;
          const double corrected = ov[i] * e * b;
          cv[i] = corrected;
          cr[i] = orf[i];
          double r = EMPTY;
          if (bins[x] >= 0 && bins[x] < rx_ && y < ry_) {
            const std::int64_t ri = bins[x] + static_cast<std::int64_t>(rx_) * y;
            r = Ratio(rv[ri], rr[ri]);
          }
          const double q = Ratio(corrected, orf[i]);
          if (r != EMPTY && q != EMPTY) {
            dv[i] = q - r;
            dr[i] = 1.0;
          } else {
            dv[i] = dr[i] = EMPTY;
          }
        }
    }
  });
  if (Stopping()) return false;
  double allSq = 0, allN = 0;
  for (int d = 0; d < ed_; ++d) {
    double s = 0, sq = 0, n = 0;
    for (int y = 0; y < ey_; ++y)
      for (int x = 0; x < ex_; ++x) {
        const std::int64_t ei = x + static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
        const double e = Ratio(ev[ei], er[ei]);
        if (e == EMPTY) continue;
        const double eb = e * b;
        ev[ei] = eb;
        er[ei] = 1.0;
        s += eb;
        sq += (eb - 1) * (eb - 1);
        n += 1;
      }
    allSq += sq;
    allN += n;
    Protocol("Det %d:  Faktor-Mittelwert: %s   Standardabweichung: %s\r\n", d, Num("%lf", n > 0 ? s / n : EMPTY).c_str(),
             Num("%lg", SampleSigma(sq, n)).c_str());
  }
  Protocol("Standardabweichung über alle Detektoren: %s\r\n", Num("%lg", SampleSigma(allSq, allN)).c_str());
  ProtocolText("Abschließende Statistik\r\n");
  Statistics();
  return true;
}

// ---------------------------------------------------------------- statistics

void CT_Efficiency::Statistics() {
  ProtocolText("Berechne Standardabweichung der Pixel nach Korrektur.\r\n");
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  const double* dv = d_->ValueArray();
  const double* dr = d_->ReferenceArray();
  std::vector<double> sq(static_cast<std::size_t>(nd_), 0.0), cnt(static_cast<std::size_t>(nd_), 0.0);
  ForRange(nd_, [&](std::int64_t first, std::int64_t last, int) {
    for (std::int64_t d = first; d < last; ++d) {
      double s = 0, n = 0;
      for (std::int64_t i = d * nf_ * frame; i < (d + 1) * nf_ * frame; ++i) {
        const double v = Ratio(dv[i], dr[i]);
        if (v == EMPTY) continue;
        s += v * v;
        n += 1;
      }
      sq[static_cast<std::size_t>(d)] = s;
      cnt[static_cast<std::size_t>(d)] = n;
    }
  });
  const double* ev = e_->ValueArray();
  const double* er = e_->ReferenceArray();
  const int enx = e_->AxisSize(1), eny = e_->AxisSize(2);
  double allSq = 0, allN = 0;
  for (int d = 0; d < nd_; ++d) {
    const double sD = SampleSigma(sq[static_cast<std::size_t>(d)], cnt[static_cast<std::size_t>(d)]);
    allSq += sq[static_cast<std::size_t>(d)];
    allN += cnt[static_cast<std::size_t>(d)];
    // The efficiency cells count once per frame.
    double sum = 0, cells = 0;
    if (d < ed_) {
      for (int y = 0; y < ey_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t ei = x + static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
          const double e = Ratio(ev[ei], er[ei]);
          if (e == EMPTY) continue;
          sum += e;
          cells += 1;
        }
    }
    const double j = cells * nf_;
    double m = EMPTY, s = EMPTY;
    if (j > 0) {
      m = sum * nf_ / j;
      double dev = 0;
      for (int y = 0; y < ey_ && d < ed_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t ei = x + static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
          const double e = Ratio(ev[ei], er[ei]);
          if (e == EMPTY) continue;
          dev += (e - m) * (e - m);
        }
      if (j > 1) s = dev * nf_ / std::sqrt(j - 1) / std::sqrt(j);
    }
    if (s == EMPTY || (m != EMPTY && s * 10000 < m))
      Protocol("Det %d:  Faktor-Mittelwert: %s Det-Stdabw.: %s\r\n", d, Num("%lf", m).c_str(), Num("%lg", sD).c_str());
    else
      Protocol("Det %d:  Faktor-Mittelwert: %s ± %s Det-Stdabw.: %s\r\n", d, Num("%lf", m).c_str(),
               Num("%lg", s).c_str(), Num("%lg", sD).c_str());
  }
  Protocol("Standardabweichung über alle Detektoren: %s\r\n", Num("%lg", SampleSigma(allSq, allN)).c_str());
}

}  // namespace kestrel
