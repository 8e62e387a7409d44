#pragma once
// CCalcFit: the calculation job of a fit. It evaluates the model and its
// derivatives on the points of one data set that it claims, and adds its
// share of the curvature matrix, the gradient and the sums into the fit's
// FitData once, when it is through.
//
// Each fit kind derives its own job and overrides Model (and, when it can
// do better than forward differences, Derivatives or the whole point
// evaluation).

#include <cstdint>
#include <vector>

#include "jobs/CCalcBasic.h"

namespace kestrel {

class FitData;

class CCalcFit : public CCalcBasic {
 public:
  CCalcFit();
  const char* ClassName() const override { return "CCalcFit"; }

  // Prepare (when set up), phase 3 unless single-worker, then Dispatch.
  bool Calculate() override;

  // mode 1: point by point, 2: by planes. batchSize points are evaluated
  // together.
  virtual bool Setup(int dataSet, FitData* data, int batchSize, int mode, bool singleWorker);
  // Fit-kind hook before the points are evaluated; false ends the job.
  virtual bool Prepare() { return true; }
  virtual void OnAbort() {}
  virtual bool Dispatch(int dataSet, int mode);
  virtual bool CalcPoints(int dataSet);
  virtual bool CalcPlanes(int dataSet);
  // The model at the coordinates (coordinates[0..C-1]); EMPTY when the
  // point has no model value.
  virtual double Model(const double* coordinates);
  // Forward differences of the model for the batch slot, into Derivative(slot, i).
  virtual void Derivatives(int slot);
  virtual void ModelPlane() {}
  virtual bool IsFatal(double /*modelValue*/) { return false; }
  virtual bool AcceptPoint(const double* /*coordinates*/, std::int64_t /*point*/) { return true; }
  virtual void BeforePlanes() {}

  // Only every step-th point is fitted (1: all).
  void SetPointStep(int step) { pointStep_ = step < 1 ? 1 : step; }
  int PointStep() const { return pointStep_; }
  // The point (and so the block) where the job starts claiming.
  void SetStartPoint(std::int64_t point) { startPoint_ = point; }
  std::int64_t StartPoint() const { return startPoint_; }
  int DataSet() const { return dataSet_; }
  FitData* Fit() const { return fit_; }
  bool IsSetUp() const { return setUp_; }

  // The job's private sums (for tests).
  double PartialChiSquare() const { return chiSquare_; }
  double PartialPoints() const { return points_; }

 protected:
  // Adds one evaluated point to the private sums: o the observed value
  // (scaled by the reference monitor), model its model value, w its weight,
  // derivatives[m] the derivative by the m-th fitted parameter (1..mfit).
  void AddPoint(double o, double model, double w, const double* derivatives);
  // Adds the private sums into FitData under its mutex (once).
  void Commit();
  // The private values with the links applied.
  void ApplyLinks(std::vector<double>& values) const;
  double& Derivative(int slot, int parameter) {
    return derivatives_[static_cast<std::size_t>(slot) * static_cast<std::size_t>(p_ + 1) +
                        static_cast<std::size_t>(parameter)];
  }
  // Copies the parameter part of FitData into the private arrays.
  bool LoadParameters();

  int dataSet_ = 0;
  FitData* fit_ = nullptr;
  int mode_ = 1;
  int batch_ = 1;
  int pointStep_ = 1;
  bool singleWorker_ = false;
  bool setUp_ = false;
  std::int64_t startPoint_ = 0;
  int p_ = 0;         // parameter count
  int mfit_ = 0;      // fitted parameter count
  int coordinates_ = 1;
  std::vector<std::uint8_t> fitFlags_;
  std::vector<int> links_;
  std::vector<double> absoluteSteps_;
  std::vector<double> relativeSteps_;
  std::vector<double> values_;     // private parameter values
  std::vector<int> fitted_;        // fitted_[m] = parameter number, m = 1..mfit
  double referenceMonitor_ = 1.0;

  // batch work arrays
  std::vector<double> coords_;     // B x (C + 1)
  std::vector<std::int64_t> pointOf_;
  std::vector<double> modelOf_;
  std::vector<double> derivatives_;  // B x (P + 1)

  // private sums; alpha and beta by fitted number
  std::vector<double> alpha_;  // (mfit + 1)^2, lower triangle used
  std::vector<double> beta_;
  double chiSquare_ = 0, points_ = 0, sumAbsDiff_ = 0, sumAbsObs_ = 0, sumWObs2_ = 0;
  std::int64_t examined_ = 0, skippedByStop_ = 0;
  bool committed_ = false;
};

}  // namespace kestrel
