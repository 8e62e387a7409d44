/*
 * Evaluates the Q4 ring model for one fit job. FrameAngles looks up a frame's detector and house
 * angle, and Model gives one value from a point's coordinates. CalcPoints walks the blocks it
 * claims from the data set's FitClaims. For each claimed plane it sets the frame model's angles
 * and trims every row to its run of observed cells. Q4FrameModel then fills model values and
 * derivative columns into a FitAccumulator, batch by batch. Observations become weights and
 * residuals, or come precombined from CombinedPoints; the calculated and difference maps are
 * written, and the curvature, gradient and chi-square sums are added to the job's totals before
 * Commit.
 */
#include "fit/CCalcFitQ4.h"

#include <algorithm>
#include <cmath>

#include "fit/FitAccumulator.h"
#include "fit/FitData.h"
#include "fit/Q4RingModel.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

// A frame past the end of a detector's list takes the last entry, so a detector with one angle
// serves every frame, and a detector with no house angles gets 0. The result is false when the
// detector index is out of range, the detector has no angles, or either value is EMPTY or not
// finite.
bool Q4FitContext::FrameAngles(int detector, int frame, double& a, double& g) const {
  if (detector < 0 || detector >= kQ4Detectors || frame < 0) return false;
  const std::vector<double>& angles = angle[static_cast<std::size_t>(detector)];
  if (angles.empty()) return false;
  const std::size_t f = static_cast<std::size_t>(frame);
  // Example: with 3 angles, frame 7 reads angles[2].
  a = angles[std::min(f, angles.size() - 1)];
  const std::vector<double>& houses = house[static_cast<std::size_t>(detector)];
  g = houses.empty() ? 0.0 : houses[std::min(f, houses.size() - 1)];
  return a != EMPTY && g != EMPTY && std::isfinite(a) && std::isfinite(g);
}

CCalcFitQ4::CCalcFitQ4(std::shared_ptr<const Q4FitContext> context) : context_(std::move(context)) {
  SetName("CalcFitQ4");
}

// The job runs only with a context; without one, Model gives EMPTY and CalcPoints returns false.
bool CCalcFitQ4::Prepare() { return context_ != nullptr; }

// c holds x, y, frame and detector; frame and detector are truncated to ints. A frame with no
// usable angles gives EMPTY instead of a model value.
double CCalcFitQ4::Model(const double* c) {
  if (!context_) return EMPTY;
  const int frame = static_cast<int>(c[2]);
  const int detector = static_cast<int>(c[3]);
  double a = 0, g = 0;
  if (!context_->FrameAngles(detector, frame, a, g)) return EMPTY;
  return Q4ModelValue(values_.data(), context_->positions.data(), c[0], c[1], detector, a, g, context_->tthMin,
                      context_->tthMax);
}

bool CCalcFitQ4::CalcPoints(int dataSet) {
  FitDataSet& set = fit_->sets[static_cast<std::size_t>(dataSet)];
  DoubleMap* observed = set.observed;
  DoubleMap* calculated = set.calculated;
  DoubleMap* difference = set.difference;
  DoubleMap* sigma = set.sigma;
  FitClaims& claims = *set.claims;
  const CombinedPoints* combined = set.combined.get();
  // Combined observations are used only when every array matches the observed map's cell count;
  // otherwise the cells are fitted one by one.
  if (combined && !combined->Holds(observed->CellCount())) combined = nullptr;
  // Returns false without adding to any sum when a map is missing, the observed map has fewer than
  // two axes or the four maps differ in cell count; Commit is still called.
  if (!context_ || !observed || !calculated || !difference || !sigma || observed->Dims() < 2 ||
      observed->CellCount() != calculated->CellCount() || observed->CellCount() != difference->CellCount() ||
      observed->CellCount() != sigma->CellCount()) {
    Commit();
    return false;
  }
  const int nx = observed->AxisSize(1), ny = observed->AxisSize(2);
  // A map without a third axis counts as one frame. Cells run x fastest, then y, frame and
  // detector, so one plane holds nx*ny cells.
  const int frames = observed->Dims() >= 3 ? observed->AxisSize(3) : 1;
  const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
  Q4FrameModel model;
  // Set up once per call with the parameter values, links and fit flags; BeginFrame and BeginRow
  // then narrow it per plane and row.
  model.Setup(values_, links_, fitted_, context_->positions.data(), context_->tthMin, context_->tthMax, nx);
  FitAccumulator sums;
  sums.Reset(mfit_);
  const int stride = FitAccumulator::Stride();
  std::vector<double> f(FitAccumulator::kBatch);

  const double a = referenceMonitor_;
  const double* ov = observed->ValueArray();
  const double* orf = observed->ReferenceArray();
  const double* sv = sigma->ValueArray();
  const double* sr = sigma->ReferenceArray();
  double* cv = calculated->ValueArray();
  double* cr = calculated->ReferenceArray();
  double* dv = difference->ValueArray();
  double* dr = difference->ReferenceArray();
  double chi = 0, n = 0, sumAbsDiff = 0, sumAbsObs = 0, sumWObs2 = 0;

  // Claiming starts at the block holding startPoint_ and wraps around. The loop ends when
  // ClaimFrom finds every block taken.
  std::int64_t block = claims.BlockSize() > 0 ? startPoint_ / claims.BlockSize() : 0;
  while ((block = claims.ClaimFrom(block)) >= 0) {
    // Checked once per block, so a stop takes effect at the next block. Observed cells of a block
    // taken while stopping are counted in skippedByStop_ instead of being fitted.
    const bool stopping = StopRequested() || fit_->abort.load(std::memory_order_relaxed);
    const std::int64_t begin = claims.BlockBegin(block), end = claims.BlockEnd(block);
    examined_ += end - begin;
    // A block is one frame of one detector.
    const std::int64_t planeIndex = begin / plane;
    // With 4 frames per detector, plane 9 is detector 2, frame 1.
    const int frame = static_cast<int>(planeIndex % frames);
    const int detector = static_cast<int>(planeIndex / frames);
    double angle = 0, house = 0;
    // A frame without angles still goes to BeginFrame, with the angle EMPTY.
    if (!context_->FrameAngles(detector, frame, angle, house)) angle = EMPTY;
    model.BeginFrame(detector, angle, house);
    for (std::int64_t p = begin; p < end;) {
      const std::int64_t inPlane = p - planeIndex * plane;
      const int y = static_cast<int>(inPlane / nx);
      const int xFirst = static_cast<int>(inPlane % nx);
      const std::int64_t rowStart = p;
      // A row run stops at the end of the row or of the block, whichever comes first; with nx =
      // 100 and a start at x = 30 it holds at most 70 cells.
      const std::int64_t rowEnd = std::min(end, p + (nx - xFirst));
      p = rowEnd;
      // The run of the row that has observations (the detector window).
      std::int64_t from = rowStart, to = rowEnd;
      while (from < to && (ov[from] == EMPTY || orf[from] == EMPTY)) ++from;
      while (to > from && (ov[to - 1] == EMPTY || orf[to - 1] == EMPTY)) --to;
      // Rows with no observed cell are skipped before BeginRow and never reach Row.
      if (from == to) continue;
      if (stopping) {
        for (std::int64_t q = from; q < to; ++q)
          if (ov[q] != EMPTY && orf[q] != EMPTY) ++skippedByStop_;
        continue;
      }
      model.BeginRow(y);
      // The trimmed run is evaluated in batches of kBatch cells: 600 cells give batches of 256,
      // 256 and 88.
      for (std::int64_t runStart = from; runStart < to; runStart += FitAccumulator::kBatch) {
        const int count = static_cast<int>(std::min<std::int64_t>(to - runStart, FitAccumulator::kBatch));
        const int x0 = xFirst + static_cast<int>(runStart - rowStart);
        // Row gets column 0 and the column stride, so the derivative for parameter m lands in
        // Column(m)[k].
        model.Row(x0, count, f.data(), sums.Column(0), stride);
        double* weights = sums.Weights();
        double* residuals = sums.Residuals();
        for (int k = 0; k < count; ++k) {
          const std::int64_t q = runStart + k;
          // Weight and residual start at 0, so a cell that is not used adds nothing to alpha or
          // beta.
          weights[k] = 0.0;
          residuals[k] = 0.0;
          bool use = ov[q] != EMPTY && orf[q] != EMPTY;
          // With pointStep_ above 1, only cells whose index in the whole map is a multiple of it
          // are fitted; with a step of 3 that is 0, 3, 6 and so on. The rest get EMPTY in both
          // maps.
          if (use && q % pointStep_ != 0) {
            cv[q] = EMPTY;
            cr[q] = a;
            dv[q] = EMPTY;
            dr[q] = a;
            use = false;
          }
          const double model = f[static_cast<std::size_t>(k)];
          if (use && combined) {
            // The frames this point stands for, summed exactly:
            // sum w_k (o_k - f)^2 = W (mean - f)^2 + offset.
            const auto u = static_cast<std::size_t>(q);
            const double frames = combined->count[u];
            // A count of 0, or a model that is EMPTY or not finite, clears the calculated and
            // difference values and drops the cell.
            if (frames > 0 && model != EMPTY && std::isfinite(model)) {
              const double o = combined->mean[u];
              const double w = combined->weight[u];
              const double d = o - model;
              cv[q] = model;
              cr[q] = a;
              dv[q] = d;
              dr[q] = a;
              weights[k] = w;
              residuals[k] = d;
              // Adding offset puts back the spread of the single observations around their mean. n
              // grows by the number of frames the cell stands for, not by one.
              chi += d * d * w + combined->offset[u];
              n += frames;
              sumAbsDiff += frames * std::fabs(d);
              sumAbsObs += combined->absObserved[u];
              sumWObs2 += w * o * o + combined->offset[u];
              continue;
            }
            cv[q] = EMPTY;
            dv[q] = EMPTY;
            use = false;
          }
          if (use) {
            // Example: value 200 with reference 2 and monitor a = 1 gives o = 100; a sigma value
            // of 10 with reference 2 gives s = 5 and weight 1/25.
            const double o = a * ov[q] / orf[q];
            const double s = (sv[q] == EMPTY || sr[q] == EMPTY) ? EMPTY : sv[q] / sr[q] * a;
            // A sigma of 0, or a sigma, observation or model that is not finite, leaves the cell
            // out with EMPTY in both maps.
            if (model == EMPTY || !std::isfinite(model) || s == EMPTY || !std::isfinite(o) || !(s != 0.0) ||
                !std::isfinite(s)) {
              cv[q] = EMPTY;
              dv[q] = EMPTY;
            } else {
              const double d = o - model;
              const double w = 1.0 / s / s;
              cv[q] = model;
              cr[q] = a;
              dv[q] = d;
              dr[q] = a;
              weights[k] = w;
              residuals[k] = d;
              chi += d * d * w;
              n += 1;
              sumAbsDiff += std::fabs(d);
              sumAbsObs += std::fabs(o);
              sumWObs2 += w * o * o;
              continue;
            }
          }
          // Left out: its derivatives must not spoil the sums.
          for (int m = 1; m <= mfit_; ++m) sums.Column(m)[k] = 0.0;
        }
        // The whole batch is added; left-out cells have weight 0 and zeroed derivatives, so they
        // change neither alpha nor beta.
        sums.AddBatch(count);
      }
    }
    // Plane by plane the data set's view shows how far the job is.
    if (mode_ == 2 && set.view)
      set.view->ShowProgress(fit_->iteration, chi, n, dataSet, static_cast<double>(planeIndex + 1),
                             static_cast<double>(claims.Blocks()));
  }
  sums.Flush();
  // Only the lower triangle l <= m is added to alpha_, in the same (mfit_+1)-wide layout.
  for (int m = 1; m <= mfit_; ++m) {
    for (int l = 1; l <= m; ++l)
      alpha_[static_cast<std::size_t>(m) * static_cast<std::size_t>(mfit_ + 1) + static_cast<std::size_t>(l)] += sums.Alpha(m, l);
    beta_[static_cast<std::size_t>(m)] += sums.Beta(m);
  }
  // The totals are added to rather than set, so calls for several data sets accumulate.
  chiSquare_ += chi;
  points_ += n;
  sumAbsDiff_ += sumAbsDiff;
  sumAbsObs_ += sumAbsObs;
  sumWObs2_ += sumWObs2;
  Commit();
  return true;
}

}  // namespace kestrel
