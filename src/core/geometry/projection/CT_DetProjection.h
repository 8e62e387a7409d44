#pragma once
// The projection worker: computes one frame of one detector (sums over rows
// or columns, per-pixel scattering angles, or the flat-cone reciprocal map)
// and hands what it computed to the run's ordered merge, which adds the
// blocks into the one map in block order (see numeric/OrderedMerge.h): the
// map's bits do not depend on how many workers run or which ends first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "geometry/DetectorGeometry.h"
#include "geometry/projection/PowderBinTable.h"
#include "geometry/projection/ProjectionRecord.h"
#include "geometry/projection/ProjectionResult.h"
#include "jobs/CalcThread.h"
#include "numeric/OrderedMerge.h"

namespace kestrel {

class ExperimentParameterDetector;
class NexusTree;

// The values of one detector set a worker needs, copied when the worker is
// set up (the sets may be edited while workers run).
struct ProjectionDetector {
  DetectorValues geometry;
  int pixelsX = 256, pixelsY = 256;
  double windowX1 = 5, windowX2 = 250, windowY1 = 5, windowY2 = 250;
  std::string groupPath;
  std::string efficiencyPath;  // "" without efficiency
  int number = 0;  // position among all detector sets
  int used = 0;    // position among the used detector sets

  static ProjectionDetector From(const ExperimentParameterDetector& set, int used);
};

// Frame-sized buffers that the workers of a run pass on to each other, so
// that a frame's arrays are not taken from and given back to the system for
// every worker.
template <class T>
class VectorPool {
 public:
  std::vector<T> Take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::vector<T> b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  // Never throws (buffers are given back by destructors): without memory for
  // the pool's slot the buffer goes.
  void Give(std::vector<T>&& buffer) noexcept {
    if (buffer.capacity() == 0) return;
    std::lock_guard lock(mutex_);
    try {
      if (free_.size() < 64) free_.push_back(std::move(buffer));
    } catch (...) {
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::vector<T>> free_;
};
using BufferPool = VectorPool<double>;

// What the manager and its workers share for one run; fixed while workers run.
struct ProjectionRun {
  int mode = 0;
  NexusTree* tree = nullptr;
  DoubleMap* map = nullptr;  // the view's map
  int usedDetectors = 1;
  // Modes 5 and 6: bins B and bins per degree c.
  int bins = 0;
  double binsPerDegree = 10.0;
  // Mapping modes (7 to 9).
  double columnStep = 1.0, columnOrigin = 0.0, rowStep = 1.0, rowOrigin = 0.0;
  int columns = 0, rows = 0;
  // Mode 7: the largest run value, which lies on the upper edge of the map.
  double rowMax = 0.0;
  bool hasRecord = false;
  ProjectionMapRecord record;
  // Mode 8: lattice scales.
  double scaleA = 1.0, scaleB = 1.0;
  double rowLimits[4] = {0, 0, 0, 0};  // p0 .. p3
  // Counters for progress and benchmarks.
  mutable std::atomic<std::int64_t> pixels{0};
  mutable std::atomic<std::int64_t> framesDone{0};  // frames of finished workers
  mutable std::atomic<int> failedFrames{0};
  // The frames whose pixels could not be read (a damaged chunk, a missing
  // filter), by detector group path, for the run's notes.
  mutable std::mutex unreadableMutex;
  mutable std::vector<std::pair<std::string, int>> unreadable;
  // Frames whose detector data could not be read (among the failed frames).
  mutable std::atomic<int> unreadFrames{0};
  mutable BufferPool buffers;
  // Modes 5 and 6: the powder bins of the detectors at their angles.
  PowderBinCache powderBins;
  // The workers' additions into the map, in the order of their blocks.
  mutable OrderedMerge merge;
};


// The rows a column uses: from `lower` to `upper` - 1 within first .. last - 1.
struct RowRange {
  int lower = 0;
  int upper = 0;
};
// Row limits for a detector at alpha (degrees): w = alpha below 90, else
// 180 - alpha; upper = min(last, int(w p0 + p1)), lower = max(first, int(w p2 + p3)).
// All four coefficients 0 remove the limit.
RowRange LimitRows(const double p[4], double alpha, int first, int last);

// Adds one finished result into the run's map (thread-safe).
void MergeProjectionResult(const ProjectionRun& run, ProjectionResult& result);

class CT_DetProjection : public CalcThread {
 public:
  CT_DetProjection() { SetName("DetProjection"); }
  const char* ClassName() const override { return "CT_DetProjection"; }

  void Setup(std::shared_ptr<const ProjectionRun> run, const ProjectionDetector& detector, int frame,
             double weight, bool useWindow, const std::string& entry);

  // Modes 5, 6 (into a map) and 8: this worker projects the frames frame .. frame + n - 1 of its
  // detector, one after another, with weights[i] as the weight of frame + i
  // (Setup's frame and weight are the first). A block of frames per worker
  // keeps the cost of starting workers small against the work.
  void SetFrameBlock(std::vector<double> weights) { blockWeights_ = std::move(weights); }
  // The worker's number in the run's ordered merge (from OrderedMerge::NewBlock);
  // without one (-1) its result is added into the map as soon as it ends.
  void SetMergeBlock(std::int64_t block) { mergeBlock_ = block; }

  bool Calculate() override;

  ProjectionResult* Result() const { return result_.get(); }

 private:
  bool Sums();
  bool Angles();
  // Modes 5 and 6 into a map: the worker's frames (one, or its block) binned
  // by the run's powder bin tables.
  bool Powder();
  // Reads this worker's frame of `data`; a frame that cannot be read is
  // counted and named for the run's notes.
  bool ReadPixels(class NXattribute* data, std::vector<double>& pixels) const;
  bool FlatCone();
  // Area of the frame: columns x1 .. x2 - 1, rows y1 .. y2 - 1.
  void Area(int columns, int rows, int& x1, int& x2, int& y1, int& y2) const;
  double DetectorAngle(int frame) const;
  class NXattribute* EfficiencyNode() const;

  // The pixels of one frame (and the efficiency factors, when used) in
  // buffers borrowed from the run's pool and given back when done.
  struct BorrowedFrame {
    BorrowedFrame(BufferPool& from, bool withEfficiency)
        : pool(from), pixels(from.Take()), efficiency(withEfficiency ? from.Take() : std::vector<double>()) {}
    ~BorrowedFrame() {
      pool.Give(std::move(pixels));
      pool.Give(std::move(efficiency));
    }
    BorrowedFrame(const BorrowedFrame&) = delete;
    BorrowedFrame& operator=(const BorrowedFrame&) = delete;
    BufferPool& pool;
    std::vector<double> pixels;
    std::vector<double> efficiency;
  };
  // Reads this worker's frame of `data` (n pixels); an efficiency node whose
  // factors cannot be read is dropped (set to null). False when the frame
  // cannot be read.
  bool ReadFrame(class NXattribute* data, std::int64_t n, class NXattribute*& efficiencyNode,
                 BorrowedFrame& frame) const;

  // Hands the worker's additions (its result, powder sums and cell log) to
  // the run's merge; called once on every way out of Calculate.
  void Deliver();

  std::shared_ptr<const ProjectionRun> run_;
  std::int64_t mergeBlock_ = -1;
  std::shared_ptr<PowderSums> powderSums_;  // modes 5 and 6 into a map
  DoubleMap* powderTarget_ = nullptr;
  std::shared_ptr<std::vector<CellAddition>> cellLog_;  // mode 8
  ProjectionDetector detector_;
  int frame_ = 0;
  double weight_ = 1.0;
  std::vector<double> blockWeights_;
  bool useWindow_ = false;
  std::string entry_;
  std::shared_ptr<ProjectionResult> result_;
};

}  // namespace kestrel
