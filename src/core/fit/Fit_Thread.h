#pragma once
// Fit_Thread: a weighted non-linear least-squares fit (Levenberg-Marquardt)
// of a parametrised model to one or more data sets, run as a queued job.
// Its Calculate is the whole fit; the evaluation passes are done by
// calculation jobs (CCalcFit) that it starts for each data set.
//
// The fit writes a German protocol to the protocol sink of its FitData:
// the start parameters, one line per iteration, the correlation matrix, the
// results and three closing tables ("Protokoll", "Kovarianzmatrix",
// "Ergebnisse").
//
// Halt and stop: a halted fit (state "Halt") waits at its next check -- the
// start of an iteration -- until it is restarted; its jobs wait likewise
// between blocks of points. A stop request ("Try to Stop" and above) ends
// the iterations after the pass that runs; the final covariance step and
// the tables are still produced from the last accepted parameters. Abort()
// (a view that closes) stops the fit and its jobs at once and skips the
// tables.

#include <atomic>
#include <mutex>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fit/FitData.h"
#include "fit/FitMatrix.h"
#include "fit/TextTable.h"
#include "jobs/CThreadBasic.h"

namespace kestrel {

class Fit_Thread : public CThreadBasic {
 public:
  // Works on `data` (not owned) or, without one, on a FitData of its own.
  explicit Fit_Thread(FitData* data = nullptr);
  ~Fit_Thread() override;
  const char* ClassName() const override { return "Fit_Thread"; }

  // The whole fit (the engine); true when it reached its end.
  bool Calculate() override;
  bool StartMoreWorkers(int /*dataSet*/, void* /*data*/) override { return true; }

  // Runs the engine once: start, iterations, final pass, tables. True when
  // the fit reached its end (result 1); false when a step failed.
  bool RunEngine();

  // ---- overridable steps ----
  virtual void ResetClaims();
  virtual bool InitParameters();
  virtual void CalcSigmaMaps(double sigmaLimit);
  virtual bool UsePoint(int /*dataSet*/, std::int64_t /*point*/) { return true; }
  virtual double Sigma(double counts, double reference, double sigmaLimit, double monitor);
  // One evaluation pass over all data sets; false when the pass could not
  // give a usable result (told in the protocol).
  virtual bool mrqcof(FitData& data);
  virtual void ApplyLinks(FitData& data);
  virtual void FitFinished() {}
  // Evaluates one data set in the fit's own thread (single-thread mode).
  virtual bool CalcDataSet(int /*dataSet*/, FitData& /*data*/) { return true; }
  virtual void ShowResultTable(const TextTable& /*table*/) {}
  virtual void ShowResults() {}
  virtual void ShowParameterChanges(FitData& data);
  virtual void WriteCovariance(const SquareMatrix& covariance);
  virtual void WriteProtocol(int stage);
  // The points of a data set form blocks of this size for the jobs (the
  // first axis of the observed map by default).
  virtual std::int64_t ClaimBlockSize(int dataSet) const;
  // Groups of fitted parameters that the model is linear in when all
  // others are held (line intensities, scale factors, backgrounds). Before
  // the first step each group in turn is solved for by linear least
  // squares at the start values of the others.
  virtual std::vector<std::vector<int>> LinearGroups() const { return {}; }
  // A search for a start before the first step (after the protocol of the
  // start values); false ends the fit.
  virtual bool SearchStart() { return true; }
  // True when the jobs compute derivatives analytically: a parameter
  // whose derivative is 0 everywhere is then held fixed at once instead of
  // retried with larger steps.
  virtual bool AnalyticDerivatives() const { return false; }

  void Protocol(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void ProtocolText(const std::string& text);

  // ---- settings ----
  FitData& Data() { return *data_; }
  const FitData& Data() const { return *data_; }
  void SetStartLambda(double lambda) { startLambda_ = lambda; }
  double StartLambda() const { return startLambda_; }
  void SetSigmaLimit(double limit) { sigmaLimit_ = limit; }
  double SigmaLimit() const { return sigmaLimit_; }
  void SetMaxIterations(int n) { maxIterations_ = n; }
  int MaxIterations() const { return maxIterations_; }
  void SetFitCheck(bool on) { fitCheck_ = on; }
  // Jobs started per data set and pass; 0: one, plus further ones while
  // the machine's load allows.
  void SetWorkerCount(int n) { workerCount_ = n < 0 ? 0 : n; }
  int WorkerCount() const { return workerCount_; }

  // Keeps what the fit works on (maps, FitData, sinks) alive as long as the
  // job itself.
  void KeepAlive(std::shared_ptr<void> owner) { keepAlive_ = std::move(owner); }

  // Stops the fit and its jobs as soon as they look, and skips the tables;
  // for an owner that goes away. Callable from any thread.
  void Abort();
  bool Aborted() const { return aborted_.load(); }

  // ---- results ----
  // How the last run ended.
  enum class Ending {
    kConverged,       // chi-square no longer falls (or nothing left to fit)
    kEvaluationOnly,  // MaxIter 0: one evaluation with the start values
    kMaxIterations,   // the iterations ran out before it converged
    kStopped,         // stopped from outside, or a pass came back incomplete
    kFailed,          // a step could not be made
  };
  Ending EndedAs() const { return ending_; }
  bool Converged() const { return ending_ == Ending::kConverged || ending_ == Ending::kEvaluationOnly; }
  // Why the last run's ending makes its result untrusted; empty when it
  // converged (or only evaluated the start values).
  std::string EndingReason() const;
  // Parameters that were to be fitted but are held at the end, with why.
  struct HeldParameter {
    int parameter = 0;
    std::string reason;
  };
  std::vector<HeldParameter> HeldParameters() const;
  // The parameter values and fit flags the iterations started from (after
  // the start search and the linear estimate; with MaxIter 0 the values
  // evaluated; 1-based), of the last run.
  const std::vector<double>& IterationStart() const { return iterationStart_; }
  const std::vector<std::uint8_t>& IterationStartFlags() const { return iterationStartFlags_; }
  int Iterations() const { return iteration_; }
  double FinalChiSquare() const { return finalChi_; }
  double FinalReducedChiSquare() const { return finalReduced_; }
  double FinalRP() const { return finalRP_; }
  double FinalRWP() const { return finalRWP_; }
  double FinalREXP() const { return finalREXP_; }
  double Lambda() const { return lambda_; }
  // Covariance (scaled by the reduced chi-square) and correlation of the
  // last run, by parameter number.
  const SquareMatrix& Covariance() const { return covariance_; }
  const SquareMatrix& Correlation() const { return correlation_; }
  // Passes (calls of mrqcof) of the last run.
  int Passes() const { return passes_; }
  const TextTable& IterationTable() const { return iterationTable_; }
  const TextTable& ResultTable() const { return resultTable_; }
  const TextTable& CorrelationTable() const { return correlationTable_; }

 protected:
  // One Levenberg-Marquardt step (lambda 0: the covariance pass).
  bool mrqmin();
  // The date and time of the protocol lines.
  static std::string Now();
  // Adds the row of the current iteration to the iteration table.
  void AddIterationRow();
  // Holds a parameter fixed whose derivative is 0 everywhere.
  void HoldFixed(int parameter, int fittedNumber);
  // Held parameters take part again in the next trial pass, so that one
  // that acts on the data once the others have moved is freed.
  void RetryHeld(FitData& trial) const;
  // Frees held parameters whose derivative is no longer 0 (after a pass
  // that retried them); tells it in the protocol.
  void FreeActiveHeld();
  // The linear estimate of LinearGroups() before the first step.
  bool EstimateLinear();
  // Chi-square after the least-squares solution of the first linear group
  // at the current values of all others (one pass); -1 when the pass
  // failed. The values are left as they were.
  double LinearChiSquare();
  // The jobs of one data set; false when the pass must not be used.
  bool EvaluateDataSet(int dataSet, FitData& data);
  // Final pass: covariance, deviations, correlations and tables.
  void Finish();
  // Registers and starts a job of the current pass (AddWorker), so that
  // Abort reaches it.
  bool AddFitWorker(std::shared_ptr<CalcThread> job);
  // The result and correlation tables of the final pass.
  void FillResultTables();

  FitData* data_;
  std::unique_ptr<FitData> own_;
  int parameterCount_ = 0;
  int iteration_ = 0;
  int mfit_ = 0;
  bool showChanges_ = false;
  bool quiet_ = false;  // passes of the start search: the views are not told
  double previousChi_ = 1e307;
  double dof_ = 0, rp_ = 0, rwp_ = 0, rexp_ = 0;
  double ochisq_ = -1;
  double lambda_ = -1;
  double finalChi_ = 0, finalRP_ = 0, finalRWP_ = 0, finalREXP_ = 0, finalReduced_ = 0;
  double largestChange_ = 100.0;
  double startLambda_ = 0.001;
  double sigmaLimit_ = -1;
  int maxIterations_ = 100000;
  double referenceMonitor_ = 1.0;
  bool fitCheck_ = true;
  int workerCount_ = 0;
  int passes_ = 0;
  bool stopAfterPass_ = false;  // a pass came back incomplete
  bool passIncomplete_ = false; // the last pass left points out
  bool tooFewPoints_ = false;   // the last pass had no more points than fitted parameters
  std::atomic<bool> aborted_{false};
  std::shared_ptr<void> keepAlive_;
  std::mutex workersMutex_;
  std::vector<std::weak_ptr<CalcThread>> passWorkers_;
  std::vector<int> tableParameters_;    // the fitted parameters of the iteration table
  std::vector<std::string> held_;       // by parameter: why the fit holds it (empty: not held)
  std::vector<std::uint8_t> wanted_;    // by parameter: fitted at the start of the run
  std::vector<double> iterationStart_;
  std::vector<std::uint8_t> iterationStartFlags_;
  std::vector<double> scale_;           // by parameter: the largest curvature seen (Marquardt's scaling)
  Ending ending_ = Ending::kFailed;
  bool pointSetChanged_ = false;        // the last accepted step changed the points with a model value
  bool stepAccepted_ = false;           // the last step was accepted
  double lastDecrease_ = 0;             // relative fall of chi-square by the last accepted step

  SquareMatrix covariance_;
  SquareMatrix correlation_;
  SquareMatrix inverse_;  // the inverse of the last step (covariance of the final pass)
  std::vector<unsigned char> undefined_;  // parameters whose deviation is undefined
  TextTable iterationTable_;
  TextTable correlationTable_;
  TextTable resultTable_;
  TextTable summaryTable_;
};

}  // namespace kestrel
