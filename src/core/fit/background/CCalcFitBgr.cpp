/*
 * Fits the radial background to the observed map, adding one data set's least-squares sums to the
 * running totals. CalcPoints claims blocks of cells, splits each block into row parts, and
 * evaluates the model along each part with BackgroundRow. For every usable point it writes the
 * model and the difference and adds the point's derivatives to a batched FitAccumulator. The
 * accumulated sums are added into alpha_, beta_ and the chi-square totals, and Commit is called on
 * every return path.
 */
#include "fit/background/CCalcFitBgr.h"

#include <cmath>
#include <vector>

#include "fit/FitAccumulator.h"
#include "fit/FitData.h"
#include "fit/background/BackgroundModel.h"
#include "numeric/CellRun.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

double CCalcFitBgr::Model(const double* c) {
  // Parameters are stored from values_[1] on, in the order fx, fy, fz, a0 .. a6; missing axes
  // count as coordinate 0.
  if (p_ < kBackgroundParameters) return EMPTY;
  const double z = coordinates_ >= 3 ? c[2] : 0.0;
  const double y = coordinates_ >= 2 ? c[1] : 0.0;
  return BackgroundValue(&values_[1], c[0], y, z);
}

bool CCalcFitBgr::CalcPoints(int dataSet) {
  FitDataSet& set = fit_->sets[static_cast<std::size_t>(dataSet)];
  DoubleMap* observed = set.observed;
  DoubleMap* calculated = set.calculated;
  DoubleMap* difference = set.difference;
  DoubleMap* sigma = set.sigma;
  FitClaims& claims = *set.claims;
  // The calculated and difference maps are for the views: a fit without
  // them (the command line's) fits the same points.
  if (p_ < kBackgroundParameters || !observed || !sigma || observed->CellCount() != sigma->CellCount() ||
      (calculated && observed->CellCount() != calculated->CellCount()) ||
      (difference && observed->CellCount() != difference->CellCount())) {
    // Commit runs on this path too, before the early return.
    Commit();
    return false;
  }
  const int dims = observed->Dims();
  const int nx = observed->AxisSize(1);
  const int ny = dims >= 2 ? observed->AxisSize(2) : 1;
  const int nz = dims >= 3 ? observed->AxisSize(3) : 1;
  const double* p = &values_[1];
  std::vector<double> xs(static_cast<std::size_t>(nx)), x2(static_cast<std::size_t>(nx));
  for (int i = 0; i < nx; ++i) {
    xs[static_cast<std::size_t>(i)] = observed->Origin(1) + i * observed->Step(1);
    // Precomputed once per call: the x coordinate and its scaled square for each column.
    x2[static_cast<std::size_t>(i)] = (xs[static_cast<std::size_t>(i)] * p[0]) * (xs[static_cast<std::size_t>(i)] * p[0]);
  }
  FitAccumulator sums;
  sums.Reset(mfit_);
  std::vector<double> f(static_cast<std::size_t>(nx));
  const double a = referenceMonitor_;
  // The cells of each row part, read and written without making tiled
  // maps contiguous.
  CellRunView observedRun, sigmaRun;
  CellRunEdit calculatedRun, differenceRun;
  std::vector<double> scratch;
  double chi = 0, n = 0, sumAbsDiff = 0, sumAbsObs = 0, sumWObs2 = 0;
  bool stored = true;

  // Claiming starts at the block that holds startPoint_ and continues with whatever ClaimFrom
  // hands out next.
  std::int64_t block = claims.BlockSize() > 0 ? startPoint_ / claims.BlockSize() : 0;
  while ((block = claims.ClaimFrom(block)) >= 0) {
    const bool stopping = StopRequested() || fit_->abort.load(std::memory_order_relaxed);
    const std::int64_t begin = claims.BlockBegin(block), end = claims.BlockEnd(block);
    examined_ += end - begin;
    // rowStart is moved back to the start of the row that holds `begin`; each part is the overlap
    // of the block with one row.
    for (std::int64_t rowStart = begin - begin % nx; rowStart < end; rowStart += nx) {
      const std::int64_t rowIndex = rowStart / nx;
      const int j = static_cast<int>(rowIndex % ny);
      // The modulo by nz keeps k inside the map for indices past its last plane.
      const int k = static_cast<int>((rowIndex / ny) % nz);
      const double y = dims >= 2 ? observed->Origin(2) + j * observed->Step(2) : 0.0;
      const double z = dims >= 3 ? observed->Origin(3) + k * observed->Step(3) : 0.0;
      const double yz2 = (y * p[1]) * (y * p[1]) + (z * p[2]) * (z * p[2]);
      const std::int64_t from = std::max(begin, rowStart), to = std::min(end, rowStart + nx);
      // A part of a tiled map without a tile holds no point.
      if (!observedRun.Read(*observed, from, to - from)) {
        // A failed read with no buffer at all is a failed allocation, which fails the pass; a
        // failed read with a buffer is a missing tile and is just skipped.
        if (!observedRun.Values()) stored = false;  // no memory for the copy
        continue;
      }
      // Indexed by q - from: the cells from `from` on.
      const double* ov = observedRun.Values();
      const double* orf = observedRun.References();
      if (stopping) {
        // Once stopping, usable points are only counted in skippedByStop_, never fitted.
        for (std::int64_t q = from; q < to; ++q)
          if (ov[q - from] != EMPTY && orf[q - from] != EMPTY) ++skippedByStop_;
        continue;
      }
      // (A part of the sigma map without a tile reads EMPTY: no point.)
      sigmaRun.Read(*sigma, from, to - from);
      if (!sigmaRun.Values() || (calculated && !calculatedRun.Open(*calculated, from, to - from)) ||
          (difference && !differenceRun.Open(*difference, from, to - from))) {
        stored = false;
        continue;
      }
      // Without a map its cells go to a scratch row nobody reads.
      if (!calculated || !difference) {
        // Four runs of scratch: calculated values and references, then difference values and
        // references.
        scratch.resize(static_cast<std::size_t>(4 * (to - from)));
      }
      const double* sv = sigmaRun.Values();
      const double* sr = sigmaRun.References();
      const std::size_t run = static_cast<std::size_t>(to - from);
      double* cv = calculated ? calculatedRun.Values() : scratch.data();
      double* cr = calculated ? calculatedRun.References() : scratch.data() + run;
      double* dv = difference ? differenceRun.Values() : scratch.data() + 2 * run;
      double* dr = difference ? differenceRun.References() : scratch.data() + 3 * run;
      const int x0 = static_cast<int>(from - rowStart);
      // The model for the whole part is computed in one vectorisable call before the per-point
      // loop.
      BackgroundRow(p, x2.data() + x0, yz2, static_cast<int>(to - from), f.data(), nullptr);
      for (std::int64_t runStart = from; runStart < to; runStart += FitAccumulator::kBatch) {
        const int count = static_cast<int>(std::min<std::int64_t>(to - runStart, FitAccumulator::kBatch));
        double* weights = sums.Weights();
        double* residuals = sums.Residuals();
        for (int t = 0; t < count; ++t) {
          const std::int64_t q = runStart + t;
          const int i = static_cast<int>(q - rowStart);
          // Unused points keep a weight and a residual of 0, with zeroed derivative columns, so
          // they add nothing to the batch.
          weights[t] = 0.0;
          residuals[t] = 0.0;
          bool use = ov[q - from] != EMPTY && orf[q - from] != EMPTY;
          // Only every pointStep_-th cell index is fitted; the others are written as EMPTY with
          // reference a.
          if (use && q % pointStep_ != 0) {
            cv[q - from] = EMPTY;
            cr[q - from] = a;
            dv[q - from] = EMPTY;
            dr[q - from] = a;
            use = false;
          }
          const double model = f[static_cast<std::size_t>(q - from)];
          double o = 0, s = EMPTY;
          if (use) {
            // Observed values and sigmas are normalised to the reference monitor a.
            o = a * ov[q - from] / orf[q - from];
            s = (sv[q - from] == EMPTY || sr[q - from] == EMPTY) ? EMPTY : sv[q - from] / sr[q - from] * a;
            if (!std::isfinite(model) || s == EMPTY || !std::isfinite(o) || !(s != 0.0) || !std::isfinite(s)) {
              cv[q - from] = EMPTY;
              dv[q - from] = EMPTY;
              use = false;
            }
          }
          if (!use) {
            for (int m = 1; m <= mfit_; ++m) sums.Column(m)[t] = 0.0;
            continue;
          }
          // Derivatives: d^k for a_k; for the factors the chain through d.
          const double xv = xs[static_cast<std::size_t>(i)];
          const double d = std::sqrt(x2[static_cast<std::size_t>(i)] + yz2);
          double powers[7];
          powers[0] = 1.0;
          // powers[e] = d^e, and slope is the derivative of the polynomial in d.
          for (int e = 1; e < 7; ++e) powers[e] = powers[e - 1] * d;
          double slope = 0;  // dP/dd
          for (int e = 1; e < 7; ++e) slope += e * p[3 + e] * powers[e - 1];
          for (int m = 1; m <= mfit_; ++m) {
            const int par = fitted_[static_cast<std::size_t>(m)];
            double g = 0;
            // Parameters 4..10 are a0..a6, whose derivative is d^(par-4); for example par 5 (a1)
            // gives d.
            if (par >= 4 && par <= 10) {
              g = powers[par - 4];
            } else if (d > 0) {
              const double c = par == 1 ? xv : par == 2 ? y : z;
              // For the scale factors, dd/dfx = x^2 fx / d, and likewise for fy and fz. At d = 0
              // the derivative is left at 0.
              g = slope * c * c * p[par - 1] / d;
            }
            sums.Column(m)[t] = g;
          }
          const double diff = o - model;
          // The weight is 1/sigma^2 of the normalised sigma.
          const double w = 1.0 / s / s;
          cv[q - from] = model;
          cr[q - from] = a;
          dv[q - from] = diff;
          dr[q - from] = a;
          weights[t] = w;
          residuals[t] = diff;
          chi += diff * diff * w;
          n += 1;
          sumAbsDiff += std::fabs(diff);
          sumAbsObs += std::fabs(o);
          sumWObs2 += w * o * o;
        }
        sums.AddBatch(count);
      }
      // Once stored is false it stays false, but later parts are still written.
      if (calculated) stored = calculatedRun.Store() && stored;
      if (difference) stored = differenceRun.Store() && stored;
    }
  }
  sums.Flush();
  for (int m = 1; m <= mfit_; ++m) {
    // Only the lower triangle (l <= m) is added; alpha_ rows are mfit_ + 1 entries long.
    for (int l = 1; l <= m; ++l)
      alpha_[static_cast<std::size_t>(m) * static_cast<std::size_t>(mfit_ + 1) + static_cast<std::size_t>(l)] += sums.Alpha(m, l);
    beta_[static_cast<std::size_t>(m)] += sums.Beta(m);
  }
  chiSquare_ += chi;
  points_ += n;
  sumAbsDiff_ += sumAbsDiff;
  sumAbsObs_ += sumAbsObs;
  sumWObs2_ += sumWObs2;
  Commit();
  // Cells that could not be read or kept (no memory) fail the pass.
  return stored;
}

}  // namespace kestrel
