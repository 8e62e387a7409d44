// Fit_Thread: the iteration, the Levenberg-Marquardt step and the
// evaluation pass.
#include "fit/Fit_Thread.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <ctime>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "fit/FitNumbers.h"
#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Eigenvalues of the scaled curvature matrix below this share of the
// largest count as directions the data do not determine.
constexpr double kDegenerate = 1e-10;

}  // namespace

// Without a FitData of its own the thread makes and owns one with a single data set, so data_ is
// never null after construction and every later method dereferences it without a check.
Fit_Thread::Fit_Thread(FitData* data) : data_(data) {
  SetName("Fit_Thread");
  if (!data_) {
    own_ = std::make_unique<FitData>();
    own_->CreateDataSets(1);
    data_ = own_.get();
  }
}

Fit_Thread::~Fit_Thread() = default;

// An abort that came before the start ends here with false, before any claims, parameters or sigma
// maps are touched.
bool Fit_Thread::Calculate() {
  if (aborted_.load()) return false;
  return RunEngine();
}

// Stops the engine's own loops (aborted_), the jobs that poll data.abort, this thread's state and
// every job of the current pass that is still alive; the weak pointers skip jobs that have already
// ended.
void Fit_Thread::Abort() {
  aborted_.store(true);
  data_->abort.store(true);
  StateRef().StoreUnlessFinal(kStateStopNow);
  std::lock_guard lock(workersMutex_);
  for (auto& weak : passWorkers_)
    if (auto job = weak.lock()) job->StateRef().StoreUnlessFinal(kStateStopNow);
}

// The job is listed before aborted_ is read: an Abort after the push reaches it through
// passWorkers_, and an Abort before it is caught by the check on the next line, so no job of a
// pass escapes a stop.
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
  // Each data set gets a claims record, created on first use, sized to its observed cells (0
  // without an observed map) and split into blocks of ClaimBlockSize; mrqcof later compares the
  // points done with claims.PointCount().
  FitData& data = *data_;
  for (int k = 0; k < data.DataSetCount(); ++k) {
    FitDataSet& set = data.sets[static_cast<std::size_t>(k)];
    if (!set.claims) set.claims = std::make_shared<FitClaims>();
    set.claims->Reset(set.observed ? set.observed->CellCount() : 0, ClaimBlockSize(k));
  }
  referenceMonitor_ = data.referenceMonitor;
}

// One block is one run along axis 1, at least one cell. For example, an observed map whose axis 1
// holds 512 cells is claimed 512 cells at a time; a map without axes, or no map, gives blocks of
// 1.
std::int64_t Fit_Thread::ClaimBlockSize(int dataSet) const {
  const DoubleMap* observed = data_->sets[static_cast<std::size_t>(dataSet)].observed;
  return observed && observed->Dims() >= 1 ? std::max(1, observed->AxisSize(1)) : 1;
}

bool Fit_Thread::InitParameters() { return data_->CreateParameters(parameterCount_); }

// Counts at or below EMPTY have no sigma; 0 or 1 count gets 3.3. Otherwise sqrt(|counts|+10): 90
// counts give 10. Above the limit, scaled by monitor over reference, sigma becomes
// (limit+10)/sqrt(|counts|+10): limit 100, reference 1, monitor 1 and 190 counts give
// sqrt(12100/200) = 7.78 instead of 14.1, so the highest counts carry more weight rather than
// less.
double Fit_Thread::Sigma(double counts, double reference, double limit, double monitor) {
  if (counts <= EMPTY) return EMPTY;
  if (counts <= 1) return 3.3;
  if (limit > 0 && counts / reference * monitor > limit) return std::sqrt((limit + 10) * (limit + 10) / (std::fabs(counts) + 10));
  return std::sqrt(std::fabs(counts) + 10);
}

void Fit_Thread::CalcSigmaMaps(double limit) {
  FitData& data = *data_;
  // The beam monitor scales counts against the limit in Sigma; without a protocol it is 1.
  const double monitor = data.protocol ? data.protocol->BeamMonitor() : 1.0;
  for (int k = 0; k < data.DataSetCount(); ++k) {
    FitDataSet& set = data.sets[static_cast<std::size_t>(k)];
    if (!set.observed || !set.sigma) continue;
    // A sigma map of the right shape is kept (views may show it).
    if (set.sigma->CellCount() != set.observed->CellCount() && !set.sigma->CreateLike(set.observed)) continue;
    // A run of cells at a time: tiled maps stay tiled. Where neither map
    // has a tile every sigma is EMPTY already.
    constexpr std::int64_t kRun = 4096;
    CellRunView observed, before;
    CellRunEdit sigma;
    // Maps are walked in runs of kRun cells; the last run takes what is left, e.g. 10000 cells
    // give runs of 4096, 4096 and 1808.
    const std::int64_t n = set.observed->CellCount();
    for (std::int64_t first = 0; first < n; first += kRun) {
      const std::int64_t count = std::min(kRun, n - first);
      const bool filled = observed.Read(*set.observed, first, count);
      if (observed.Values() && !filled && set.sigma->IsTiled() && !before.Read(*set.sigma, first, count) &&
          before.Values())
        continue;
      // A run that cannot be read or opened for writing ends the work on this data set only; the
      // outer loop goes on with the next set.
      if (!observed.Values() || !sigma.Open(*set.sigma, first, count)) {
        ProtocolText("Fit_Thread: zu wenig Speicher für die Sigma-Karte.\r\n");
        break;
      }
      const double* ov = observed.Values();
      const double* orf = observed.References();
      double* sv = sigma.Values();
      double* sr = sigma.References();
      for (std::int64_t j = 0; j < count; ++j) {
        // Cells the subclass does not use keep their old sigma and reference.
        if (!UsePoint(k, first + j)) continue;
        sv[j] = Sigma(ov[j], orf[j], limit, monitor);
        sr[j] = 1.0;
      }
      if (!sigma.Store()) {
        ProtocolText("Fit_Thread: zu wenig Speicher für die Sigma-Karte.\r\n");
        break;
      }
    }
  }
}

// One pass in parameter order: a parameter linked to k > 0 takes k's value and is taken out of the
// fit, so it never gets a column of its own in alpha and beta. A link of 0, a negative one or one
// beyond ParameterCount is ignored.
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
  // All per-run state is reset first; lambda_ = -1 tells mrqmin that its next call is the first of
  // this run and must make the starting evaluation.
  FitData& data = *data_;
  iteration_ = 0;
  passes_ = 0;
  stopAfterPass_ = false;
  passIncomplete_ = false;
  undefined_.clear();
  lambda_ = -1;
  ochisq_ = -1;
  previousChi_ = 1e307;
  // Claims come before the parameters because the first mrqcof clears and counts them per data
  // set.
  ResetClaims();
  if (!InitParameters()) {
    ProtocolText("Fit_Thread: zu wenig Speicher für die Parameter.\r\n");
    return false;
  }
  // Links hold before anything is shown or counted.
  ApplyLinks(data);
  // Sigma maps are made after the links so that UsePoint sees the linked values.
  CalcSigmaMaps(sigmaLimit_);
  WriteProtocol(211);

  parameterCount_ = data.ParameterCount();
  // Both matrices are sized once to all parameters; Finish writes them by parameter number, not by
  // fitted number.
  if (!covariance_.Resize(parameterCount_) || !correlation_.Resize(parameterCount_)) {
    ProtocolText("Fit_Thread: zu wenig Speicher für die Kovarianzmatrix.\r\n");
    return false;
  }
  // The iteration table has one header row (row 3): the iteration in column 1, time and the four
  // statistics in columns 2 to 6 and every fitted parameter from column 7 on.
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
  // Chi-square starts huge so that no value from a previous run is taken for this one's before the
  // first pass.
  data.chiSquare = 1e307;
  // held_ and scale_ are indexed by parameter number from 1; wanted_ keeps the fit flags asked
  // for, so that HeldParameters reports only parameters the caller wanted fitted and later held.
  held_.assign(static_cast<std::size_t>(parameterCount_) + 1, std::string());
  wanted_.assign(data.fit.begin(), data.fit.end());
  scale_.assign(static_cast<std::size_t>(parameterCount_) + 1, 0.0);
  ending_ = Ending::kFailed;

  // The start is recorded twice: here for a run without iterations, and again after SearchStart
  // and EstimateLinear have moved the values.
  iterationStart_ = data.value;
  iterationStartFlags_ = data.fit;
  if (maxIterations_ <= 0) {
    // No step: one evaluation with the start values (Finish).
    ProtocolText("MaxIter 0: keine Iteration, eine Auswertung mit den Startwerten.\r\n");
    ending_ = Ending::kEvaluationOnly;
    Finish();
    return !aborted_.load();
  }
  // A failed start search or linear estimate ends the run with false before any iteration and
  // without Finish.
  if (!SearchStart() || !EstimateLinear()) return false;
  iterationStart_ = data.value;
  iterationStartFlags_ = data.fit;

  for (;;) {
    if (aborted_.load()) return false;
    const int state = CheckState();
    // Any halt request at kStateTryHalt or above ends the loop as stopped, except an error state,
    // which lets the iterations go on.
    if (state >= kStateTryHalt && state != kStateError) {
      ending_ = Ending::kStopped;
      break;
    }
    if (iteration_ >= maxIterations_) {
      ending_ = Ending::kMaxIterations;
      break;
    }
    ++iteration_;
    // mrqmin may reject its step; on rejection chi-square is restored, so previousChi_ always
    // holds the last accepted value.
    previousChi_ = data.chiSquare;
    if (!mrqmin()) {
      ending_ = Ending::kFailed;
      return false;
    }
    if (aborted_.load()) return false;
    WriteProtocol(212);
    AddIterationRow();
    // Set by mrqmin when nothing is left to fit or a pass came back incomplete.
    if (stopAfterPass_) break;
    // Converged: an accepted step on the same points that lowered
    // chi-square by no more than 1e-7 of it, or a perfect fit.
    if (!(data.chiSquare > 0) || (stepAccepted_ && !pointSetChanged_ && lastDecrease_ <= 1e-7)) {
      ending_ = Ending::kConverged;
      break;
    }
    // Every rejected step multiplies lambda by 10; starting at 0.001 this bound is crossed after
    // about fifteen rejections in a row.
    if (lambda_ > 1e12) {
      // Even the shortest steps no longer lower chi-square: a minimum to
      // the precision of the numbers.
      Protocol("Lambda = %lg: kein Schritt verringert Chi^2 mehr; die Anpassung endet hier.\r\n", lambda_);
      ending_ = Ending::kConverged;
      break;
    }
  }
  // Finish runs the covariance pass and the tables for every ending that leaves the loop, so the
  // values and deviations are written even when the fit was stopped or ran out of iterations.
  Finish();
  return !aborted_.load();
}

// Only parameters wanted at the start of the run and still holding a reason are listed, with that
// reason.
std::vector<Fit_Thread::HeldParameter> Fit_Thread::HeldParameters() const {
  std::vector<HeldParameter> list;
  for (std::size_t i = 1; i < held_.size() && i < wanted_.size(); ++i)
    if (wanted_[i] && !held_[i].empty()) list.push_back({static_cast<int>(i), held_[i]});
  return list;
}

// Chi-square that the first linear group would reach at its least-squares solution, without moving
// any value: the current chi-square less h.beta. The caller's fit flags are restored on every
// path; -1 when the pass failed or was incomplete.
double Fit_Thread::LinearChiSquare() {
  const std::vector<std::vector<int>> groups = LinearGroups();
  FitData& data = *data_;
  const std::vector<std::uint8_t> wanted = data.fit;
  std::fill(data.fit.begin(), data.fit.end(), 0);
  if (!groups.empty())
    for (int i : groups.front())
      if (i >= 1 && i <= parameterCount_ && wanted[static_cast<std::size_t>(i)]) data.fit[static_cast<std::size_t>(i)] = 1;
  const int mfit = data.FittedCount();
  double chi = -1;
  if (mrqcof(data) && !passIncomplete_) {
    chi = data.chiSquare;
    if (mfit > 0) {
      // For a linear model the least-squares solution h lowers chi-square
      // by h.beta.
      SquareMatrix a(mfit), inverse;
      for (int j = 1; j <= mfit; ++j)
        for (int k = 1; k <= mfit; ++k) a(j, k) = data.Alpha(j, k);
      std::vector<unsigned char> degenerate;
      PseudoInverse(a, kDegenerate, inverse, degenerate);
      for (int j = 1; j <= mfit; ++j) {
        double step = 0;
        for (int k = 1; k <= mfit; ++k) step += inverse(j, k) * data.beta[static_cast<std::size_t>(k)];
        if (std::isfinite(step)) chi -= step * data.beta[static_cast<std::size_t>(j)];
      }
    }
  }
  data.fit = wanted;
  return chi;
}

// Each linear group in turn is solved with the other parameters at their start values; only
// members that were wanted take part, and groups with none are skipped. Failures here do not end
// the fit: the function returns false only on abort.
bool Fit_Thread::EstimateLinear() {
  const std::vector<std::vector<int>> groups = LinearGroups();
  if (groups.empty()) return true;
  FitData& data = *data_;
  const std::vector<std::uint8_t> wanted = data.fit;
  double before = -1;
  int estimated = 0;
  bool usable = true;
  // quiet_ keeps these passes from driving the progress display and map views.
  quiet_ = true;
  for (const std::vector<int>& group : groups) {
    std::fill(data.fit.begin(), data.fit.end(), 0);
    for (int i : group)
      if (i >= 1 && i <= parameterCount_ && wanted[static_cast<std::size_t>(i)]) data.fit[static_cast<std::size_t>(i)] = 1;
    const int mfit = data.FittedCount();
    if (mfit == 0) continue;
    if (!mrqcof(data) || passIncomplete_) {
      usable = false;
      break;
    }
    // The chi-square of the first evaluated group is the "before" figure of the protocol line.
    if (before < 0) before = data.chiSquare;
    // The model is linear in the group: one Gauss-Newton step is its least-
    // squares solution. Directions the data do not fix are left alone.
    SquareMatrix a(mfit), inverse;
    for (int j = 1; j <= mfit; ++j)
      for (int k = 1; k <= mfit; ++k) a(j, k) = data.Alpha(j, k);
    std::vector<unsigned char> degenerate;
    PseudoInverse(a, kDegenerate, inverse, degenerate);
    const std::vector<double> old = data.value;
    const double oldChi = data.chiSquare;
    bool limited = false;
    for (int j = 1; j <= mfit; ++j) {
      double step = 0;
      for (int k = 1; k <= mfit; ++k) step += inverse(j, k) * data.beta[static_cast<std::size_t>(k)];
      const std::size_t i = static_cast<std::size_t>(data.FittedParameter(j));
      double t = old[i] + step;
      if (!std::isfinite(t)) t = old[i];
      // A solution at or beyond a bound goes halfway to it instead: old 2, lower 0 and a step of
      // -5 give 1, not -3.
      if (t <= data.lower[i]) {
        t = (old[i] + data.lower[i]) / 2;
        limited = true;
      } else if (t >= data.upper[i]) {
        t = (old[i] + data.upper[i]) / 2;
        limited = true;
      }
      data.value[i] = t;
    }
    // Unlimited, the Gauss-Newton step is the exact minimum of a linear group and needs no second
    // pass; a limited one is evaluated again and undone if it raised chi-square.
    if (limited) {
      // A limited solution is no longer sure to be better: check it.
      if (!mrqcof(data) || passIncomplete_ || !(data.chiSquare <= oldChi)) {
        data.value = old;
        continue;
      }
    }
    estimated += mfit;
  }
  quiet_ = false;
  data.fit = wanted;
  if (!usable || estimated == 0) return !aborted_.load();
  // The restored fit flags and the links are applied before the closing pass, whose chi-square is
  // reported after the estimate.
  ApplyLinks(data);
  if (!mrqcof(data)) return !aborted_.load();
  Protocol("Lineare Vorschätzung von %d Parametern bei den Startwerten der übrigen: Chi^2 % 8.6lg -> % 8.6lg\r\n",
           estimated, before, data.chiSquare);
  return !aborted_.load();
}

// passWorkers_ is emptied first so that Abort reaches only the jobs of this data set. At least one
// job is started; WaitForWorkers is called with a 10 ms interval, and the finished jobs are
// dropped before the next data set.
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

// One evaluation of all data sets at the current values: it fills the lower triangle of alpha,
// beta, chi-square and the R sums, then mirrors alpha. On success data.points no longer counts
// points: it holds chi-square per degree of freedom, which mrqmin and Finish read.
bool Fit_Thread::mrqcof(FitData& data) {
  ++passes_;
  passIncomplete_ = false;
  tooFewPoints_ = false;
  if (showChanges_) ShowParameterChanges(data);
  const int mfit = data.FittedCount();
  {
    // Sums are cleared under data.mutex because the jobs add into them under the same lock.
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
      if (set.view && !quiet_) set.view->ShowProgress(iteration_, data.chiSquare, data.points, k, -1, -1);
    data.iteration = iteration_;
    data.progress.store(0);
    data.skipped.store(0);
    FitClaims& claims = *data.sets[static_cast<std::size_t>(k)].claims;
    // With jobs allowed, they take claims first and CalcDataSet then evaluates what no job
    // claimed; without them the whole set is evaluated on this thread.
    if (MaxParallelThreads() != 0) {
      EvaluateDataSet(k, data);
      // What no job took is evaluated here.
      if (!aborted_.load()) CalcDataSet(k, data);
    } else {
      CalcDataSet(k, data);
    }
    if (aborted_.load()) return false;
    // A pass is incomplete when fewer points were done than claimed or any was skipped; its sums
    // are then not comparable with a full pass.
    if (data.progress.load() < claims.PointCount() || data.skipped.load() > 0) passIncomplete_ = true;
  }
  for (int k = 2; k <= mfit; ++k)
    for (int l = 1; l < k; ++l) data.Alpha(l, k) = data.Alpha(k, l);
  data.usedPoints = data.points;
  // Example: 1000 points and 21 fitted parameters give 979 degrees of freedom; a chi-square of
  // 1958 then leaves data.points = 2. No degrees of freedom sets tooFewPoints_ and fails the pass.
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
    if (set.view && !quiet_) set.view->MapsChanged();
  return true;
}

// The parameter's row and column are removed by shifting the later ones up and left, then its fit
// flag is cleared, so the compacted alpha and beta match the fitted numbering that FittedCount and
// FittedParameter now give. With mfit 4 and fittedNumber 2, rows and columns 3 and 4 become 2 and
// 3.
void Fit_Thread::HoldFixed(int parameter, int fittedNumber) {
  FitData& data = *data_;
  std::string& why = held_[static_cast<std::size_t>(parameter)];
  // Told once; a parameter retried and still without effect stays quiet.
  if (why.empty())
    Protocol("Variable: %s  alpha[%d,%d]==0 -> ohne Einfluss auf die Daten, wird festgehalten.\r\n",
             data.name[static_cast<std::size_t>(parameter)].c_str(), fittedNumber, fittedNumber);
  why = "ohne Einfluss auf die Daten";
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

// In the trial every held parameter that is not linked is fitted again, so the trial pass computes
// its derivatives; an accepted trial carries these flags into data, where FreeActiveHeld decides.
void Fit_Thread::RetryHeld(FitData& trial) const {
  for (std::size_t i = 1; i < held_.size() && i < trial.fit.size(); ++i)
    if (!held_[i].empty() && trial.link[i] <= 0) trial.fit[i] = 1;
}

// A held parameter whose diagonal in the last pass is non-zero acts on the data again and loses
// its reason; one still at zero keeps it and is held again without a new protocol line.
void Fit_Thread::FreeActiveHeld() {
  FitData& data = *data_;
  const int mfit = data.FittedCount();
  for (int j = 1; j <= mfit; ++j) {
    const std::size_t i = static_cast<std::size_t>(data.FittedParameter(j));
    if (held_[i].empty() || data.Alpha(j, j) == 0.0) continue;
    held_[i].clear();
    Protocol("Variable: %s wirkt jetzt auf die Daten und wird wieder angepasst.\r\n", data.name[i].c_str());
  }
}

bool Fit_Thread::mrqmin() {
  FitData& data = *data_;
  Protocol("\r\n          Lambda = %lf\r\n", lambda_);
  stepAccepted_ = false;
  pointSetChanged_ = false;
  // First call of a run: lambda takes its start value and the start values are evaluated once,
  // giving the chi-square every step is measured against and the iteration-0 row.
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

  // Every fitted parameter must act on the data. Held parameters that took
  // part in the last pass are free again when they do.
  FreeActiveHeld();
  // Each attempt collects the fitted parameters with a zero diagonal; the loop ends when there are
  // none.
  for (int attempt = 1;; ++attempt) {
    const int mfit = data.FittedCount();
    std::vector<int> zero;
    for (int j = 1; j <= mfit; ++j)
      if (data.Alpha(j, j) == 0.0) zero.push_back(j);
    if (zero.empty()) break;
    // A larger step cannot help a parameter that does not act on any point
    // (analytic derivatives, or one held before): it is held.
    std::vector<int> enlarge;
    // Held from the last fitted number backwards, so that removing one row and column does not
    // shift the numbers still to be held.
    for (auto it = zero.rbegin(); it != zero.rend(); ++it) {
      const int i = data.FittedParameter(*it);
      // Numerical derivatives may see no effect only because the step is too small: such a
      // parameter gets a ten times larger relative step and the pass is repeated. From the
      // eleventh attempt, with analytic derivatives, or for a parameter held before, it is held at
      // once.
      if (AnalyticDerivatives() || attempt >= 11 || !held_[static_cast<std::size_t>(i)].empty())
        HoldFixed(i, *it);
      else
        enlarge.push_back(i);
    }
    if (enlarge.empty()) continue;
    for (int i : enlarge) {
      double& step = data.relativeStep[static_cast<std::size_t>(i)];
      const double old = step;
      // A step that would reach 1e10 is not enlarged further; the pass is still repeated until
      // attempt 11 holds the parameter.
      if (old * 10 < 1e10) {
        step = old * 10;
        int j = 0;
        for (int m = 1; m <= data.FittedCount(); ++m)
          if (data.FittedParameter(m) == i) j = m;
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
  // With nothing to fit the run stops after this pass; outside the covariance pass (lambda 0) it
  // counts as converged.
  if (mfit == 0) {
    ProtocolText("Keine Parameter anzupassen.\r\n");
    stopAfterPass_ = true;
    if (lambda_ != 0) ending_ = Ending::kConverged;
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
    // Marquardt's scaling: the damping of a parameter follows the largest
    // curvature it has shown, so that one whose curvature happens to be
    // small at the moment cannot take a wild step.
    double& scale = scale_[static_cast<std::size_t>(data.FittedParameter(j))];
    scale = std::max(scale, data.Alpha(j, j));
    for (int k = 1; k <= mfit; ++k) covar(j, k) = data.Alpha(j, k);
    covar(j, j) = data.Alpha(j, j) + lambda_ * scale;
    da[static_cast<std::size_t>(j)] = data.beta[static_cast<std::size_t>(j)];
  }

  // Lambda 0 is Finish's call: the undamped matrix is inverted for the covariance instead of
  // taking a step.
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
      // Without degenerate directions Gauss-Jordan inverts covar in place; should it fail, the
      // pseudo-inverse is used after all.
      const GaussJordanFailure failure = GaussJordan(covar, da);
      if (failure.kind != GaussJordanFailure::kNone) covar = inverse;
    }
    covariance_.Resize(parameterCount_);
    for (int j = 1; j <= mfit; ++j)
      for (int k = 1; k <= mfit; ++k) covariance_(j, k) = covar(j, k);
    std::vector<unsigned char> flags(data.fit.begin(), data.fit.end());
    // The mfit by mfit block is spread to parameter numbers by the fit flags, so covariance_ is
    // indexed like data.value.
    ExpandCovariance(covariance_, flags, mfit);
    return true;
  }

  // The gradient and the damping, for the fall of chi-square the step
  // promises.
  const std::vector<double> gradient = da;
  std::vector<double> damping(static_cast<std::size_t>(mfit) + 1, 0.0);
  for (int j = 1; j <= mfit; ++j) damping[static_cast<std::size_t>(j)] = covar(j, j) - data.Alpha(j, j);
  // Solves (alpha + damping) da = beta; any failure ends the iteration with the failing column and
  // pivot count in the protocol.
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

  // The step is tried on a copy; data keeps the accepted state until the trial wins.
  FitData trial;
  if (!data.CopyTo(trial)) {
    ProtocolText("Fit_Thread: zu wenig Speicher für den Versuchsschritt.\r\n");
    return false;
  }
  for (int m = 1; m <= mfit; ++m) {
    const std::size_t i = static_cast<std::size_t>(data.FittedParameter(m));
    const double value = data.value[i];
    double t = value + da[static_cast<std::size_t>(m)];
    // A step across a bound goes halfway to it: value 5, upper 6 and a step of 3 give 5.5.
    if (t < data.lower[i])
      t = (value + data.lower[i]) / 2;
    else if (t > data.upper[i])
      t = (value + data.upper[i]) / 2;
    trial.value[i] = t;
  }
  RetryHeld(trial);
  // A trial with too few points counts as a step too far: lambda rises tenfold and the next call
  // tries a shorter step from the same values.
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
    ending_ = Ending::kStopped;
    return true;
  }
  // Chi-square sums over the points with a model value. When the step
  // changed them (points left the two-theta range), the sums are compared
  // per degree of freedom: a step must not look better by losing points.
  const bool samePoints = trial.usedPoints == data.usedPoints;
  // On the same points a step must bring a real part of the fall it
  // promised (the linear model's): one that promised much and brought
  // almost nothing jumped across the valley.
  double promised = 0;
  // With (alpha + D) da = beta the linear model predicts a fall of da.beta + da.D.da, which is
  // what this sum adds up.
  for (int j = 1; j <= mfit; ++j) {
    const std::size_t k = static_cast<std::size_t>(j);
    promised += da[k] * (gradient[k] + damping[k] * da[k]);
  }
  const double fall = ochisq_ - trial.chiSquare;
  // Example: a promised fall of 100 and a real one of 80 give ratio 0.8 and lambda falls tenfold;
  // a real one of 10 gives 0.1, accepted with lambda four times higher; 0.005 gives 5e-5, below
  // 1e-4, and the step is rejected.
  const double ratio = promised > 0 ? fall / promised : (fall > 0 ? 1.0 : -1.0);
  // On different points data.points and trial.points hold chi-square per degree of freedom, so
  // this compares those, not raw sums.
  const bool better = samePoints ? fall > 0 && ratio > 1e-4 : trial.points < data.points;
  if (better) {
    if (!samePoints)
      Protocol("Punkte mit Modellwert: %.0f -> %.0f; verglichen wird Chi^2 je Freiheitsgrad (% 8.6lg -> % 8.6lg).\r\n",
               data.usedPoints, trial.usedPoints, data.points, trial.points);
    // Relative fall of chi-square, read by RunEngine's convergence test together with
    // stepAccepted_ and pointSetChanged_.
    lastDecrease_ = (ochisq_ - trial.chiSquare) / trial.chiSquare;
    pointSetChanged_ = !samePoints;
    stepAccepted_ = true;
    // The damping follows how well the linear model predicted the step.
    if (!samePoints || ratio > 0.75)
      lambda_ *= 0.1;
    else if (ratio < 0.25)
      lambda_ *= 4;
    ochisq_ = trial.chiSquare;
    if (!trial.CopyTo(data)) {
      ProtocolText("Fit_Thread: zu wenig Speicher.\r\n");
      return false;
    }
  } else {
    if (!samePoints && trial.chiSquare < ochisq_)
      Protocol("\r\nnicht geschafft: Chi^2 fiele nur, weil Punkte ohne Modellwert blieben (%.0f -> %.0f Punkte; je "
               "Freiheitsgrad % 8.6lg -> % 8.6lg)\r\n\r\n",
               data.usedPoints, trial.usedPoints, data.points, trial.points);
    else
      Protocol("\r\nnicht geschafft:\t\t% 8.3lg\r\n\r\n", data.chiSquare);
    lambda_ *= 10;
    // The accepted chi-square is put back so the next iteration starts from the last accepted
    // state.
    data.chiSquare = ochisq_;
  }
  return true;
}

void Fit_Thread::Finish() {
  FitData& data = *data_;
  // Any pass, even a failed one, counts as evaluated; only a run without passes evaluates the
  // start values here.
  bool evaluated = passes_ > 0;
  if (!evaluated) {
    // No step was made (MaxIter 0): the start values are evaluated once.
    evaluated = mrqcof(data) && !passIncomplete_;
    if (evaluated) {
      ochisq_ = data.chiSquare;
      AddIterationRow();
      Protocol("\r\nChisqr der Ausgangsdaten:\t\t% 8.3lg\r\n\r\n", ochisq_);
    } else {
      if (tooFewPoints_)
        Protocol("Zu wenige Messpunkte: %.0f Punkte für %d angepasste Parameter.\r\n", data.points, data.FittedCount());
      ending_ = Ending::kFailed;
    }
  }
  lambda_ = 0;
  // The covariance pass; when it cannot run or fails, every deviation is undefined and covariance_
  // is left at the resized matrix.
  if (!evaluated || !mrqmin()) {
    covariance_.Resize(parameterCount_);
    undefined_.assign(static_cast<std::size_t>(parameterCount_) + 1, 1);
  }
  // data.points holds chi-square per degree of freedom of the last pass on data, so the covariance
  // is scaled by the reduced chi-square.
  const double reduced = data.points;
  for (int i = 1; i <= parameterCount_; ++i)
    for (int j = 1; j <= parameterCount_; ++j) covariance_(i, j) *= reduced;
  showChanges_ = false;
  for (int i = 1; i <= parameterCount_; ++i) {
    const bool undefined = static_cast<std::size_t>(i) < undefined_.size() && undefined_[static_cast<std::size_t>(i)];
    // Undefined deviations become EMPTY; others are the root of the absolute diagonal.
    data.deviation[static_cast<std::size_t>(i)] = undefined ? EMPTY : std::sqrt(std::fabs(covariance_(i, i)));
  }
  correlation_.Resize(parameterCount_);
  for (int i = 1; i <= parameterCount_; ++i) {
    if (!data.fit[static_cast<std::size_t>(i)]) continue;
    for (int j = 1; j <= parameterCount_; ++j) {
      if (!data.fit[static_cast<std::size_t>(j)]) continue;
      const double si = data.deviation[static_cast<std::size_t>(i)], sj = data.deviation[static_cast<std::size_t>(j)];
      // A pair with an undefined deviation gets NaN, which the check below skips.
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

  for (const HeldParameter& h : HeldParameters())
    Protocol("Festgehalten statt angepasst: %s (%s).\r\n", data.name[static_cast<std::size_t>(h.parameter)].c_str(),
             h.reason.c_str());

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
  // Iteration, covariance and result tables with the reference monitor go to the protocol in one
  // text, then FitFinished.
  ProtocolText(closing);
  FitFinished();
}

// Empty for a converged fit and a plain evaluation; otherwise the reason in words for the protocol
// and callers.
std::string Fit_Thread::EndingReason() const {
  switch (ending_) {
    case Ending::kConverged:
    case Ending::kEvaluationOnly:
      return {};
    case Ending::kMaxIterations:
      return FormatText("nach %d Iterationen (MaxIter) nicht konvergiert", MaxIterations());
    case Ending::kStopped:
      return "angehalten, bevor sie konvergierte";
    case Ending::kFailed:
      return "kein Schritt möglich";
  }
  return {};
}

}  // namespace kestrel
