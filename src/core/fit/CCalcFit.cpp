/*
 * Serves as the base job of a fit. Setup binds the job to a data set of a FitData, and
 * LoadParameters copies the parameter arrays out under FitData's mutex. Calculate then runs
 * Prepare and Dispatch; CalcPoints claims blocks of points, evaluates Model and forward-difference
 * derivatives, writes the calculated and difference maps, and accumulates the least-squares sums
 * privately. Commit adds those sums into FitData once, under its mutex. Setup must succeed before
 * Calculate, which otherwise returns false.
 */
#include "fit/CCalcFit.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "fit/FitData.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

CCalcFit::CCalcFit() { SetName("CalcFit"); }

bool CCalcFit::Setup(int dataSet, FitData* data, int batchSize, int mode, bool singleWorker) {
  // The flag is cleared first, so any failed Setup leaves Calculate refusing to run.
  setUp_ = false;
  if (!data || dataSet < 0 || dataSet >= data->DataSetCount()) return false;
  dataSet_ = dataSet;
  fit_ = data;
  SetIndex(dataSet);
  SetData(data);
  batch_ = std::max(1, batchSize);
  mode_ = mode;
  singleWorker_ = singleWorker;
  if (!LoadParameters()) return false;
  setUp_ = true;
  return true;
}

bool CCalcFit::LoadParameters() {
  try {
    std::lock_guard lock(fit_->mutex);
    p_ = fit_->ParameterCount();
    coordinates_ = std::max(1, fit_->coordinatesPerPoint);
    referenceMonitor_ = fit_->referenceMonitor;
    fitFlags_ = fit_->fit;
    links_ = fit_->link;
    absoluteSteps_ = fit_->absoluteStep;
    relativeSteps_ = fit_->relativeStep;
    values_ = fit_->value;
    // fitted_[0] is a placeholder so fitted numbers run from 1 to mfit. For example, flags 0,1,0,1
    // for parameters 1 to 4 give fitted_ {0,2,4} and mfit 2.
    fitted_.assign(1, 0);
    for (int i = 1; i <= p_; ++i)
      if (fitFlags_[static_cast<std::size_t>(i)]) fitted_.push_back(i);
    mfit_ = static_cast<int>(fitted_.size()) - 1;
    const std::size_t b = static_cast<std::size_t>(batch_);
    coords_.assign(b * static_cast<std::size_t>(coordinates_ + 1), EMPTY);
    pointOf_.assign(b, -1);
    modelOf_.assign(b, EMPTY);
    derivatives_.assign(b * static_cast<std::size_t>(p_ + 1), 0.0);
    alpha_.assign(static_cast<std::size_t>(mfit_ + 1) * static_cast<std::size_t>(mfit_ + 1), 0.0);
    beta_.assign(static_cast<std::size_t>(mfit_ + 1), 0.0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // The sums and the committed flag are reset, so a job that is set up again starts from zero and
  // may commit once more.
  chiSquare_ = points_ = sumAbsDiff_ = sumAbsObs_ = sumWObs2_ = 0;
  examined_ = skippedByStop_ = 0;
  committed_ = false;
  return true;
}

bool CCalcFit::Calculate() {
  if (!setUp_) return false;
  if (!Prepare()) {
    OnAbort();
    return false;
  }
  if (!singleWorker_ && Record()) Record()->phase.store(kPhaseMoreWork);
  return Dispatch(dataSet_, mode_);
}

bool CCalcFit::Dispatch(int dataSet, int mode) {
  if (mode == 1) return CalcPoints(dataSet);
  if (mode == 2) return CalcPlanes(dataSet);
  // Modes other than 1 and 2 do no work and report success.
  return true;
}

void CCalcFit::ApplyLinks(std::vector<double>& values) const {
  for (int i = 1; i <= p_; ++i) {
    // Only a link between 1 and p copies parameter k's value into parameter i. For example,
    // links_[3] = 2 sets values[3] to values[2]; a link of 0 leaves i unchanged.
    const int k = links_[static_cast<std::size_t>(i)];
    if (k > 0 && k <= p_) values[static_cast<std::size_t>(i)] = values[static_cast<std::size_t>(k)];
  }
}

// The base model is always EMPTY, so without an override every derivative stays 0 and CalcPoints
// stores no calculated or difference values.
double CCalcFit::Model(const double*) { return EMPTY; }

void CCalcFit::Derivatives(int slot) {
  const double f0 = modelOf_[static_cast<std::size_t>(slot)];
  const double* coords = &coords_[static_cast<std::size_t>(slot) * static_cast<std::size_t>(coordinates_ + 1)];
  for (int i = 1; i <= p_; ++i) {
    double& d = Derivative(slot, i);
    d = 0.0;
    const std::size_t k = static_cast<std::size_t>(i);
    if (!fitFlags_[k] || values_[k] == EMPTY) continue;
    double h = absoluteSteps_[k];
    // The step is the absolute step when it is nonzero, otherwise the relative step times |value|,
    // or the relative step itself for a value of 0. For example, absolute 0, relative 0.001 and
    // value -200 give h 0.2.
    if (h == 0.0) h = values_[k] == 0.0 ? relativeSteps_[k] : relativeSteps_[k] * std::fabs(values_[k]);
    const double saved = values_[k];
    values_[k] += h;
    // Links are applied after the shift so that linked parameters move with this one; restoring
    // the value and applying the links again undoes the shift before the next parameter.
    ApplyLinks(values_);
    const double f1 = Model(coords);
    values_[k] = saved;
    ApplyLinks(values_);
    // The derivative stays 0 when either model value is EMPTY.
    if (f0 != EMPTY && f1 != EMPTY && h != 0.0) d = (f1 - f0) / h;
  }
  ApplyLinks(values_);
}

void CCalcFit::AddPoint(double o, double model, double w, const double* derivatives) {
  const double d = o - model;
  for (int m = 1; m <= mfit_; ++m) {
    // The normal equations are filled as alpha[m][l] += w·dm·dl for the lower triangle (l ≤ m) and
    // beta[m] += w·dm·(o − model).
    const double wdm = w * derivatives[m];
    double* row = &alpha_[static_cast<std::size_t>(m) * static_cast<std::size_t>(mfit_ + 1)];
    for (int l = 1; l <= m; ++l) row[l] += wdm * derivatives[l];
    beta_[static_cast<std::size_t>(m)] += wdm * d;
  }
  chiSquare_ += d * d * w;
  points_ += 1;
  sumAbsDiff_ += std::fabs(d);
  sumAbsObs_ += std::fabs(o);
  sumWObs2_ += w * o * o;
}

void CCalcFit::Commit() {
  // Only the first call adds the sums; later calls do nothing.
  if (committed_ || !fit_) return;
  committed_ = true;
  fit_->progress.fetch_add(examined_);
  fit_->skipped.fetch_add(skippedByStop_);
  std::lock_guard lock(fit_->mutex);
  // The fitted parameters cannot have changed while the pass ran.
  const int mfit = std::min(mfit_, fit_->FittedCount());
  for (int m = 1; m <= mfit; ++m) {
    // The private alpha keeps its own row stride of mfit_ + 1.
    for (int l = 1; l <= m; ++l) fit_->Alpha(m, l) += alpha_[static_cast<std::size_t>(m) * static_cast<std::size_t>(mfit_ + 1) + static_cast<std::size_t>(l)];
    fit_->beta[static_cast<std::size_t>(m)] += beta_[static_cast<std::size_t>(m)];
  }
  fit_->chiSquare += chiSquare_;
  fit_->points += points_;
  fit_->sumAbsDifference += sumAbsDiff_;
  fit_->sumAbsObserved += sumAbsObs_;
  fit_->sumWeightedObserved2 += sumWObs2_;
}

bool CCalcFit::CalcPoints(int dataSet) {
  FitDataSet& set = fit_->sets[static_cast<std::size_t>(dataSet)];
  DoubleMap* observed = set.observed;
  DoubleMap* calculated = set.calculated;
  DoubleMap* difference = set.difference;
  DoubleMap* sigma = set.sigma;
  FitClaims& claims = *set.claims;
  if (!observed || !calculated || !difference || !sigma || observed->CellCount() != calculated->CellCount() ||
      observed->CellCount() != difference->CellCount() || observed->CellCount() != sigma->CellCount()) {
    Commit();
    return false;
  }
  const double a = referenceMonitor_;
  const double* ov = observed->ValueArray();
  const double* orf = observed->ReferenceArray();
  const double* sv = sigma->ValueArray();
  const double* sr = sigma->ReferenceArray();
  double* cv = calculated->ValueArray();
  double* cr = calculated->ReferenceArray();
  double* dv = difference->ValueArray();
  double* dr = difference->ReferenceArray();
  std::vector<double> derivs(static_cast<std::size_t>(mfit_) + 1, 0.0);
  double* coords = coords_.data();

  // Claiming starts at the block holding startPoint_: with a block size of 1000, point 2500 starts
  // at block 2. The loop runs until ClaimFrom returns a negative number.
  std::int64_t block = claims.BlockSize() > 0 ? startPoint_ / claims.BlockSize() : 0;
  while ((block = claims.ClaimFrom(block)) >= 0) {
    // The stop is checked once per block. A stopping job still claims blocks and counts each
    // non-empty point as skipped instead of evaluating it.
    const bool stopping = StopRequested() || fit_->abort.load(std::memory_order_relaxed);
    const std::int64_t begin = claims.BlockBegin(block), end = claims.BlockEnd(block);
    // Every point of the block is counted as examined, empty ones included.
    examined_ += end - begin;
    for (std::int64_t p = begin; p < end; ++p) {
      if (ov[p] == EMPTY || orf[p] == EMPTY) continue;
      if (stopping) {
        ++skippedByStop_;
        continue;
      }
      // Off-step points get EMPTY values with reference a. With step 3, only points 0, 3, 6 and so
      // on are fitted.
      if (p % pointStep_ != 0) {
        cv[p] = EMPTY;
        cr[p] = a;
        dv[p] = EMPTY;
        dr[p] = a;
        continue;
      }
      // AcceptPoint sees the coordinates at coords + 1, before the shift below. A rejected point
      // leaves its calculated and difference cells as they were.
      if (!observed->IndexToCoordinates(coords, coordinates_, p) || !AcceptPoint(coords + 1, p)) continue;
      // Coordinates of slot 0 start at coords + 1; the slot's layout is [C + 1].
      for (int c = 0; c < coordinates_; ++c) coords[c] = coords[c + 1];
      pointOf_[0] = p;
      double f = Model(coords);
      // A NaN model value is treated as no model value.
      if (std::isnan(f)) f = EMPTY;
      modelOf_[0] = f;
      if (f != EMPTY) Derivatives(0);
      if (f == EMPTY) {
        cv[p] = EMPTY;
        dv[p] = EMPTY;
        continue;
      }
      if (IsFatal(f)) {
        OnAbort();
        Commit();
        return false;
      }
      // Observed and sigma are scaled to the reference monitor. For example, a = 1000, value 50
      // and reference 500 give o = 100.
      const double o = a * ov[p] / orf[p];
      const double s = (sv[p] == EMPTY || sr[p] == EMPTY) ? EMPTY : sv[p] / sr[p] * a;
      // A point needs a finite observation and a finite, nonzero sigma; otherwise its calculated
      // and difference values become EMPTY.
      if (s == EMPTY || !std::isfinite(o) || !(s != 0.0) || !std::isfinite(s)) {
        cv[p] = EMPTY;
        dv[p] = EMPTY;
        continue;
      }
      cv[p] = f;
      cr[p] = a;
      dv[p] = o - f;
      dr[p] = a;
      // The weight is 1/s², so s = 5 gives w = 0.04.
      const double w = 1.0 / s / s;
      bool finite = true;
      for (int m = 1; m <= mfit_; ++m) {
        derivs[static_cast<std::size_t>(m)] = Derivative(0, fitted_[static_cast<std::size_t>(m)]);
        if (!std::isfinite(derivs[static_cast<std::size_t>(m)])) finite = false;
      }
      // A non-finite derivative keeps the point out of the sums, although its calculated and
      // difference values are already written.
      if (!finite) continue;
      AddPoint(o, f, w, derivs.data());
    }
  }
  Commit();
  return true;
}

bool CCalcFit::CalcPlanes(int dataSet) {
  // No fit kind here models whole planes: the planes are evaluated point by
  // point.
  BeforePlanes();
  // Runs the BeforePlanes hook, then evaluates the planes point by point.
  return CalcPoints(dataSet);
}

}  // namespace kestrel
