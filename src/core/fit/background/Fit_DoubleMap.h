#pragma once
// Fit_DoubleMap: the fit of a smooth radial background (BackgroundModel.h)
// to one or more maps, one data set per map. Its parameters come from the
// pages of its configuration (FitConfigure) and go back there while it
// runs, so the configuration sheet shows where the fit stands.
//
// A run: unless "OnlyCalc", the engine; with "RepeatOneStep" and a step
// size other than 1, the engine once more with step 1; then, with
// "LastCal" or "OnlyCalc", the model at every cell of the calculated maps
// (three-dimensional maps only; other maps are named in the protocol).

#include <memory>
#include <string>

#include "fit/Fit_Thread.h"
#include "fit/background/FitConfigure.h"

namespace kestrel {

class Fit_DoubleMap : public Fit_Thread {
 public:
  // kind 1: the background fit (the only kind there is).
  Fit_DoubleMap(FitData* data, std::shared_ptr<FitConfigureHolder> settings, int kind = 1);
  const char* ClassName() const override { return "Fit_DoubleMap"; }

  bool Calculate() override;
  bool InitParameters() override;
  void ApplyLinks(FitData& data) override;
  bool StartMoreWorkers(int dataSet, void* data) override;
  bool CalcDataSet(int dataSet, FitData& data) override;
  bool AnalyticDerivatives() const override { return true; }
  void WriteProtocol(int stage) override;

  // The model at every cell of each data set's calculated map; false when
  // memory failed on the way (the protocol says so).
  bool FitDone();

  // Threads of the whole-array calculation (default: 1 with
  // "SingleThread", else 2).
  void SetWholeMapThreads(int n) { wholeMapThreads_ = n; }

  const std::shared_ptr<FitConfigureHolder>& Settings() const { return settings_; }
  // Parameters after the run (1..10) and their standard deviations.
  const std::vector<double>& FinalValues() const { return finalValues_; }
  const std::vector<double>& FinalDeviations() const { return finalDeviations_; }
  // The kind the fit was made with.
  int Kind() const { return kind_; }
  // Why the ended fit is not to be trusted (empty when it is): it did not
  // converge within "MaxIter", was stopped, left a fitted parameter
  // undetermined by the data or not finite. Calculate then returns false
  // and the protocol says "Die Anpassung ist nicht vertrauenswürdig: ...".
  const std::string& Untrusted() const { return untrusted_; }

 private:
  std::shared_ptr<FitConfigureHolder> settings_;
  FitConfigure start_;
  int kind_ = 1;
  int pointStep_ = 1;
  int wholeMapThreads_ = 0;
  std::vector<double> finalValues_;
  std::vector<double> finalDeviations_;
  std::string untrusted_;
  bool JudgeResult();
};

}  // namespace kestrel
