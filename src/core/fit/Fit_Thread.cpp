// Fit_Thread: the iteration, the Levenberg-Marquardt step and the
// evaluation pass.
#include "fit/Fit_Thread.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <ctime>

#include "app/FormatText.h"
#include "app/Hooks.h"
#include "fit/FitNumbers.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Eigenvalues of the scaled curvature matrix below this share of the
// largest count as directions the data do not determine.
constexpr double kDegenerate = 1e-10;

}  // namespace

Fit_Thread::Fit_Thread(FitData* data) : data_(data) {
  SetName("Fit_Thread");
  if (!data_) {
    own_ = std::make_unique<FitData>();
    own_->CreateDataSets(1);
    data_ = own_.get();
  }
}

Fit_Thread::~Fit_Thread() = default;

bool Fit_Thread::Calculate() {
  if (aborted_.load()) return false;
  return RunEngine();
}

void Fit_Thread::Abort() {
  aborted_.store(true);
  data_->abort.store(true);
  StateRef().StoreUnlessFinal(kStateStopNow);
  std::lock_guard lock(workersMutex_);
  for (auto& weak : passWorkers_)
    if (auto job = weak.lock()) job->StateRef().StoreUnlessFinal(kStateStopNow);
}

bool Fit_Thread::AddFitWorker(std::shared_ptr<CalcThread> job) {
  if (!job) return false;
  {
    std::lock_guard lock(workersMutex_);
    passWorkers_.push_back(job);
  }
  if (aborted_.load()) job->StateRef().StoreUnlessFinal(kStateStopNow);
  return AddWorker(std::move(job), true);
}

// ---------------------------------------------------------------- set-up

void Fit_Thread::ResetClaims() {
  FitData& data = *data_;
  for (int k = 0; k < data.DataSetCount(); ++k) {
    FitDataSet& set = data.sets[static_cast<std::size_t>(k)];
    if (!set.claims) set.claims = std::make_shared<FitClaims>();
    set.claims->Reset(set.observed ? set.observed->CellCount() : 0, ClaimBlockSize(k));
  }
  referenceMonitor_ = data.referenceMonitor;
}

std::int64_t Fit_Thread::ClaimBlockSize(int dataSet) const {
  const DoubleMap* observed = data_->sets[static_cast<std::size_t>(dataSet)].observed;
  return observed && observed->Dims() >= 1 ? std::max(1, observed->AxisSize(1)) : 1;
}

bool Fit_Thread::InitParameters() { return data_->CreateParameters(parameterCount_); }

double Fit_Thread::Sigma(double counts, double reference, double limit, double monitor) {
  if (counts <= EMPTY) return EMPTY;
  if (counts <= 1) return 3.3;
  if (limit > 0 && counts / reference * monitor > limit) return std::sqrt((limit + 10) * (limit + 10) / (std::fabs(counts) + 10));
  return std::sqrt(std::fabs(counts) + 10);
}

void Fit_Thread::CalcSigmaMaps(double limit) {
  FitData& data = *data_;
  const double monitor = data.protocol ? data.protocol->BeamMonitor() : 1.0;
  for (int k = 0; k < data.DataSetCount(); ++k) {
    FitDataSet& set = data.sets[static_cast<std::size_t>(k)];
    if (!set.observed || !set.sigma) continue;
    // A sigma map of the right shape is kept (views may show it).
    if (set.sigma->CellCount() != set.observed->CellCount() && !set.sigma->CreateLike(set.observed)) continue;
    const double* ov = set.observed->ValueArray();
    const double* orf = set.observed->ReferenceArray();
    double* sv = set.sigma->ValueArray();
    double* sr = set.sigma->ReferenceArray();
    const std::int64_t n = set.observed->CellCount();
    for (std::int64_t j = 0; j < n; ++j) {
      if (!UsePoint(k, j)) continue;
      sv[j] = Sigma(ov[j], orf[j], limit, monitor);
      sr[j] = 1.0;
    }
  }
}

void Fit_Thread::ApplyLinks(FitData& data) {
  for (int i = 1; i <= data.ParameterCount(); ++i) {
    const int k = data.link[static_cast<std::size_t>(i)];
    if (k > 0 && k <= data.ParameterCount()) {
      data.value[static_cast<std::size_t>(i)] = data.value[static_cast<std::size_t>(k)];
      data.fit[static_cast<std::size_t>(i)] = 0;
    }
  }
}

// ---------------------------------------------------------------- the fit

bool Fit_Thread::RunEngine() {
  FitData& data = *data_;
  iteration_ = 0;
  passes_ = 0;
  stopAfterPass_ = false;
  passIncomplete_ = false;
  undefined_.clear();
  lambda_ = -1;
  ochisq_ = -1;
  previousChi_ = 1e307;
  ResetClaims();
  if (!InitParameters()) {
    ProtocolText("Fit_Thread: zu wenig Speicher für die Parameter.\r\n");
    return false;
  }
  // Links hold before anything is shown or counted.
  ApplyLinks(data);
  CalcSigmaMaps(sigmaLimit_);
  WriteProtocol(211);

  parameterCount_ = data.ParameterCount();
  if (!covariance_.Resize(parameterCount_) || !correlation_.Resize(parameterCount_)) {
    ProtocolText("Fit_Thread: zu wenig Speicher für die Kovarianzmatrix.\r\n");
    return false;
  }
  mfit_ = data.FittedCount();
  iterationTable_ = TextTable(mfit_ + 10);
  correlationTable_ = TextTable(mfit_ + 5);
  resultTable_ = TextTable(15);
  summaryTable_ = TextTable(4);
  tableParameters_.clear();
  for (int m = 1; m <= mfit_; ++m) tableParameters_.push_back(data.FittedParameter(m));
  showChanges_ = true;
  iterationTable_.SetCell(3, 1, "Iteration", TextTable::kLeft);
  const char* heads[] = {"Zeit", "Chi sqr", "RP", "RWP", "REXP"};
  for (int c = 0; c < 5; ++c) iterationTable_.SetCell(3, c + 2, heads[c]);
  for (int m = 0; m < mfit_; ++m)
    iterationTable_.SetCell(3, m + 7, data.name[static_cast<std::size_t>(tableParameters_[static_cast<std::size_t>(m)])]);
  data.chiSquare = 1e307;

  double prev = 1e308, best = 1e307;
  for (;;) {
    if (aborted_.load()) return false;
    const double chisq = data.chiSquare;
    if (chisq < best && !((prev - chisq) / chisq > 1e-7)) break;
    const int state = CheckState();
    if (state >= kStateTryHalt && state != kStateError) break;
    if (iteration_ >= maxIterations_) break;
    if (!(chisq > 0)) break;
    ++iteration_;
    prev = chisq;
    previousChi_ = chisq;
    if (chisq < best) best = chisq;
    if (!mrqmin()) return false;
    if (aborted_.load()) return false;
    WriteProtocol(212);
    AddIterationRow();
    if (stopAfterPass_) break;
  }
  Finish();
  return !aborted_.load();
}

bool Fit_Thread::EvaluateDataSet(int k, FitData& data) {
  {
    std::lock_guard lock(workersMutex_);
    passWorkers_.clear();
  }
  const int count = workerCount_ > 0 ? workerCount_ : 1;
  for (int i = 0; i < count; ++i) StartMoreWorkers(k, &data);
  WaitForWorkers(std::chrono::milliseconds(10), k, &data);
  Workers().clear();
  return true;
}

bool Fit_Thread::mrqcof(FitData& data) {
  ++passes_;
  passIncomplete_ = false;
  tooFewPoints_ = false;
  if (showChanges_) ShowParameterChanges(data);
  const int mfit = data.FittedCount();
  {
    std::lock_guard lock(data.mutex);
    for (int k = 1; k <= mfit; ++k) {
      for (int l = 1; l <= k; ++l) data.Alpha(k, l) = 0.0;
      data.beta[static_cast<std::size_t>(k)] = 0.0;
    }
    data.points = 0;
    data.chiSquare = 0;
    data.sumAbsDifference = 0;
    data.sumWeightedObserved2 = 0;
    data.sumAbsObserved = 0;
  }
  for (auto& set : data.sets)
    if (set.claims) set.claims->Clear();
  ApplyLinks(data);
  for (int k = 0; k < data.DataSetCount(); ++k) {
    for (auto& set : data.sets)
      if (set.view) set.view->ShowProgress(iteration_, data.chiSquare, data.points, k, -1, -1);
    data.iteration = iteration_;
    data.progress.store(0);
    data.skipped.store(0);
    FitClaims& claims = *data.sets[static_cast<std::size_t>(k)].claims;
    if (MaxParallelThreads() != 0) {
      EvaluateDataSet(k, data);
      // What no job took is evaluated here.
      if (!aborted_.load()) CalcDataSet(k, data);
    } else {
      CalcDataSet(k, data);
    }
    if (aborted_.load()) return false;
    if (data.progress.load() < claims.PointCount() || data.skipped.load() > 0) passIncomplete_ = true;
  }
  for (int k = 2; k <= mfit; ++k)
    for (int l = 1; l < k; ++l) data.Alpha(l, k) = data.Alpha(k, l);
  dof_ = data.points - mfit;
  if (!(dof_ > 0)) {
    tooFewPoints_ = true;
    return false;
  }
  rp_ = data.sumAbsDifference / data.sumAbsObserved;
  rwp_ = std::sqrt(data.chiSquare) / std::sqrt(data.sumWeightedObserved2);
  rexp_ = std::sqrt(dof_ / data.sumWeightedObserved2);
  data.points = data.chiSquare / dof_;
  for (auto& set : data.sets)
    if (set.view) set.view->MapsChanged();
  return true;
}

void Fit_Thread::HoldFixed(int parameter, int fittedNumber) {
  FitData& data = *data_;
  Protocol("Variable: %s  alpha[%d,%d]==0 -> ohne Einfluss auf die Daten, wird festgehalten.\r\n",
           data.name[static_cast<std::size_t>(parameter)].c_str(), fittedNumber, fittedNumber);
  const int mfit = data.FittedCount();
  // Alpha and beta lose the row and column of the parameter.
  for (int j = fittedNumber; j < mfit; ++j) {
    data.beta[static_cast<std::size_t>(j)] = data.beta[static_cast<std::size_t>(j) + 1];
    for (int k = 1; k <= mfit; ++k) data.Alpha(j, k) = data.Alpha(j + 1, k);
  }
  for (int k = fittedNumber; k < mfit; ++k)
    for (int j = 1; j <= mfit; ++j) data.Alpha(j, k) = data.Alpha(j, k + 1);
  data.fit[static_cast<std::size_t>(parameter)] = 0;
}

bool Fit_Thread::mrqmin() {
  FitData& data = *data_;
  Protocol("\r\n          Lambda = %lf\r\n", lambda_);
  if (lambda_ < 0) {
    ochisq_ = -1;
    lambda_ = startLambda_;
    if (!mrqcof(data)) {
      if (tooFewPoints_)
        Protocol("Zu wenige Messpunkte: %.0f Punkte für %d angepasste Parameter.\r\n", data.points,
                 data.FittedCount());
      return false;
    }
    if (passIncomplete_) {
      ProtocolText("Die erste Auswertung ist unvollständig (abgebrochen).\r\n");
      return false;
    }
    iteration_ = 0;
    AddIterationRow();
    iteration_ = 1;
    ochisq_ = data.chiSquare;
    Protocol("\r\nChisqr der Ausgangsdaten:\t\t% 8.3lg\r\n\r\n", ochisq_);
  }

  // Every fitted parameter must act on the data.
  for (int attempt = 1;; ++attempt) {
    const int mfit = data.FittedCount();
    std::vector<int> zero;
    for (int j = 1; j <= mfit; ++j)
      if (data.Alpha(j, j) == 0.0) zero.push_back(j);
    if (zero.empty()) break;
    if (AnalyticDerivatives() || attempt >= 11) {
      // A larger step cannot help: the parameter does not act on any point.
      for (auto it = zero.rbegin(); it != zero.rend(); ++it) HoldFixed(data.FittedParameter(*it), *it);
      continue;
    }
    for (int j : zero) {
      const int i = data.FittedParameter(j);
      double& step = data.relativeStep[static_cast<std::size_t>(i)];
      const double old = step;
      if (old * 10 < 1e10) {
        step = old * 10;
        Protocol("Variable: %s  alpha[%d,%d]==0 delta=%f -> %f\r\n", data.name[static_cast<std::size_t>(i)].c_str(), j,
                 j, old, step);
      }
    }
    if (!mrqcof(data)) {
      if (tooFewPoints_)
        Protocol("Zu wenige Messpunkte: %.0f Punkte für %d angepasste Parameter.\r\n", data.points, mfit);
      return false;
    }
  }

  const int mfit = data.FittedCount();
  if (mfit == 0) {
    ProtocolText("Keine Parameter anzupassen.\r\n");
    stopAfterPass_ = true;
    if (lambda_ == 0) inverse_.Resize(0);
    return true;
  }
  SquareMatrix covar(mfit);
  std::vector<double> da(static_cast<std::size_t>(mfit) + 1, 0.0);
  if (covar.Size() != mfit) {
    ProtocolText("Fit_Thread: zu wenig Speicher für die Matrix.\r\n");
    return false;
  }
  for (int j = 1; j <= mfit; ++j) {
    for (int k = 1; k <= mfit; ++k) covar(j, k) = data.Alpha(j, k);
    covar(j, j) = data.Alpha(j, j) * (1.0 + lambda_);
    da[static_cast<std::size_t>(j)] = data.beta[static_cast<std::size_t>(j)];
  }

  if (lambda_ == 0) {
    // The covariance pass: directions the data do not determine (products
    // of parameters, parameters that act alike) leave the matrix singular;
    // the fit is kept and their deviations are marked undefined.
    SquareMatrix inverse;
    std::vector<unsigned char> degenerate;
    const int dropped = PseudoInverse(covar, kDegenerate, inverse, degenerate);
    undefined_.assign(static_cast<std::size_t>(parameterCount_) + 1, 0);
    if (dropped > 0) {
      std::string names;
      for (int j = 1; j <= mfit; ++j) {
        if (!degenerate[static_cast<std::size_t>(j)]) continue;
        const int i = data.FittedParameter(j);
        undefined_[static_cast<std::size_t>(i)] = 1;
        names += (names.empty() ? "" : ", ") + data.name[static_cast<std::size_t>(i)];
      }
      Protocol("\r\nDie Matrix ist singulär: die Daten bestimmen die Parameter %s nicht unabhängig voneinander "
               "(sie wirken nur gemeinsam, z.B. als Produkt). Die angepassten Werte bleiben erhalten, ihre "
               "Standardabweichungen sind undefiniert.\r\n",
               names.c_str());
      covar = inverse;
    } else {
      const GaussJordanFailure failure = GaussJordan(covar, da);
      if (failure.kind != GaussJordanFailure::kNone) covar = inverse;
    }
    covariance_.Resize(parameterCount_);
    for (int j = 1; j <= mfit; ++j)
      for (int k = 1; k <= mfit; ++k) covariance_(j, k) = covar(j, k);
    std::vector<unsigned char> flags(data.fit.begin(), data.fit.end());
    ExpandCovariance(covariance_, flags, mfit);
    return true;
  }

  const GaussJordanFailure failure = GaussJordan(covar, da);
  if (failure.kind != GaussJordanFailure::kNone) {
    const int i = data.FittedParameter(failure.column);
    const std::string fittedName = i > 0 ? data.name[static_cast<std::size_t>(i)] : std::string();
    const std::string rawName =
        failure.column >= 1 && failure.column <= data.ParameterCount() ? data.name[static_cast<std::size_t>(failure.column)] : std::string();
    if (failure.kind == GaussJordanFailure::kPivotedTwice)
      Protocol("Fit_Thread::gaussj: ipiv[%d]=%d >0    Variable:%s (?%s?)\r\n", failure.column, failure.pivotCount,
               rawName.c_str(), fittedName.c_str());
    else if (failure.kind == GaussJordanFailure::kZeroPivot)
      Protocol("Fit_Thread::gaussj: Variable:%s (%s)  Maxtrix[icol=%d,icol]==0 delta=%f\r\n", rawName.c_str(),
               fittedName.c_str(), failure.column, i > 0 ? data.relativeStep[static_cast<std::size_t>(i)] : 0.0);
    else
      ProtocolText("Fit_Thread::gaussj: zu wenig Speicher.\r\n");
    return false;
  }

  FitData trial;
  if (!data.CopyTo(trial)) {
    ProtocolText("Fit_Thread: zu wenig Speicher für den Versuchsschritt.\r\n");
    return false;
  }
  for (int m = 1; m <= mfit; ++m) {
    const std::size_t i = static_cast<std::size_t>(data.FittedParameter(m));
    const double value = data.value[i];
    double t = value + da[static_cast<std::size_t>(m)];
    if (t < data.lower[i])
      t = (value + data.lower[i]) / 2;
    else if (t > data.upper[i])
      t = (value + data.upper[i]) / 2;
    trial.value[i] = t;
  }
  if (!mrqcof(trial)) {
    if (!tooFewPoints_ || aborted_.load()) return false;
    // Parameters so far off that no point keeps a model value: a step too far.
    Protocol("\r\nnicht geschafft (%.0f auswertbare Punkte):\t\t% 8.3lg\r\n\r\n", trial.points, data.chiSquare);
    lambda_ *= 10;
    data.chiSquare = ochisq_;
    return true;
  }
  if (passIncomplete_) {
    // Sums over part of the points cannot be compared with the last ones.
    ProtocolText("\r\nAuswertung unvollständig (angehalten): der Schritt wird verworfen.\r\n");
    data.chiSquare = ochisq_;
    stopAfterPass_ = true;
    return true;
  }
  if (trial.chiSquare < ochisq_) {
    lambda_ *= 0.1;
    ochisq_ = trial.chiSquare;
    if (!trial.CopyTo(data)) {
      ProtocolText("Fit_Thread: zu wenig Speicher.\r\n");
      return false;
    }
  } else {
    Protocol("\r\nnicht geschafft:\t\t% 8.3lg\r\n\r\n", data.chiSquare);
    lambda_ *= 10;
    data.chiSquare = ochisq_;
  }
  return true;
}

void Fit_Thread::Finish() {
  FitData& data = *data_;
  lambda_ = 0;
  if (!mrqmin()) {
    covariance_.Resize(parameterCount_);
    undefined_.assign(static_cast<std::size_t>(parameterCount_) + 1, 1);
  }
  const double reduced = data.points;
  for (int i = 1; i <= parameterCount_; ++i)
    for (int j = 1; j <= parameterCount_; ++j) covariance_(i, j) *= reduced;
  showChanges_ = false;
  for (int i = 1; i <= parameterCount_; ++i) {
    const bool undefined = static_cast<std::size_t>(i) < undefined_.size() && undefined_[static_cast<std::size_t>(i)];
    data.deviation[static_cast<std::size_t>(i)] = undefined ? EMPTY : std::sqrt(std::fabs(covariance_(i, i)));
  }
  correlation_.Resize(parameterCount_);
  for (int i = 1; i <= parameterCount_; ++i) {
    if (!data.fit[static_cast<std::size_t>(i)]) continue;
    for (int j = 1; j <= parameterCount_; ++j) {
      if (!data.fit[static_cast<std::size_t>(j)]) continue;
      const double si = data.deviation[static_cast<std::size_t>(i)], sj = data.deviation[static_cast<std::size_t>(j)];
      correlation_(i, j) = (si == EMPTY || sj == EMPTY) ? std::nan("") : covariance_(i, j) / si / sj;
    }
  }
  finalChi_ = data.chiSquare;
  finalRP_ = rp_;
  finalRWP_ = rwp_;
  finalREXP_ = rexp_;
  finalReduced_ = reduced;
  summaryTable_.SetCell(2, 1, "Chi sqr");
  summaryTable_.SetCell(2, 2, "RP");
  summaryTable_.SetCell(2, 3, "RWP");
  summaryTable_.SetCell(2, 4, "REXP");
  summaryTable_.SetCell(3, 1, Number14(finalReduced_));
  summaryTable_.SetCell(3, 2, Number14(finalRP_));
  summaryTable_.SetCell(3, 3, Number14(finalRWP_));
  summaryTable_.SetCell(3, 4, Number14(finalREXP_));
  ShowResultTable(summaryTable_);

  // Pairs of parameters that the data cannot tell apart.
  for (int i = 1; i <= parameterCount_; ++i) {
    if (!data.fit[static_cast<std::size_t>(i)]) continue;
    for (int j = i + 1; j <= parameterCount_; ++j) {
      if (!data.fit[static_cast<std::size_t>(j)]) continue;
      const double r = correlation_(i, j);
      if (std::isfinite(r) && std::fabs(r) >= 0.995)
        Protocol("Korrelation %s / %s = %+.5f: die beiden Parameter sind nicht unabhängig bestimmbar; "
                 "einen von ihnen festhalten.\r\n",
                 data.name[static_cast<std::size_t>(i)].c_str(), data.name[static_cast<std::size_t>(j)].c_str(), r);
    }
  }

  WriteCovariance(covariance_);
  FillResultTables();
  WriteProtocol(213);
  ShowResults();
  std::string closing = "\r\n\r\n\r\n";
  closing += iterationTable_.Render("Protokoll");
  closing += correlationTable_.Render("Kovarianzmatrix");
  closing += resultTable_.Render("Ergebnisse");
  closing += "\n";
  closing += FormatText("Referenzmonitor %f", referenceMonitor_);
  ProtocolText(closing);
  FitFinished();
}

}  // namespace kestrel
