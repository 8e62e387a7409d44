/*
 * Runs the background fit over maps. Calculate copies the shared configuration into start_, runs
 * the engine inherited from Fit_Thread, judges the result, writes values back to the shared pages
 * and can then fill every cell of the calculated maps. Parameters are numbered from 1 in page
 * order, General then Background, and InitParameters, ApplyLinks and FitDone all rely on that
 * numbering. The per-point work is done by CCalcFitBgr jobs. These either run as workers that
 * start at a point chosen by NextFraction within the unclaimed range, or as one call per data set.
 */
#include "fit/background/Fit_DoubleMap.h"

#include <algorithm>
#include <cmath>

#include "support/FormatText.h"

#include "fit/background/BackgroundModel.h"
#include "fit/background/CCalcFitBgr.h"
#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

Fit_DoubleMap::Fit_DoubleMap(FitData* data, std::shared_ptr<FitConfigureHolder> settings, int kind)
    : Fit_Thread(data), settings_(std::move(settings)), kind_(kind) {
  SetName("DoubleMap Fit");
  // A null holder is replaced by one holding the background defaults, so settings_ is never null
  // afterwards.
  if (!settings_) settings_ = std::make_shared<FitConfigureHolder>();
}

// Fills slots 1..count from a locked copy of the configuration. With the defaults, slot 1 is
// "Factor X" and slot 10 is "a6". Any fit value other than 1 means not fitted.
bool Fit_DoubleMap::InitParameters() {
  FitData& data = Data();
  const FitConfigure config = settings_->Get();
  const int count = config.ParameterCount();
  if (!data.CreateParameters(count)) return false;
  SetSigmaLimit(config.SigmaLimit());
  int i = 1;
  for (const FitConfigPage* page : config.Pages()) {
    for (const FitPageParameter& p : page->parameters) {
      const std::size_t k = static_cast<std::size_t>(i++);
      data.name[k] = p.name;
      data.value[k] = p.value;
      data.fit[k] = p.fit == 1 ? 1 : 0;
      data.lower[k] = p.lower;
      data.upper[k] = p.upper;
    }
  }
  SetMaxIterations(config.MaxIter());
  return true;
}

void Fit_DoubleMap::ApplyLinks(FitData& data) {
  Fit_Thread::ApplyLinks(data);
  // Writes each current value back to the page parameter with the same index, under the holder's
  // lock. Page parameters beyond data.ParameterCount() keep their values.
  settings_->Update([&](FitConfigure& config) {
    int i = 1;
    for (FitConfigPage* page : config.Pages())
      for (FitPageParameter& p : page->parameters) {
        if (i <= data.ParameterCount()) p.value = data.value[static_cast<std::size_t>(i)];
        ++i;
      }
  });
}

bool Fit_DoubleMap::StartMoreWorkers(int dataSet, void* data) {
  auto* fitData = static_cast<FitData*>(data);
  if (!fitData) return false;
  auto job = std::make_shared<CCalcFitBgr>();
  // A job runs single-threaded when SingleThread is set or when a worker already exists.
  const bool single = start_.SingleThread() != 0 || WorkerCount() > 0;
  if (!job->Setup(dataSet, fitData, 1, 1, single)) return false;
  job->SetPointStep(pointStep_);
  const FitClaims& claims = *fitData->sets[static_cast<std::size_t>(dataSet)].claims;
  const double open = static_cast<double>(claims.PointCount() - claims.FirstUnclaimed());
  // Start point = first unclaimed + fraction × open points. For example, 1000 points with 200
  // claimed and a fraction of 0.5 start at 200 + 400 = 600.
  job->SetStartPoint(claims.FirstUnclaimed() + static_cast<std::int64_t>(NextFraction() * open));
  return AddFitWorker(job);
}

bool Fit_DoubleMap::CalcDataSet(int dataSet, FitData& data) {
  auto job = std::make_shared<CCalcFitBgr>();
  // Always set up single-threaded and calculated directly, without adding a worker.
  if (!job->Setup(dataSet, &data, 1, 1, true)) return false;
  job->SetPointStep(pointStep_);
  return job->Calculate();
}

void Fit_DoubleMap::WriteProtocol(int stage) {
  // Only stage 211 adds the configuration header. Its values come from start_, this run's
  // snapshot, so later edits on the sheet do not show.
  if (stage == 211) {
    const FitConfigure& c = start_;
    ProtocolText("**** DoubleMap Fit ****");
    Protocol("\r\n\r\nFIT Configuration\r\n-----------------\r\nConfig-File: %s\r\nMaximum Interations: %d\r\n",
             c.configFile.c_str(), c.MaxIter());
    Protocol("Start Lambda: %f\r\nStepsize: %d\r\nSigma Limit: %f\r\nOptions:", StartLambda(), pointStep_,
             c.SigmaLimit());
    std::string flags;
    if (c.OnlyCalc()) flags += "Only Calculation,";
    if (c.RepeatOneStep()) flags += "Repeat with stepsize 1,";
    if (c.LastCal()) flags += "Calculate whole array,";
    if (c.SingleThread()) flags += "Use only one Thread";
    ProtocolText(flags);
    Protocol("\r\n%s\r\n", c.Comment().c_str());
  }
  Fit_Thread::WriteProtocol(stage);
}

bool Fit_DoubleMap::FitDone() {
  FitData& data = Data();
  bool whole = true;
  // A positive wholeMapThreads_ overrides the choice made from SingleThread.
  const int threads = wholeMapThreads_ > 0 ? wholeMapThreads_ : (start_.SingleThread() ? 1 : 2);
  for (int k = 0; k < data.DataSetCount(); ++k) {
    if (Aborted()) return false;
    // The parameters as the pages now hold them.
    InitParameters();
    ResetClaims();
    DoubleMap* calculated = data.sets[static_cast<std::size_t>(k)].calculated;
    if (!calculated) continue;
    // Maps that are not three-dimensional are named in the protocol and skipped, without making
    // the result false.
    if (calculated->Dims() != 3) {
      Protocol("Datensatz %d: die Karte hat %d Dimensionen; die ganze Matrix wird nur für dreidimensionale Karten "
               "berechnet.\r\n",
               k, calculated->Dims());
      continue;
    }
    if (!BackgroundWholeMap(&data.value[1], *calculated, threads)) {
      Protocol("Datensatz %d: zu wenig Speicher für die ganze Matrix; sie ist nicht vollständig.\r\n", k);
      whole = false;
    }
    if (data.sets[static_cast<std::size_t>(k)].view) data.sets[static_cast<std::size_t>(k)].view->MapsChanged();
  }
  return whole;
}

bool Fit_DoubleMap::JudgeResult() {
  const FitData& data = Data();
  std::string why = EndingReason();
  std::string undetermined, outside;
  // Only fitted parameters are judged. A non-finite value counts as outside. A finite value whose
  // deviation is EMPTY counts as undetermined, unless the run ended as evaluation only.
  for (int i = 1; i <= data.ParameterCount(); ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    if (!data.fit[k]) continue;
    if (!std::isfinite(data.value[k]))
      outside += (outside.empty() ? "" : ", ") + FormatText("%s = %lg", data.name[k].c_str(), data.value[k]);
    else if (EndedAs() != Ending::kEvaluationOnly && data.deviation[k] == EMPTY)
      undetermined += (undetermined.empty() ? "" : ", ") + data.name[k];
  }
  if (!undetermined.empty())
    why += (why.empty() ? "" : "; ") + std::string("von den Daten nicht bestimmt: ") + undetermined;
  if (!outside.empty()) why += (why.empty() ? "" : "; ") + std::string("außerhalb des Wertebereichs: ") + outside;
  untrusted_ = why;
  if (why.empty()) return true;
  Protocol("\r\nDie Anpassung ist nicht vertrauenswürdig: %s.\r\n", why.c_str());
  return false;
}

bool Fit_DoubleMap::Calculate() {
  untrusted_.clear();
  if (Aborted()) return false;
  start_ = settings_->Get();
  SetFitCheck(false);
  // A Lambda of 0 or below falls back to 0.001, and a step size below 1 becomes 1.
  SetStartLambda(start_.Lambda() > 0 ? start_.Lambda() : 0.001);
  pointStep_ = std::max(1, start_.StepSize());
  FitData& data = Data();
  // Three coordinates per point, as the model of CCalcFitBgr reads them.
  data.coordinatesPerPoint = 3;
  // Without a single defined cell there is nothing to fit.
  std::int64_t defined = 0;
  for (const FitDataSet& set : data.sets)
    if (set.observed && FirstCellWithData(*set.observed) >= 0) ++defined;
  bool ok = true;
  if (defined == 0) {
    ProtocolText("**** DoubleMap Fit ****\r\nKeine Karte hat eine Zelle mit Wert: es gibt nichts anzupassen.\r\n");
    ok = false;
  } else if (!start_.OnlyCalc()) {
    ok = RunEngine();
    if (start_.RepeatOneStep() && pointStep_ != 1 && !Aborted()) {
      // The repeat also writes StepSize 1 to the shared pages, so the sheet and later runs see it.
      settings_->Update([](FitConfigure& c) { c.SetInteger("StepSize", 1); });
      start_ = settings_->Get();
      pointStep_ = 1;
      ok = RunEngine();
    }
    if (ok && !Aborted()) ok = JudgeResult();
    // The accepted values go back to the pages.
    if (!Aborted()) ApplyLinks(Data());
    // Final values are recorded even when the fit was aborted or judged untrusted.
    finalValues_ = Data().value;
    finalDeviations_ = Data().deviation;
    if (!start_.LastCal()) {
      settings_->Update([](FitConfigure& c) { c.done = 1; });
      return ok && !Aborted();
    }
  }
  if (defined > 0 && !Aborted()) {
    ok = FitDone() && ok;
    // With OnlyCalc the engine never ran, so the final values are the page values that FitDone
    // loaded.
    if (start_.OnlyCalc()) finalValues_ = Data().value;
  }
  settings_->Update([](FitConfigure& c) { c.done = 1; });
  return ok && !Aborted();
}

}  // namespace kestrel
