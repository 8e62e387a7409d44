#pragma once
// CT_Efficiency: the relative efficiency of every pixel of the area
// detectors, from one measurement of a powder-like sample, as a job.
//
// It works on the maps of a FitData with one data set:
//   observed  O   the counts (x, y, frame, detector), value = counts,
//                 reference = monitor
//   calculated C  the corrected data (same shape as O)
//   difference D  corrected data minus the reference curve (same shape)
//   spare1    Ref the reference matrix: 1901 angle bins (0.1 degree from
//                 -10 degrees) x 256 rows
//   spare2    E   the efficiency map: 256 x 256 x 4 (x, y, detector)
// and writes a German protocol to the FitData's protocol sink. The steps:
// the detector windows, the balance of the detectors (phase 1), the
// integration along the rows into one curve per detector (phase 2), the
// factors of single pixels against the common curve (phase 3) and the
// normalisation of the efficiency map to a mean of 1 (phase 4), each
// followed by the statistics of the corrected data.
//
// The efficiency map E is the product; C and D are for inspection and may
// be left out (null): the statistics are worked out while the frames pass.
//
// The counts are read a block of frames at a time, eight times over: from
// the observed map, or from an EfficiencyFrames source (the measurement
// itself) when the job is given one, so that no map of every frame is
// needed. What a step leaves in C and D for later steps is worked out again
// from the counts and the (small) factors, curves and maps of the steps.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jobs/CThreadBasic.h"
#include "numeric/Empty.h"

namespace kestrel {

class DoubleMap;
class FitData;
class FitProtocolSink;
class NexusTree;

// Where the job reads the counts when it has no observed map: the frames of
// every detector, first axis fastest, value and reference (monitor) per
// pixel; EMPTY where there is nothing.
class EfficiencyFrames {
 public:
  virtual ~EfficiencyFrames() = default;
  virtual int Columns() const = 0;
  virtual int Rows() const = 0;
  virtual int Frames() const = 0;
  virtual int Detectors() const = 0;
  // Frames first .. first + count - 1 of detector d into values and
  // references (Columns x Rows cells per frame). False when they cannot be
  // had at all (frames that cannot be read come as EMPTY).
  virtual bool Read(int detector, int first, int count, std::vector<double>& values,
                    std::vector<double>& references) = 0;
};

// What the job needs of one detector.
struct EfficiencyDetector {
  std::string name;
  std::string groupPath;
  double referenceX = 128;  // x0, channels
  double pixelSizeX = 0.1;  // px
  double distance = 0;      // L, in the pixel size's unit
  // The active window (columns left..right-1, rows lower..upper-1); EMPTY:
  // the detector's edge.
  double left = EMPTY, right = EMPTY, lower = EMPTY, upper = EMPTY;
  // Detector and house angle of every frame (degrees). No angles: the
  // position of the detector cannot be determined.
  std::vector<double> angle;
  std::vector<double> house;
  bool hasAngles = false;
};

class CT_Efficiency : public CThreadBasic {
 public:
  // Number of angle bins of the reference matrix and the bin width.
  static constexpr int kBins = 1901;
  // The size of the efficiency map the views make.
  static constexpr int kPixels = 256;
  static constexpr int kDetectors = 4;

  // Reads the slots of `data` (not owned; it must outlive the job): the
  // maps, the tree and the detector sets (geometry and windows).
  explicit CT_Efficiency(FitData* data);
  const char* ClassName() const override { return "CT_Efficiency"; }

  // The whole calculation; true when it reached its end.
  bool Calculate() override;

  // The detectors as given (angles included): the job then reads nothing
  // from a tree (a measurement held in memory, tests, benchmarks).
  void SetDetectors(std::vector<EfficiencyDetector> detectors);
  const std::vector<EfficiencyDetector>& Detectors() const { return detectors_; }
  // Threads sharing the passes over the frames (default 1).
  void SetThreads(int n) { threads_ = n < 1 ? 1 : n; }
  // Reads the counts from `frames` instead of the observed map (which may
  // then be null).
  void SetFrames(std::shared_ptr<EfficiencyFrames> frames) { frames_ = std::move(frames); }
  // Frames read at a time from the source.
  static constexpr int kBlockFrames = 16;
  // Keeps what the job works on (maps, FitData) alive as long as the job.
  void KeepAlive(std::shared_ptr<void> owner) { keepAlive_ = std::move(owner); }
  // Stops the calculation at its next check; for an owner that goes away.
  void Abort() { aborted_.store(true); }
  bool Aborted() const { return aborted_.load(); }

  // The detector factors F after the run (EMPTY where a detector had none).
  const std::vector<double>& Factors() const { return factors_; }

  // The angle bin of a scattering angle: (theta + 10) x 10, -1 outside
  // (-10, 180].
  static int AngleBin(double theta);
  // The scattering angle of column x of a detector in a frame, EMPTY when
  // it cannot be determined.
  static double ColumnAngle(const EfficiencyDetector& detector, int frame, double x);

 private:
  // Sums of one pass, per thread.
  struct PassSums;
  bool Stopping();
  void Protocol(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ProtocolText(const std::string& text);
  bool ReadAngles();
  void BuildBins();
  // Runs fn(d, f, values, references, worker) over every frame of every
  // detector, a block of frames at a time; the window is applied first.
  template <class Fn>
  bool ForFrames(Fn&& fn);
  void ApplyWindow(int d, double* v, double* r, long long* before, long long* after) const;
  // Rebuilds the reference curve from the column sums (phase 2).
  void ReferenceCurve();
  void CurveDeviations(const char* format);
  void PhaseTwoFactors();
  void Statistics(const std::vector<double>& squares, const std::vector<double>& counts);
  // Runs fn(first, last, worker) over [0, count) on the job's threads.
  template <class Fn>
  void ForRange(std::int64_t count, Fn&& fn);
  // The corrected value (C) of a cell as phases 1 to 3 leave it, before
  // phase 3 step k has rebuilt the reference (k = 0: as phase 2 leaves it).
  struct Pair {
    double value, reference;
  };
  Pair CorrectedBefore(int k, int d, int x, int y, int bin, double v, double q) const;
  // The ratio of the reference matrix at (bin, row); EMPTY outside.
  double RefAt(const std::vector<double>& ratios, int bin, int y) const;
  void TakeRef(std::vector<double>& ratios) const;
  void TakeEff(std::vector<double>& ratios) const;
  std::int64_t EIndex(int x, int y, int d) const;
  bool InsideE(int d, int x, int y) const { return d < ed_ && x < ex_ && y < ey_; }
  void AddPixelFactors(const std::vector<double>& refRatio, int d, int f, const double* v, const double* r,
                       PassSums& sums) const;
  void ApplyPixelFactors(std::vector<PassSums>& sums);
  bool RebuildReference(const std::vector<double>& effRatio);

  FitData* data_;
  DoubleMap* o_ = nullptr;
  DoubleMap* c_ = nullptr;
  DoubleMap* d_ = nullptr;
  DoubleMap* ref_ = nullptr;
  DoubleMap* e_ = nullptr;
  NexusTree* tree_ = nullptr;
  double referenceMonitor_ = 10000.0;
  std::vector<EfficiencyDetector> detectors_;
  bool detectorsGiven_ = false;
  int threads_ = 1;
  std::atomic<bool> aborted_{false};
  std::shared_ptr<void> keepAlive_;

  // sizes of O, of E and of Ref
  int nx_ = 0, ny_ = 0, nf_ = 0, nd_ = 0;
  int ex_ = 0, ey_ = 0, ed_ = 0;
  int rx_ = 0, ry_ = 0;
  // bin of column x in frame f of detector d at (d * nf + f) * nx + x;
  // kNoPosition where the angle cannot be determined, kOutside outside the
  // bins.
  static constexpr int kNoPosition = -1;
  static constexpr int kOutside = -2;
  std::vector<int> bins_;
  std::vector<double> factors_;
  std::vector<double> factors1_, factors2_;  // after phase 1 and after phase 2
  double level0_ = EMPTY;                    // S[0] / R[0] of phase 1
  std::vector<double> eff1_, eff2_;          // E ratios after the pixel factors of phase 3 steps 1 and 2
  std::shared_ptr<EfficiencyFrames> frames_;
  std::vector<double> blockValues_, blockReferences_;
  // Set when the window emptied a cell of the block (ApplyWindow).
  mutable std::atomic<bool> windowChanged_{false};
  std::vector<double> sumData_, sumRef_;  // phase 2: per detector and bin
  std::vector<double> curve_;             // phase 2: the reference curve
};

}  // namespace kestrel
