#pragma once
// FitData: the shared state of one fit -- its data sets, parameters,
// curvature matrix and the sums of an evaluation pass -- guarded by one
// mutex. The fit thread owns one; its calculation jobs get a pointer.
//
// Parameters and the curvature matrix are numbered from 1. The curvature
// matrix alpha (P x P) and the gradient beta are indexed by the number of a
// fitted parameter (the m-th parameter whose fit flag is set).
//
// The maps of a data set are not owned: whoever builds the fit keeps them
// alive until the fit thread has ended.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fit/CombinedPoints.h"
#include "fit/FitSinks.h"
#include "numeric/Empty.h"

namespace kestrel {

class DoubleMap;
class NexusTree;
class ExperimentParameterLayer;

// The work of one data set in one pass is handed out in blocks of
// consecutive points (rows or planes of the observed map); every block is
// claimed by exactly one job.
class FitClaims {
 public:
  // blockSize points per block over pointCount points; all unclaimed.
  void Reset(std::int64_t pointCount, std::int64_t blockSize);
  // All blocks unclaimed again.
  void Clear();
  // Claims the first unclaimed block at or after `from` (wrapping around);
  // -1 when every block is taken.
  std::int64_t ClaimFrom(std::int64_t from);
  std::int64_t Blocks() const { return static_cast<std::int64_t>(flags_.size()); }
  std::int64_t BlockSize() const { return blockSize_; }
  std::int64_t PointCount() const { return pointCount_; }
  // Points of a block (the last may be shorter).
  std::int64_t BlockBegin(std::int64_t block) const { return block * blockSize_; }
  std::int64_t BlockEnd(std::int64_t block) const;
  // The first point of the first unclaimed block (0 when none).
  std::int64_t FirstUnclaimed() const;

 private:
  std::vector<std::atomic<std::uint8_t>> flags_;
  std::int64_t blockSize_ = 1;
  std::int64_t pointCount_ = 0;
};

struct FitDataSet {
  DoubleMap* calculated = nullptr;  // "Calculated Data": the model
  DoubleMap* difference = nullptr;  // "Differenz Data": observed - model
  DoubleMap* observed = nullptr;    // the measured data (value / reference)
  DoubleMap* spare1 = nullptr;      // not used by the engine
  DoubleMap* spare2 = nullptr;
  DoubleMap* sigma = nullptr;       // standard deviation of each point
  NexusTree* tree = nullptr;
  std::shared_ptr<FitDisplay> view;  // may be null
  ExperimentParameterLayer* detectors = nullptr;  // detector sets; may be null
  std::shared_ptr<FitClaims> claims = std::make_shared<FitClaims>();
  // When set, the observed map's cells are combined observations
  // (CombinedPoints.h) and the fit takes its means and weights from here.
  std::shared_ptr<const CombinedPoints> combined;
};

class FitData {
 public:
  FitData() = default;
  FitData(const FitData&) = delete;
  FitData& operator=(const FitData&) = delete;

  // Creates the data-set part with n >= 1 entries (all empty).
  void CreateDataSets(int n);
  // Creates the parameter part with P entries and their defaults; false
  // when the memory cannot be had.
  bool CreateParameters(int count);
  // Copies everything into `target` (the trial copy of a step); false when
  // the target's parameter part cannot be made.
  bool CopyTo(FitData& target) const;

  int DataSetCount() const { return static_cast<int>(sets.size()); }
  int ParameterCount() const { return parameterCount; }
  int FittedCount() const;
  // The number (1..P) of the m-th fitted parameter, 0 when there is none.
  int FittedParameter(int m) const;
  double& Alpha(int j, int k) { return alpha[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(k)]; }
  double Alpha(int j, int k) const { return alpha[static_cast<std::size_t>(j) * stride + static_cast<std::size_t>(k)]; }

  // ---- data sets ----
  std::vector<FitDataSet> sets;
  void* settings = nullptr;  // the fit kind's settings record (not owned)
  std::shared_ptr<FitProtocolSink> protocol;
  double referenceMonitor = 1.0;
  int coordinatesPerPoint = 1;

  // ---- sums of one evaluation pass ----
  double points = 0;  // N; after the pass the reduced chi-square
  double usedPoints = 0;  // N of the last whole pass (points with a model value)
  double chiSquare = 1e307;
  double sumAbsDifference = 0;
  double sumWeightedObserved2 = 0;
  double sumAbsObserved = 0;
  std::atomic<std::int64_t> progress{0};  // points examined in this pass
  // Points of this pass that a job left out because it was asked to stop.
  std::atomic<std::int64_t> skipped{0};
  // Set when the fit is aborted: jobs leave the rest of their points.
  std::atomic<bool> abort{false};
  int iteration = -1;

  // ---- parameters, 1-based (index 0 unused) ----
  int parameterCount = 0;
  std::vector<std::string> name;
  std::vector<double> value;
  std::vector<std::uint8_t> fit;
  std::vector<double> absoluteStep;
  std::vector<double> relativeStep;
  std::vector<int> link;
  std::vector<double> beta;
  std::vector<double> deviation;  // standard deviation, EMPTY until known
  std::vector<double> upper;
  std::vector<double> lower;
  std::vector<double> alpha;  // (P+1) x (P+1), row-major
  std::size_t stride = 0;

  mutable std::mutex mutex;
};

}  // namespace kestrel
