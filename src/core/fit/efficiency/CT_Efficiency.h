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
// The efficiency map E is the product; C and D are for inspection.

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
  struct Maps;
  bool Stopping();
  void Protocol(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void ProtocolText(const std::string& text);
  bool ReadAngles();
  void BuildBins();
  bool Window();
  bool Phase1();
  bool Phase2();
  bool Phase3();
  bool Phase4();
  void Statistics();
  // Rebuilds the reference curve from the column sums (phase 2).
  void ReferenceCurve();
  void CurveDeviations(const char* format);
  // Runs fn(first, last, worker) over [0, count) on the job's threads.
  template <class Fn>
  void ForRange(std::int64_t count, Fn&& fn);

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
  std::vector<double> sumData_, sumRef_;  // phase 2: per detector and bin
  std::vector<double> curve_;             // phase 2: the reference curve
};

}  // namespace kestrel
