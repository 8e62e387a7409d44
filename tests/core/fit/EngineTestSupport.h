/*
 * Gives the engine tests a fit whose model is any function of one coordinate and the parameter
 * values, fitted to a one-dimensional map whose sigma is supplied rather than computed.
 * FunctionFit owns the FitData with its single data set and the four maps that set points to.
 * SetData fills the observed and sigma maps, wires them into set 0 and routes the protocol into
 * the capture. InitParameters copies the Parameter list into the FitData arrays. StartMoreWorkers
 * hands each worker its own FunctionJob over the same model function. SetData must run before the
 * workers start, because their start points are scaled by the point count it records.
 */
#pragma once
// A small fit kind for the engine tests: a model of one coordinate given as
// a function of (x, parameters), fitted to a one-dimensional map of
// observed values whose sigma is given directly.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fit/CCalcFit.h"
#include "fit/FitData.h"
#include "fit/Fit_Thread.h"
#include "numeric/DoubleMap.h"

namespace kestrel::test {

using ModelFunction = std::function<double(double x, const std::vector<double>& p)>;

class FunctionJob : public CCalcFit {
 public:
  explicit FunctionJob(ModelFunction f) : f_(std::move(f)) {}
  // The model receives the point's first coordinate and the whole inherited values_ vector, so a
  // ModelFunction must index its parameters as values_ is laid out.
  double Model(const double* c) override { return f_(c[0], values_); }
  // For the derivative tests.
  using CCalcFit::Derivative;
  using CCalcFit::modelOf_;
  using CCalcFit::coords_;
  using CCalcFit::values_;

 private:
  ModelFunction f_;
};

// Collects the protocol.
class ProtocolCapture : public FitProtocolSink {
 public:
  // onText is called while the mutex is still held, so a callback must not call Text() on the same
  // capture; std::mutex is not recursive.
  void ProtocolText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    text_ += text;
    if (onText) onText(text);
  }
  std::string Text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  std::function<void(const std::string&)> onText;

 private:
  std::mutex mutex_;
  std::string text_;
};

// The wide default bounds leave a parameter practically unbounded; link is copied unchanged into
// data_.link.
struct Parameter {
  std::string name;
  double value = 0;
  bool fit = true;
  int link = 0;
  double lower = -1e308, upper = 1e308;
};

class FunctionFit : public Fit_Thread {
 public:
  FunctionFit(ModelFunction f, std::vector<Parameter> parameters, int workers = 1)
      : Fit_Thread(&data_), f_(std::move(f)), parameters_(std::move(parameters)) {
    // The one data set created here is the set 0 that SetData fills.
    data_.CreateDataSets(1);
    SetWorkerCount(workers);
  }

  bool InitParameters() override {
    // Entries go to indices k + 1, so parameters_[0] lands at index 1 and index 0 is never
    // written; a failed CreateParameters stops before any copying.
    if (!data_.CreateParameters(static_cast<int>(parameters_.size()))) return false;
    for (std::size_t k = 0; k < parameters_.size(); ++k) {
      const std::size_t i = k + 1;
      data_.name[i] = parameters_[k].name;
      data_.value[i] = parameters_[k].value;
      data_.fit[i] = parameters_[k].fit ? 1 : 0;
      data_.link[i] = parameters_[k].link;
      data_.lower[i] = parameters_[k].lower;
      data_.upper[i] = parameters_[k].upper;
    }
    return true;
  }

  // Sigma given directly by the sigma values of the data.
  void CalcSigmaMaps(double) override {}

  bool StartMoreWorkers(int dataSet, void* data) override {
    auto job = std::make_shared<FunctionJob>(f_);
    if (!job->Setup(dataSet, static_cast<FitData*>(data), 1, 1, true)) return false;
    // The start point is NextFraction() scaled by the point count; a fraction of 0.5 with 10
    // points gives point 5, and before SetData points_ is 0, so every start is 0.
    job->SetStartPoint(static_cast<std::int64_t>(NextFraction() * static_cast<float>(points_)));
    return AddFitWorker(job);
  }

  // Observed y with their sigma at x = 0, 1, ... (coordinates = indices
  // scaled by xStep).
  void SetData(const std::vector<double>& y, const std::vector<double>& sigma, double xStep = 1.0) {
    // sigma is read at the same indices as y, so it needs at least y.size() entries.
    const int n = static_cast<int>(y.size());
    points_ = n;
    observed_.Create(n);
    calculated_.Create(n);
    difference_.Create(n);
    sigmaMap_.Create(n);
    for (int i = 0; i < n; ++i) {
      observed_.ValueArray()[i] = y[static_cast<std::size_t>(i)];
      // Every point gets reference 1.0, as does every sigma below.
      observed_.ReferenceArray()[i] = 1.0;
      sigmaMap_.ValueArray()[i] = sigma[static_cast<std::size_t>(i)];
      sigmaMap_.ReferenceArray()[i] = 1.0;
    }
    observed_.SetStep(1, xStep);
    FitDataSet& set = data_.sets[0];
    set.observed = &observed_;
    set.calculated = &calculated_;
    set.difference = &difference_;
    set.sigma = &sigmaMap_;
    // Sends the fit's protocol text into capture, where tests read it through Text().
    data_.protocol = capture;
  }

  std::shared_ptr<ProtocolCapture> capture = std::make_shared<ProtocolCapture>();
  FitData data_;
  DoubleMap observed_, calculated_, difference_, sigmaMap_;

 private:
  ModelFunction f_;
  std::vector<Parameter> parameters_;
  int points_ = 0;
};

}  // namespace kestrel::test
