/*
 * Works out efficiency factors for detectors from measured frames, first per detector and then per
 * pixel, in four phases that Calculate runs. Results go into the three-axis map e_, an angle curve
 * or a rebuilt reference into the two-axis map ref_, and, when they are set, corrected values and
 * differences into c_ and d_, with a text protocol throughout. Calculate first fixes the sizes,
 * then ReadAngles and BuildBins give every column of every frame an angle bin in bins_. Each pass
 * goes through ForFrames, which hands blocks of frames to worker threads; each worker adds into
 * its own PassSums, and those are added up after the pass. The helpers read members that Calculate
 * sets (sizes, bins_, factors_, curve_, sumData_, sumRef_, eff1_, eff2_), so they only hold
 * meaning in the order Calculate calls them.
 */
#include "fit/efficiency/CT_Efficiency.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <thread>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "fit/FitData.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"
#include "numeric/ParallelParts.h"

namespace kestrel {
namespace {

// Used in ColumnAngle to turn the radians that atan2 returns into degrees.
constexpr double kDegree = 57.29577951308232;
constexpr char kNoPositionMessage[] = "Detektorposition ist nicht bestimmbar!";

// value / reference of a cell; EMPTY when either is EMPTY or the reference 0.
inline double Ratio(double v, double r) {
  // A zero reference also gives EMPTY, so callers never divide by 0. A negative or zero value
  // still passes through; callers filter it with their own > 0 tests.
  if (v == EMPTY || r == EMPTY || r == 0.0) return EMPTY;
  return v / r;
}

// A number of the protocol in the given form, "EMPTY" for the marker.
std::string Num(const char* format, double v) {
  // NaN and infinities also print as EMPTY, so they never reach the format.
  if (v == EMPTY || !std::isfinite(v)) return "EMPTY";
  return FormatText(format, v);
}

// sqrt(sum / (n - 1)); EMPTY below two values.
double SampleSigma(double sum, double n) { return n > 1 ? std::sqrt(sum / (n - 1)) : EMPTY; }

// Integer window limit; the detector edge for EMPTY.
int Limit(double v, int edge) {
  // Clamping before the cast keeps a huge limit inside int. The cast then drops any fraction
  // toward zero, so 511.7 gives 511.
  if (v == EMPTY || !std::isfinite(v)) return edge;
  return static_cast<int>(std::clamp(v, -1e9, 1e9));
}

// One value per frame, frames 0 .. frames - 1, read from the node. A null node gives an empty
// vector: ColumnAngle then takes a house angle of 0, and ReadAngles takes no angle at all.
std::vector<double> FrameValues(NXattribute* node, int frames) {
  std::vector<double> values;
  if (!node) return values;
  values.reserve(static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) values.push_back(ValueAsDouble(node, f, true, request::kNoChange));
  return values;
}

}  // namespace

// Takes the maps, tree and reference monitor of the first data set only, and copies the geometry
// and window of each detector in its layer. With no data or no set, the members keep their
// defaults and Calculate later refuses the missing maps.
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

// Replaces the detectors read from the layer. detectorsGiven_ makes ReadAngles keep them as they
// are, so each given detector must already carry its angle, house and hasAngles.
void CT_Efficiency::SetDetectors(std::vector<EfficiencyDetector> detectors) {
  detectors_ = std::move(detectors);
  detectorsGiven_ = true;
}

// True when this object was aborted, when the fit data asks to abort, or when StopRequested says
// so. ForFrames checks it before each block of frames.
bool CT_Efficiency::Stopping() {
  return aborted_.load() || (data_ && data_->abort.load()) || StopRequested();
}

void CT_Efficiency::ProtocolText(const std::string& text) {
  if (aborted_.load() || !data_) return;
  std::shared_ptr<FitProtocolSink> sink;
  {
    // Only the pointer is copied under the lock. The sink is called outside the lock, and the copy
    // keeps the sink alive while it writes.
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
  // When formatting fails there is no text, and nothing is written.
  if (text) ProtocolText(*text);
}

// Splits [0, count) into at most threads_ consecutive ranges and calls fn(begin, end, worker) for
// each; with one thread, or count <= 1, fn runs once right here. For count 10 and threads_ 4 the
// ranges are [0,2), [2,5), [5,7) and [7,10), and worker w gets range w.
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

// Polar angle in degrees of column x in one frame: house angle plus detector angle plus the angle
// of the column's offset from referenceX as seen at distance. With house 0, angle 30, an offset of
// 10 pixels of size 1 and distance 1000, atan2 adds about 0.57, so theta is about 30.57.
double CT_Efficiency::ColumnAngle(const EfficiencyDetector& det, int frame, double x) {
  if (!det.hasAngles || det.angle.empty() || frame < 0) return EMPTY;
  const std::size_t f = static_cast<std::size_t>(frame);
  // A frame past the stored values takes the last one.
  const double angle = det.angle[std::min(f, det.angle.size() - 1)];
  // A detector without a house node carries its whole angle itself.
  const double house = det.house.empty() ? 0.0 : det.house[std::min(f, det.house.size() - 1)];
  if (angle == EMPTY || house == EMPTY || !std::isfinite(angle) || !std::isfinite(house)) return EMPTY;
  if (det.referenceX == EMPTY || det.pixelSizeX == EMPTY || det.distance == EMPTY) return EMPTY;
  // atan2 gives +-90 degrees for a distance of 0, and 0 when the offset is 0 too.
  const double a = std::atan2((x - det.referenceX) * det.pixelSizeX, det.distance) * kDegree;
  double theta = house + angle + a;
  // A negative sum is raised by 180, so -5 becomes 175.
  if (theta < 0) theta += 180.0;
  return std::isfinite(theta) ? theta : EMPTY;
}

// Fills angle and house of each detector with one value per frame from the tree. When the first
// lookup finds no angle, a second one with the other flag is tried, and its house node is then
// dropped. Detectors without a tree or group path keep what they had. Always returns true.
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
      // nf_ must already be set, since it fixes how many frame values are read.
      det.angle = FrameValues(angle, nf_);
      det.house = FrameValues(house, nf_);
      det.hasAngles = !det.angle.empty();
    }
  }
  return true;
}

// Fills bins_, laid out as detector, then frame, then column (nd_ x nf_ x nx_), with the angle bin
// of each column. kOutside marks an angle that AngleBin rejects. Detectors past detectors_ or
// without angles keep kNoPosition in every frame, so in phases 2 and 3 they keep the phase 1
// treatment.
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
      // A frame counts as missing once any of its columns lacks an angle. Only those columns keep
      // kNoPosition.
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

// ---------------------------------------------------------------- phase 2 curve

void CT_Efficiency::ReferenceCurve() {
  // Builds curve_: for each angle bin, the mean over detectors of data sum / reference sum times
  // the detector's factor. Detectors with no reference in the bin, or with no factor, are skipped,
  // and bins that no detector fills stay EMPTY. For example, det 0 with ratio 100 and factor 1 and
  // det 1 with ratio 48 and factor 2 give (100 + 96) / 2 = 98. The curve then goes into every row
  // of ref_ with reference 1.
  curve_.assign(static_cast<std::size_t>(kBins), EMPTY);
  for (int b = 0; b < kBins; ++b) {
    double sum = 0;
    int n = 0;
    for (int d = 0; d < nd_; ++d) {
      const std::size_t k = static_cast<std::size_t>(d) * kBins + static_cast<std::size_t>(b);
      const double f = factors_[static_cast<std::size_t>(d)];
      // A reference sum of 0 or below leaves the detector out of this bin.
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

// For each detector, logs the sample deviation, over the bins, of the curve minus the detector's
// scaled ratio, together with its factor. The given format must take an int and two strings.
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


// ---------------------------------------------------------------- the passes

struct CT_Efficiency::PassSums {
  long long before = 0, after = 0;  // counts without and with the window
  std::vector<double> s, r;         // per detector: data and reference sums
  std::vector<double> sq, n, se;    // per detector: D squared, D cells, e (statistics)
  std::vector<double> sq4, n4;      // per detector: the same after phase 4
  std::vector<double> colS, colR;   // per detector and bin: column sums (phase 2)
  std::vector<double> cx, x2;       // per cell of E: pixel factor sums (phase 3)
  // Per cell of e_, how many pixels went into cx and x2. ApplyPixelFactors leaves a cell with none
  // unchanged.
  std::vector<int> np;
  std::vector<double> refV, refN;   // per cell of Ref: the rebuilt reference (phase 3)
  std::vector<double> tmpA, tmpB, tmpC, tmpD;  // scratch per frame

  // Zeroes the seven per-detector sums for nd detectors. The per-cell and scratch vectors are
  // sized by each pass itself.
  void Detectors(int nd) {
    s.assign(static_cast<std::size_t>(nd), 0.0);
    r = sq = n = se = sq4 = n4 = s;
  }
};

// Flat index into e_ built from its full axis sizes, not ex_ and ey_: x runs fastest, then y, then
// detector. With axis sizes 256 and 256, (3, 2, 1) gives 3 + 256 * (2 + 256) = 66051.
std::int64_t CT_Efficiency::EIndex(int x, int y, int d) const {
  return x + static_cast<std::int64_t>(e_->AxisSize(1)) * (y + static_cast<std::int64_t>(e_->AxisSize(2)) * d);
}

double CT_Efficiency::RefAt(const std::vector<double>& ratios, int bin, int y) const {
  // Ratio of ref_ at column bin and row y. A negative bin, a bin past rx_ or a row past ry_ gives
  // EMPTY.
  if (bin < 0 || bin >= rx_ || y >= ry_) return EMPTY;
  return ratios[static_cast<std::size_t>(bin) + static_cast<std::size_t>(rx_) * static_cast<std::size_t>(y)];
}

// Snapshots value / reference of every cell of ref_. The passes read this snapshot rather than
// ref_ itself.
void CT_Efficiency::TakeRef(std::vector<double>& ratios) const {
  const double* rv = ref_->ValueArray();
  const double* rr = ref_->ReferenceArray();
  ratios.resize(static_cast<std::size_t>(ref_->CellCount()));
  for (std::size_t c = 0; c < ratios.size(); ++c) ratios[c] = Ratio(rv[c], rr[c]);
}

// Does the same for e_; eff1_ and eff2_ hold such snapshots taken in phase 3.
void CT_Efficiency::TakeEff(std::vector<double>& ratios) const {
  const double* ev = e_->ValueArray();
  const double* er = e_->ReferenceArray();
  ratios.resize(static_cast<std::size_t>(e_->CellCount()));
  for (std::size_t c = 0; c < ratios.size(); ++c) ratios[c] = Ratio(ev[c], er[c]);
}

// Returns the corrected (value, reference) a cell had before phase 3 step k. Inside e_ with q > 0,
// that is the pixel factor of step 2 (k >= 2) or step 1 (k >= 1) times q, over the reference
// monitor. Otherwise it is q times the detector factor over 1: the phase 1 factor for columns
// without a position, the phase 2 factor for the others. It is EMPTY when q or that factor is
// EMPTY.
CT_Efficiency::Pair CT_Efficiency::CorrectedBefore(int k, int d, int x, int y, int bin, double v, double q) const {
  (void)v;
  // Phase 3 step k gave C = (e x q, reference monitor) where q > 0 and e > 0.
  if (InsideE(d, x, y) && q != EMPTY && q > 0) {
    const std::size_t ei = static_cast<std::size_t>(EIndex(x, y, d));
    if (k >= 2 && eff2_[ei] != EMPTY && eff2_[ei] > 0) return {eff2_[ei] * q, referenceMonitor_};
    if (k >= 1 && eff1_[ei] != EMPTY && eff1_[ei] > 0) return {eff1_[ei] * q, referenceMonitor_};
  }
  // Phase 2 left the columns with a position at v x F, phase 1 the others.
  const double f = bin == kNoPosition ? factors1_[static_cast<std::size_t>(d)] : factors2_[static_cast<std::size_t>(d)];
  if (q != EMPTY && f != EMPTY) return {q * f, 1.0};
  return {EMPTY, EMPTY};
}

// Empties every cell of a frame outside the detector's window [left, right) x [lower, upper),
// giving it value EMPTY and reference 1. before adds the truncated counts of all filled cells,
// after only those inside the window, and detectors past detectors_ use the whole frame. Cells
// that are already EMPTY are skipped, so once a stored map has been windowed, later calls change
// nothing and set no flag.
void CT_Efficiency::ApplyWindow(int d, double* v, double* r, long long* before, long long* after) const {
  int left = 0, right = nx_, lower = 0, upper = ny_;
  if (d < static_cast<int>(detectors_.size())) {
    const EfficiencyDetector& det = detectors_[static_cast<std::size_t>(d)];
    left = Limit(det.left, 0);
    right = Limit(det.right, nx_);
    lower = Limit(det.lower, 0);
    upper = Limit(det.upper, ny_);
  }
  for (int y = 0; y < ny_; ++y) {
    const bool rowOut = y < lower || y >= upper;
    for (int x = 0; x < nx_; ++x) {
      const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
      if (v[i] == EMPTY || r[i] == EMPTY) continue;
      // std::trunc drops the fraction before the cast, so 12.9 counts as 12.
      const long long counts = static_cast<long long>(std::trunc(v[i]));
      if (before) *before += counts;
      if (rowOut || x < left || x >= right) {
        v[i] = EMPTY;
        r[i] = 1.0;
        windowChanged_.store(true, std::memory_order_relaxed);
      } else if (after) {
        *after += counts;
      }
    }
  }
}

// Calls fn(detector, frame, values, references, worker) on every frame, detector by detector, in
// blocks of kBlockFrames frames; ForRange spreads a block's frames over the threads. When frames_
// is set, frames come from it into blockValues_ and blockReferences_; otherwise they come from o_
// through a CellRunEdit. Each frame is nx_ x ny_ cells, row by row. Returns false on a stop, and
// on a failed read or store after a protocol line.
template <class Fn>
bool CT_Efficiency::ForFrames(Fn&& fn) {
  const std::int64_t frame = static_cast<std::int64_t>(nx_) * ny_;
  CellRunEdit block;
  for (int d = 0; d < nd_; ++d) {
    for (int first = 0; first < nf_; first += kBlockFrames) {
      if (Stopping()) return false;
      const int count = std::min(kBlockFrames, nf_ - first);
      double* v = nullptr;
      double* r = nullptr;
      if (frames_) {
        // count * frame is an int times an int64, so the product is taken in 64 bits.
        const auto cells = static_cast<std::size_t>(count * frame);
        if (!frames_->Read(d, first, count, blockValues_, blockReferences_) || blockValues_.size() < cells ||
            blockReferences_.size() < cells) {
          ProtocolText("Efficiency: die Messdaten können nicht gelesen werden.\r\n");
          return false;
        }
        v = blockValues_.data();
        r = blockReferences_.data();
      } else if (!block.Open(*o_, (static_cast<std::int64_t>(d) * nf_ + first) * frame, count * frame)) {
        ProtocolText("Efficiency: die Messdaten können nicht gelesen werden.\r\n");
        return false;
      } else {
        // The block's frames: the map's own cells, or a copy of a tiled
        // map's, which takes what the window changed back.
        v = block.Values();
        r = block.References();
      }
      // Each worker gets whole frames, so no two workers touch the same frame. Anything summed
      // across frames must go into the worker's own PassSums.
      ForRange(count, [&](std::int64_t a, std::int64_t b, int w) {
        for (std::int64_t k = a; k < b; ++k) fn(d, first + static_cast<int>(k), v + k * frame, r + k * frame, w);
      });
      // Once the window has emptied its cells, later passes change none.
      if (!frames_ && windowChanged_.exchange(false) && !block.Store()) {
        ProtocolText("Efficiency: zu wenig Speicher für die Messdaten.\r\n");
        return false;
      }
    }
  }
  // A stop during the last block still reports false.
  return !Stopping();
}

// For each cell of e_ in this frame where both are > 0, adds c * X and X * X, with X the cell's
// value / reference and c the reference ratio at its bin and row. ApplyPixelFactors turns these
// sums into the least-squares factor for c ≈ e * X. Detectors past ed_ add nothing.
void CT_Efficiency::AddPixelFactors(const std::vector<double>& refRatio, int d, int f, const double* v,
                                    const double* r, PassSums& p) const {
  if (d >= ed_) return;
  const int* bins = &bins_[(static_cast<std::size_t>(d) * static_cast<std::size_t>(nf_) + static_cast<std::size_t>(f)) *
                           static_cast<std::size_t>(nx_)];
  for (int y = 0; y < ey_; ++y)
    for (int x = 0; x < ex_; ++x) {
      const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
      const double X = Ratio(v[i], r[i]);
      if (X == EMPTY || !(X > 0)) continue;
      const double c = RefAt(refRatio, bins[x], y);
      if (c == EMPTY || !(c > 0)) continue;
      const std::size_t ei = static_cast<std::size_t>(EIndex(x, y, d));
      p.cx[ei] += c * X;
      p.x2[ei] += X * X;
      ++p.np[ei];
    }
}

void CT_Efficiency::ApplyPixelFactors(std::vector<PassSums>& sums) {
  double* ev = e_->ValueArray();
  double* er = e_->ReferenceArray();
  for (int d = 0; d < ed_; ++d)
    for (int y = 0; y < ey_; ++y)
      for (int x = 0; x < ex_; ++x) {
        const std::size_t ei = static_cast<std::size_t>(EIndex(x, y, d));
        double cx = 0, x2 = 0;
        int n = 0;
        for (const PassSums& p : sums) {
          // Sums whose pass gathered no per-cell arrays are skipped.
          if (p.np.size() <= ei) continue;
          cx += p.cx[ei];
          x2 += p.x2[ei];
          n += p.np[ei];
        }
        // A cell that no pixel reached keeps its value.
        if (n == 0) continue;
        // Least-squares e for c ≈ e * X: pixels with (X, c) = (2, 4) and (1, 3) give (8 + 3) / (4
        // + 1) = 2.2.
        ev[ei] = cx / x2;
        er[ei] = 1.0;
      }
}

// Rebuilds ref_ from the corrected values eff * q of every frame of the detectors below ed_. Each
// cell ends up holding the sum of its values, with their count as reference, so its ratio is their
// mean; cells that no value reaches become EMPTY. Returns false, with ref_ unchanged, when
// ForFrames stops or fails.
bool CT_Efficiency::RebuildReference(const std::vector<double>& effRatio) {
  // Each corrected value goes into the rows y-5 .. y+4 of its bin. Per
  // frame the values are gathered row by row; a window of ten rows slides
  // down the frame and, row by row of Ref, adds its column sums into the
  // bins of the columns. Each thread gathers privately and adds once.
  const std::size_t refCells = static_cast<std::size_t>(rx_) * static_cast<std::size_t>(ry_);
  const std::size_t pixels = static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_);
  // One PassSums per thread, indexed by the worker number that ForRange passes in.
  std::vector<PassSums> sums(static_cast<std::size_t>(threads_));
  for (PassSums& p : sums) {
    p.refV.assign(refCells, 0.0);
    p.refN.assign(refCells, 0.0);
    p.tmpA.assign(pixels, 0.0);
    p.tmpB.assign(pixels, 0.0);
    p.tmpC.assign(static_cast<std::size_t>(nx_), 0.0);
    p.tmpD.assign(static_cast<std::size_t>(nx_), 0.0);
  }
  const bool ok = ForFrames([&](int d, int f, double* v, double* r, int w) {
    if (d >= ed_) return;
    PassSums& p = sums[static_cast<std::size_t>(w)];
    ApplyWindow(d, v, r, nullptr, nullptr);
    const int* bins = &bins_[(static_cast<std::size_t>(d) * static_cast<std::size_t>(nf_) + static_cast<std::size_t>(f)) *
                             static_cast<std::size_t>(nx_)];
    std::vector<double>& values = p.tmpA;
    std::vector<double>& counts = p.tmpB;
    std::vector<double>& sumV = p.tmpC;
    std::vector<double>& sumN = p.tmpD;
    for (int y = 0; y < ny_; ++y) {
      double* rowV = &values[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_)];
      double* rowN = &counts[static_cast<std::size_t>(y) * static_cast<std::size_t>(nx_)];
      for (int x = 0; x < nx_; ++x) {
        // Cleared first, because the scratch rows still hold the previous frame's values. Cells
        // past e_'s range add nothing.
        rowV[x] = rowN[x] = 0;
        if (x >= ex_ || y >= ey_) continue;
        const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
        const double q = Ratio(v[i], r[i]);
        if (q == EMPTY || !(q > 0)) continue;
        const double eff = effRatio[static_cast<std::size_t>(EIndex(x, y, d))];
        if (eff == EMPTY || !(eff > 0)) continue;
        rowV[x] = eff * q;
        rowN[x] = 1;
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
    // For m = 0 the window holds rows 0 .. 5, since rows -4 .. -1 do not exist.
    for (int y = 0; y <= 5; ++y) addRow(y, 1.0);
    for (int m = 0; m < ry_; ++m) {
      // Moving from m - 1 to m adds row m + 5 and drops row m - 5. For m = 6, row 11 joins and row
      // 1 leaves, giving rows 2 .. 11.
      if (m > 0) {
        addRow(m + 5, 1.0);
        addRow(m - 5, -1.0);
      }
      double* refV = &p.refV[static_cast<std::size_t>(rx_) * static_cast<std::size_t>(m)];
      double* refN = &p.refN[static_cast<std::size_t>(rx_) * static_cast<std::size_t>(m)];
      for (int x = 0; x < nx_; ++x) {
        const int bin = bins[x];
        // Counts are whole numbers kept as doubles; testing > 0.5 means at least one value,
        // despite the rounding from adding and subtracting rows.
        if (bin < 0 || bin >= rx_ || !(sumN[static_cast<std::size_t>(x)] > 0.5)) continue;
        refV[bin] += sumV[static_cast<std::size_t>(x)];
        refN[bin] += sumN[static_cast<std::size_t>(x)];
      }
    }
  });
  if (!ok) return false;
  double* rv = ref_->ValueArray();
  double* rr = ref_->ReferenceArray();
  for (std::size_t c = 0; c < refCells; ++c) {
    double v = 0, n = 0;
    for (const PassSums& p : sums) {
      v += p.refV[c];
      n += p.refN[c];
    }
    // Value sum over count makes the ratio a mean. A cell with no value is EMPTY in both parts.
    rv[c] = n > 0 ? v : EMPTY;
    rr[c] = n > 0 ? n : EMPTY;
  }
  return true;
}

// Runs the four phases and returns true only when every pass finished. It returns false on a stop,
// or with a protocol line on a bad shape or failed storage. e_, ref_ and, when set, c_ and d_ are
// overwritten along the way, so a false return can leave them partly computed.
bool CT_Efficiency::Calculate() {
  if (aborted_.load()) return false;
  const bool fromMap = !frames_;
  // Reading through frames_ needs no o_; e_ must have three axes and ref_ two.
  if ((fromMap && (!o_ || o_->Dims() < 2)) || !ref_ || !e_ || e_->Dims() != 3 || ref_->Dims() != 2) {
    ProtocolText("Efficiency: die Matrizen fehlen oder haben nicht die nötige Form.\r\n");
    return false;
  }
  if (fromMap) {
    nx_ = o_->AxisSize(1);
    ny_ = o_->AxisSize(2);
    // A map with two axes is one frame of one detector.
    nf_ = o_->Dims() >= 3 ? o_->AxisSize(3) : 1;
    nd_ = o_->Dims() >= 4 ? o_->AxisSize(4) : 1;
  } else {
    nx_ = frames_->Columns();
    ny_ = frames_->Rows();
    nf_ = frames_->Frames();
    nd_ = frames_->Detectors();
  }
  if (nx_ < 1 || ny_ < 1 || nf_ < 1 || nd_ < 1) {
    ProtocolText("Efficiency: die Matrizen fehlen oder haben nicht die nötige Form.\r\n");
    return false;
  }
  const std::int64_t cells = static_cast<std::int64_t>(nx_) * ny_ * nf_ * nd_;
  // c_ and d_ are written at the same flat indices as the data, so they must hold the same number
  // of cells.
  if ((c_ && c_->CellCount() != cells) || (d_ && d_->CellCount() != cells)) {
    ProtocolText("Efficiency: korrigierte Daten und Differenzdaten haben nicht die Form der Messdaten.\r\n");
    return false;
  }
  // Pixels, rows and detectors beyond e_ get no efficiency, and cells of e_ beyond the data stay
  // EMPTY.
  ex_ = std::min(nx_, e_->AxisSize(1));
  ey_ = std::min(ny_, e_->AxisSize(2));
  ed_ = std::min(nd_, e_->AxisSize(3));
  rx_ = ref_->AxisSize(1);
  ry_ = ref_->AxisSize(2);

  // 0: header
  {
    // The notes are read only when a protocol sink exists.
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
  // Every detector starts with factor 1.
  factors_.assign(static_cast<std::size_t>(nd_), 1.0);

  // ReadAngles needs nf_, and BuildBins needs nx_, nf_, nd_ and the angles, so both run only after
  // the sizes are set.
  ReadAngles();
  BuildBins();
  if (Stopping()) return false;

  const std::size_t nd = static_cast<std::size_t>(nd_);
  const std::size_t T = static_cast<std::size_t>(threads_);
  const int enx = e_->AxisSize(1);
  const std::size_t eCells = static_cast<std::size_t>(e_->CellCount());
  auto frameBins = [&](int d, int f) {
    return &bins_[(static_cast<std::size_t>(d) * static_cast<std::size_t>(nf_) + static_cast<std::size_t>(f)) *
                  static_cast<std::size_t>(nx_)];
  };
  // Adds one per-detector vector over all threads' PassSums, chosen by member pointer.
  auto total = [&](const std::vector<PassSums>& sums, std::vector<double> PassSums::*member) {
    std::vector<double> all(nd, 0.0);
    for (const PassSums& p : sums)
      for (std::size_t d = 0; d < nd; ++d) all[d] += (p.*member)[d];
    return all;
  };
  auto fresh = [&]() {
    std::vector<PassSums> sums(T);
    for (PassSums& p : sums) p.Detectors(nd_);
    return sums;
  };
  // D of phase 1 (and of the columns without a position until phase 3).
  auto phase1D = [&](double q, int d) {
    // Phase 1 difference of a cell: q scaled to detector 0's level, minus that level. EMPTY if any
    // part is EMPTY.
    const double f = factors1_[static_cast<std::size_t>(d)];
    if (q == EMPTY || f == EMPTY || level0_ == EMPTY) return EMPTY;
    return q * f - level0_;
  };

  // ---- window and the sums of phase 1 (one pass)
  std::vector<PassSums> sums = fresh();
  // First pass: applies the window, which leaves the cells outside it empty in a stored map, and
  // sums values and references per detector.
  if (!ForFrames([&](int d, int, double* v, double* r, int w) {
        PassSums& p = sums[static_cast<std::size_t>(w)];
        ApplyWindow(d, v, r, &p.before, &p.after);
        // Summed cell after cell, frame after frame, as a single pass over
        // the detector's map would.
        double& sd = p.s[static_cast<std::size_t>(d)];
        double& rd = p.r[static_cast<std::size_t>(d)];
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(nx_) * ny_; ++i) {
          if (v[i] == EMPTY || r[i] == EMPTY) continue;
          sd += v[i];
          rd += r[i];
        }
      }))
    return false;
  {
    long long b = 0, a = 0;
    for (const PassSums& p : sums) {
      b += p.before;
      a += p.after;
    }
    Protocol("Gesamtcounts ohne Fenster: %lld\r\nGesamtcounts mit neuem Fenster: %lld\r\n", b, a);
  }

  // ---- phase 1
  ProtocolText("Phase 1: Detektoren aufeinander abgleichen.\r\n");
  {
    const std::vector<double> s = total(sums, &PassSums::s), r = total(sums, &PassSums::r);
    // Detector 0 sets the level. When its window holds no reference, every factor becomes EMPTY.
    level0_ = r[0] != 0.0 ? s[0] / r[0] : EMPTY;
    for (int d = 0; d < nd_; ++d) {
      const std::size_t k = static_cast<std::size_t>(d);
      const double level = r[k] != 0.0 ? s[k] / r[k] : EMPTY;
      // factor = level0 / level. Det 0 with 2000 counts over 10 (level 200) and det 1 with 1000
      // over 10 (level 100) give det 1 the factor 2.
      factors_[k] = (level0_ == EMPTY || level == EMPTY || level == 0.0) ? EMPTY : level0_ / level;
      if (factors_[k] == EMPTY)
        Protocol("Det %d:  keine Counts im Fenster (oder keine im Fenster von Det 0): kein Faktor bestimmbar.\r\n", d);
      Protocol("Det %d:  Factor %s\r\n", d, Num("%lf", factors_[k]).c_str());
    }
    ProtocolText("Erstelle Matrizen neu\r\n");
    double* rv = ref_->ValueArray();
    double* rr = ref_->ReferenceArray();
    for (std::int64_t i = 0; i < ref_->CellCount(); ++i) {
      // Each ref_ cell holds detector 0's sums, so its ratio is level0_.
      rv[i] = level0_ == EMPTY ? EMPTY : s[0];
      rr[i] = level0_ == EMPTY ? EMPTY : r[0];
    }
    double* ev = e_->ValueArray();
    double* er = e_->ReferenceArray();
    for (int d = 0; d < ed_; ++d)
      for (int y = 0; y < ey_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t i = EIndex(x, y, d);
          const double f = factors_[static_cast<std::size_t>(d)];
          // Each e_ cell of a detector takes that detector's factor; an EMPTY factor leaves both
          // parts EMPTY.
          ev[i] = f;
          er[i] = f == EMPTY ? EMPTY : 1.0;
        }
  }
  // The phase 1 factors are kept for phase1D and for the columns without a position in
  // CorrectedBefore.
  factors1_ = factors_;

  // ---- statistics of phase 1 and the integration of phase 2 (one pass)
  sums = fresh();
  // colS and colR are indexed by detector and angle bin; tmpA and tmpB hold one frame's column
  // sums.
  for (PassSums& p : sums) {
    p.colS.assign(nd * kBins, 0.0);
    p.colR.assign(nd * kBins, 0.0);
    p.tmpA.assign(static_cast<std::size_t>(nx_), 0.0);
    p.tmpB.assign(static_cast<std::size_t>(nx_), 0.0);
  }
  if (!ForFrames([&](int d, int f, double* v, double* r, int w) {
        PassSums& p = sums[static_cast<std::size_t>(w)];
        ApplyWindow(d, v, r, nullptr, nullptr);
        std::fill(p.tmpA.begin(), p.tmpA.end(), 0.0);
        std::fill(p.tmpB.begin(), p.tmpB.end(), 0.0);
        double& sq = p.sq[static_cast<std::size_t>(d)];
        double& n = p.n[static_cast<std::size_t>(d)];
        for (int y = 0; y < ny_; ++y)
          for (int x = 0; x < nx_; ++x) {
            const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
            // D is counted for every filled cell, even in columns without a bin; the column sums
            // below skip those.
            const double D = phase1D(Ratio(v[i], r[i]), d);
            if (D != EMPTY) {
              sq += D * D;
              n += 1;
            }
            if (v[i] == EMPTY || r[i] == EMPTY) continue;
            p.tmpA[static_cast<std::size_t>(x)] += v[i];
            p.tmpB[static_cast<std::size_t>(x)] += r[i];
          }
        const int* bins = frameBins(d, f);
        for (int x = 0; x < nx_; ++x) {
          // Columns with a negative bin add to no bin.
          if (bins[x] < 0) continue;
          const std::size_t k = static_cast<std::size_t>(d) * kBins + static_cast<std::size_t>(bins[x]);
          p.colS[k] += p.tmpA[static_cast<std::size_t>(x)];
          p.colR[k] += p.tmpB[static_cast<std::size_t>(x)];
        }
      }))
    return false;
  // Logs the phase 1 deviation and the current e_ per detector.
  Statistics(total(sums, &PassSums::sq), total(sums, &PassSums::n));

  // ---- phase 2
  ProtocolText("\r\n\r\nPhase 2: Grundverteilung durch Integration in y-Richtung\r\n");
  // The column sums of all threads become sumData_ and sumRef_, which ReferenceCurve,
  // CurveDeviations and PhaseTwoFactors read.
  sumData_.assign(nd * kBins, 0.0);
  sumRef_.assign(nd * kBins, 0.0);
  for (const PassSums& p : sums)
    for (std::size_t k = 0; k < sumData_.size(); ++k) {
      sumData_[k] += p.colS[k];
      sumRef_[k] += p.colR[k];
    }
  ProtocolText("Erstelle Referenzmatrix\r\n");
  ReferenceCurve();
  ProtocolText("Standardabweichung (der Summen) vor Anpassung\r\n");
  CurveDeviations("Det %d:  Factor %s   Standardabweichung (der Summen): %s\r\n");
  std::vector<PassSums> pixelSums;
  std::vector<double> refRatio;
  // Two rounds, each refitting the factors to the curve and rebuilding it, and each ending with a
  // pass over all frames.
  for (int k = 1; k <= 2; ++k) {
    Protocol("\r\nSchritt %d: Berechne Faktoren aus Kurvenverlauf\r\n", k);
    PhaseTwoFactors();
    ProtocolText("Erneute erstellen der Referenzmatrix\r\n");
    ReferenceCurve();
    ProtocolText("Standardabweichung (der Summen) nach Anpassung\r\n");
    CurveDeviations("Det %d:  Factor %s   Standardabweichung: %s\r\n");
    ProtocolText("Erstelle restliche Matrizen\r\n");
    // The second pass also gathers the pixel factors of phase 3, step 1,
    // against the reference as phase 2 leaves it.
    const bool withPixels = k == 2;
    if (withPixels) {
      // factors2_ is taken after the second fit, so CorrectedBefore uses the final phase 2
      // factors.
      factors2_ = factors_;
      // refRatio now holds the curve as ReferenceCurve wrote it into ref_.
      TakeRef(refRatio);
    }
    sums = fresh();
    for (PassSums& p : sums) {
      p.tmpA.assign(static_cast<std::size_t>(nx_), 0.0);
      if (withPixels) {
        p.cx.assign(eCells, 0.0);
        p.x2.assign(eCells, 0.0);
        p.np.assign(eCells, 0);
      }
    }
    double* ev = e_->ValueArray();
    double* er = e_->ReferenceArray();
    const int eny = e_->AxisSize(2);
    if (!ForFrames([&](int d, int f, double* v, double* r, int w) {
          PassSums& p = sums[static_cast<std::size_t>(w)];
          ApplyWindow(d, v, r, nullptr, nullptr);
          const double factor = factors_[static_cast<std::size_t>(d)];
          const int* bins = frameBins(d, f);
          // tmpA holds the curve value for each column of this frame, EMPTY for negative bins.
          for (int x = 0; x < nx_; ++x)
            p.tmpA[static_cast<std::size_t>(x)] = bins[x] >= 0 ? curve_[static_cast<std::size_t>(bins[x])] : EMPTY;
          // Only frame 0 of a detector writes its e_ cells, so no two workers write the same cell;
          // the value written depends on frame 0's data alone.
          const bool ownsE = f == 0 && d < ed_;
          double& sq = p.sq[static_cast<std::size_t>(d)];
          double& n = p.n[static_cast<std::size_t>(d)];
          for (int y = 0; y < ny_; ++y) {
            const std::int64_t eRow = static_cast<std::int64_t>(enx) * (y + static_cast<std::int64_t>(eny) * d);
            const bool eRowUsed = ownsE && y < ey_;
            for (int x = 0; x < nx_; ++x) {
              const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
              const double q = Ratio(v[i], r[i]);
              double D = EMPTY;
              if (bins[x] == kNoPosition) {
                // A column without a position keeps what phase 1 gave it.
                D = phase1D(q, d);
              } else {
                const double ref = p.tmpA[static_cast<std::size_t>(x)];
                const bool eUsed = eRowUsed && x < ex_;
                if (q != EMPTY && factor != EMPTY) {
                  // In a column with a bin, D is the scaled ratio minus the curve at that bin.
                  D = ref == EMPTY ? EMPTY : q * factor - ref;
                  if (eUsed) {
                    ev[eRow + x] = factor;
                    er[eRow + x] = 1.0;
                  }
                } else if (eUsed) {
                  // An e_ cell whose frame-0 cell is empty, or whose detector has no factor,
                  // becomes EMPTY.
                  ev[eRow + x] = er[eRow + x] = EMPTY;
                }
              }
              if (D != EMPTY) {
                sq += D * D;
                n += 1;
              }
            }
          }
          // Only in the second round, and against the curve snapshot taken above.
          if (withPixels) AddPixelFactors(refRatio, d, f, v, r, p);
        }))
      return false;
    Statistics(total(sums, &PassSums::sq), total(sums, &PassSums::n));
    // These pixel sums feed phase 3 step 1.
    if (withPixels) pixelSums = std::move(sums);
  }

  // ---- phase 3
  ProtocolText("\r\n\r\nPhase 3: Einzelpixel werden angepasst und Verteilung ergänzt.\r\n");
  std::vector<double> eff;
  std::vector<PassSums> finalSums;
  for (int k = 1; k <= 2; ++k) {
    Protocol("\r\nSchritt %d: Berechne Faktoren aus Kurvenverlauf pro Pixel\r\n", k);
    // Step 1 uses the sums from phase 2's last pass, and step 2 those gathered in step 1's pass.
    ApplyPixelFactors(pixelSums);
    pixelSums.clear();
    ProtocolText("Erneutes Erstellen der Referenzmatrix\r\n");
    // The new pixel factors are frozen in eff1_ or eff2_ before ref_ is rebuilt from them.
    TakeEff(k == 1 ? eff1_ : eff2_);
    const std::vector<double>& effK = k == 1 ? eff1_ : eff2_;
    if (!RebuildReference(effK)) return false;
    ProtocolText("Standardabweichung nach Anpassung\r\n");
    // The rebuilt reference serves D in this pass and the pixel sums for the next step.
    TakeRef(refRatio);
    // Phase 4 works on E as phase 3 leaves it: its normalisation is known
    // before the last pass, which serves both.
    const bool last = k == 2;
    // Only in step 2: the mean of the defined eff2_ values, and b = 1 / mean. Four cells of 0.5,
    // 1, 1.5 and 2 give mean 1.25 and b 0.8. With no defined value, or a sum of 0, b stays EMPTY
    // and scale is 1.
    double mean = EMPTY, b = EMPTY;
    if (last) {
      double sum = 0;
      std::int64_t defined = 0;
      for (double e : eff2_) {
        if (e == EMPTY) continue;
        sum += e;
        ++defined;
      }
      mean = defined > 0 ? sum / static_cast<double>(defined) : EMPTY;
      b = (defined > 0 && sum != 0.0) ? static_cast<double>(defined) / sum : EMPTY;
    }
    const double scale = b == EMPTY ? 1.0 : b;
    sums = fresh();
    for (PassSums& p : sums) {
      if (!last) {
        p.cx.assign(eCells, 0.0);
        p.x2.assign(eCells, 0.0);
        p.np.assign(eCells, 0);
      }
    }
    // The corrected data and the difference of the last pass, a frame at
    // a time (tiled maps stay tiled).
    std::vector<CellRunEdit> cRuns(T), dRuns(T);
    // Cleared by any worker whose output could not be opened or stored. It is atomic because the
    // workers run at the same time.
    std::atomic<bool> stored{true};
    if (!ForFrames([&](int d, int f, double* v, double* r, int w) {
          PassSums& p = sums[static_cast<std::size_t>(w)];
          ApplyWindow(d, v, r, nullptr, nullptr);
          const int* bins = frameBins(d, f);
          // Flat index of the frame's first cell, shared by the data, c_ and d_.
          const std::int64_t base = (static_cast<std::int64_t>(d) * nf_ + f) * nx_ * ny_;
          const std::size_t dk = static_cast<std::size_t>(d);
          CellRunEdit& cRun = cRuns[static_cast<std::size_t>(w)];
          CellRunEdit& dRun = dRuns[static_cast<std::size_t>(w)];
          const std::int64_t frameCells = static_cast<std::int64_t>(nx_) * ny_;
          // (Every cell of the frame is written.)
          double* cv = last && c_ && cRun.OpenToOverwrite(*c_, base, frameCells) ? cRun.Values() : nullptr;
          double* cr = cv ? cRun.References() : nullptr;
          double* dv = last && d_ && dRun.OpenToOverwrite(*d_, base, frameCells) ? dRun.Values() : nullptr;
          double* dr = dv ? dRun.References() : nullptr;
          // A c_ or d_ that exists but could not be opened marks the pass as failed.
          if (last && ((c_ && !cv) || (d_ && !dv))) stored = false;
          for (int y = 0; y < ny_; ++y)
            for (int x = 0; x < nx_; ++x) {
              const std::int64_t i = static_cast<std::int64_t>(y) * nx_ + x;
              const double q = Ratio(v[i], r[i]);
              // c is the corrected value the cell had before this step.
              const Pair C = CorrectedBefore(k, d, x, y, bins[x], v[i], q);
              const double c = Ratio(C.value, C.reference);
              const bool inside = InsideE(d, x, y);
              double e = EMPTY, rr = EMPTY;
              // e and rr are looked up only where the cell and its earlier correction are both
              // positive and the cell lies inside e_.
              if (q != EMPTY && q > 0 && c != EMPTY && c > 0 && inside) {
                e = effK[static_cast<std::size_t>(EIndex(x, y, d))];
                rr = RefAt(refRatio, bins[x], y);
              }
              double D = EMPTY;
              if (e != EMPTY && rr != EMPTY) {
                // D is the step's pixel factor times the reference, minus the earlier corrected
                // value.
                D = e * rr - c;
                p.sq[dk] += D * D;
                p.se[dk] += e;
                p.n[dk] += 1;
              }
              // Step 1 stops here; only step 2 writes outputs.
              if (!last) continue;
              // Phase 4: the corrected counts where E has a value.
              Pair finalC = C;
              double finalD = D;
              const double e4 = inside ? eff2_[static_cast<std::size_t>(EIndex(x, y, d))] : EMPTY;
              // Inside e_, with a defined eff2_ value, the cell is corrected by the normalized
              // factor. Elsewhere the step's C and D stand.
              if (e4 != EMPTY && v[i] != EMPTY && r[i] != EMPTY) {
                // For example, 120 counts with eff2_ 1.1 and scale 0.8 give 105.6, over the cell's
                // own reference.
                const double corrected = v[i] * e4 * scale;
                finalC = {corrected, r[i]};
                const double r4 = RefAt(refRatio, bins[x], y);
                const double q4 = Ratio(corrected, r[i]);
                // D of phase 4 is the corrected ratio minus the rebuilt reference.
                finalD = (r4 != EMPTY && q4 != EMPTY) ? q4 - r4 : EMPTY;
              }
              if (finalD != EMPTY) {
                p.sq4[dk] += finalD * finalD;
                p.n4[dk] += 1;
              }
              if (cv) {
                cv[i] = finalC.value;
                cr[i] = finalC.reference;
              }
              if (dv) {
                dv[i] = finalD;
                // d_ holds the difference over reference 1, and EMPTY where there is none.
                dr[i] = finalD == EMPTY ? EMPTY : 1.0;
              }
            }
          // The frame's cells go back into c_ and d_ one frame at a time.
          if (cv && !cRun.Store()) stored = false;
          if (dv && !dRun.Store()) stored = false;
          // Sums for step 2's pixel factors, taken against the reference just rebuilt.
          if (!last) AddPixelFactors(refRatio, d, f, v, r, p);
        }))
      return false;
    if (!stored) {
      ProtocolText("Efficiency: zu wenig Speicher für die korrigierten Daten.\r\n");
      return false;
    }
    {
      const std::vector<double> sq = total(sums, &PassSums::sq), se = total(sums, &PassSums::se),
                                n = total(sums, &PassSums::n);
      for (int d = 0; d < nd_; ++d) {
        const std::size_t dk = static_cast<std::size_t>(d);
        // Per detector: the mean of the pixel factors used, and the sample deviation of D over
        // those cells.
        Protocol("Det %d:  Mittlere Eff-Faktor %s  Standardabweichung über Pixel: %s\r\n", d,
                 Num("%lf", n[dk] > 0 ? se[dk] / n[dk] : EMPTY).c_str(), Num("%lg", SampleSigma(sq[dk], n[dk])).c_str());
      }
      Statistics(sq, n);
    }
    // Step 1's sums become the pixel sums that step 2 applies.
    if (!last) {
      pixelSums = std::move(sums);
      continue;
    }

    // ---- phase 4
    ProtocolText("\r\n\r\nPhase 4: Normierung\r\n");
    Protocol("Efficiency Mittelwert: %s   Normierung auf 1 mit Faktor: %s\r\n", Num("%lf", mean).c_str(),
             Num("%lf", b).c_str());
    if (b == EMPTY) ProtocolText("Keine Effizienzwerte (oder ihre Summe ist 0): es wird nicht normiert.\r\n");
    double* ev = e_->ValueArray();
    double* er = e_->ReferenceArray();
    double allSq = 0, allN = 0;
    for (int d = 0; d < ed_; ++d) {
      double s = 0, sq = 0, n = 0;
      for (int y = 0; y < ey_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t ei = EIndex(x, y, d);
          const double e = Ratio(ev[ei], er[ei]);
          if (e == EMPTY) continue;
          // Every defined e_ cell is scaled; sq measures the spread about 1, the value the scaling
          // aims at.
          const double eb = e * scale;
          ev[ei] = eb;
          er[ei] = 1.0;
          s += eb;
          sq += (eb - 1) * (eb - 1);
          n += 1;
        }
      allSq += sq;
      allN += n;
      Protocol("Det %d:  Faktor-Mittelwert: %s   Standardabweichung: %s\r\n", d,
               Num("%lf", n > 0 ? s / n : EMPTY).c_str(), Num("%lg", SampleSigma(sq, n)).c_str());
    }
    Protocol("Standardabweichung über alle Detektoren: %s\r\n", Num("%lg", SampleSigma(allSq, allN)).c_str());
    ProtocolText("Abschließende Statistik\r\n");
    // The final statistics use the phase 4 differences gathered in the last pass.
    Statistics(total(sums, &PassSums::sq4), total(sums, &PassSums::n4));
  }
  // A stop after the last pass still reports false.
  if (Stopping()) return false;
  ProtocolText("\r\n\r\n====== Efficiency Berechnung beendet. ======\r\n");
  return true;
}

// New factor per detector: the sum of the curve over the sum of the detector's own data /
// reference ratios, taken over the bins where both exist. Curve values 98 and 102 against own
// ratios 50 and 52 give 200 / 102 ≈ 1.96. With no such bin, or an own sum of 0, the factor stays
// as it was.
void CT_Efficiency::PhaseTwoFactors() {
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
    // Change in percent; EMPTY when either factor is EMPTY or the old one is 0.
    const double change = (old == EMPTY || now == EMPTY || old == 0.0) ? EMPTY : (now / old - 1) * 100;
    Protocol("Det %d:  alte Faktor: %s   NEUE Faktor: %s  Veränderung: %s %%\r\n", d, Num("%lf", old).c_str(),
             Num("%lf", now).c_str(), Num("%f", change).c_str());
  }
}

// ---------------------------------------------------------------- statistics

void CT_Efficiency::Statistics(const std::vector<double>& squares, const std::vector<double>& counts) {
  // Logs, per detector, the sample deviation of the given differences (sD), the mean m of e_'s
  // defined cells and a spread s, then the deviation over all detectors. squares and counts must
  // have nd_ entries.
  ProtocolText("Berechne Standardabweichung der Pixel nach Korrektur.\r\n");
  const double* ev = e_->ValueArray();
  const double* er = e_->ReferenceArray();
  double allSq = 0, allN = 0;
  for (int d = 0; d < nd_; ++d) {
    const std::size_t k = static_cast<std::size_t>(d);
    const double sD = SampleSigma(squares[k], counts[k]);
    allSq += squares[k];
    allN += counts[k];
    // The efficiency cells count once per frame.
    double sum = 0, cells = 0;
    if (d < ed_) {
      for (int y = 0; y < ey_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t ei = EIndex(x, y, d);
          const double e = Ratio(ev[ei], er[ei]);
          if (e == EMPTY) continue;
          sum += e;
          cells += 1;
        }
    }
    // j counts each defined e_ cell once per frame. Since sum and j are both scaled by nf_, m is
    // the plain mean of the cells.
    const double j = cells * nf_;
    double m = EMPTY, s = EMPTY;
    if (j > 0) {
      m = sum * nf_ / j;
      double dev = 0;
      for (int y = 0; y < ey_ && d < ed_; ++y)
        for (int x = 0; x < ex_; ++x) {
          const std::int64_t ei = EIndex(x, y, d);
          const double e = Ratio(ev[ei], er[ei]);
          if (e == EMPTY) continue;
          dev += (e - m) * (e - m);
        }
      // With 4 cells, 2 frames and dev 0.5, j is 8 and s is 0.5 * 2 / sqrt(7) / sqrt(8), about
      // 0.134.
      if (j > 1) s = dev * nf_ / std::sqrt(j - 1) / std::sqrt(j);
    }
    // The ± part is left out when s is EMPTY or below a ten-thousandth of m.
    if (s == EMPTY || (m != EMPTY && s * 10000 < m))
      Protocol("Det %d:  Faktor-Mittelwert: %s Det-Stdabw.: %s\r\n", d, Num("%lf", m).c_str(), Num("%lg", sD).c_str());
    else
      Protocol("Det %d:  Faktor-Mittelwert: %s ± %s Det-Stdabw.: %s\r\n", d, Num("%lf", m).c_str(),
               Num("%lg", s).c_str(), Num("%lg", sD).c_str());
  }
  Protocol("Standardabweichung über alle Detektoren: %s\r\n", Num("%lg", SampleSigma(allSq, allN)).c_str());
}

}  // namespace kestrel
