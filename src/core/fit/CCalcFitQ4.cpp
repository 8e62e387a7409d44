#include "fit/CCalcFitQ4.h"

#include <algorithm>
#include <cmath>

#include "fit/FitData.h"
#include "fit/Q4RingModel.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

bool Q4FitContext::FrameAngles(int detector, int frame, double& a, double& g) const {
  if (detector < 0 || detector >= kQ4Detectors || frame < 0) return false;
  const std::vector<double>& angles = angle[static_cast<std::size_t>(detector)];
  if (angles.empty()) return false;
  const std::size_t f = static_cast<std::size_t>(frame);
  a = angles[std::min(f, angles.size() - 1)];
  const std::vector<double>& houses = house[static_cast<std::size_t>(detector)];
  g = houses.empty() ? 0.0 : houses[std::min(f, houses.size() - 1)];
  return a != EMPTY && g != EMPTY && std::isfinite(a) && std::isfinite(g);
}

CCalcFitQ4::CCalcFitQ4(std::shared_ptr<const Q4FitContext> context) : context_(std::move(context)) {
  SetName("CalcFitQ4");
}

bool CCalcFitQ4::Prepare() { return context_ != nullptr; }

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
  if (!context_ || !observed || !calculated || !difference || !sigma || observed->Dims() < 2 ||
      observed->CellCount() != calculated->CellCount() || observed->CellCount() != difference->CellCount() ||
      observed->CellCount() != sigma->CellCount()) {
    Commit();
    return false;
  }
  const int nx = observed->AxisSize(1), ny = observed->AxisSize(2);
  const int frames = observed->Dims() >= 3 ? observed->AxisSize(3) : 1;
  const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
  Q4FrameModel model;
  model.Setup(values_, links_, fitted_, context_->positions.data(), context_->tthMin, context_->tthMax, nx);
  std::vector<double> derivs(static_cast<std::size_t>(mfit_) + 1, 0.0);

  const double a = referenceMonitor_;
  const double* ov = observed->ValueArray();
  const double* orf = observed->ReferenceArray();
  const double* sv = sigma->ValueArray();
  const double* sr = sigma->ReferenceArray();
  double* cv = calculated->ValueArray();
  double* cr = calculated->ReferenceArray();
  double* dv = difference->ValueArray();
  double* dr = difference->ReferenceArray();

  std::int64_t block = claims.BlockSize() > 0 ? startPoint_ / claims.BlockSize() : 0;
  while ((block = claims.ClaimFrom(block)) >= 0) {
    const bool stopping = StopRequested() || fit_->abort.load(std::memory_order_relaxed);
    const std::int64_t begin = claims.BlockBegin(block), end = claims.BlockEnd(block);
    examined_ += end - begin;
    // A block is one frame of one detector.
    const std::int64_t planeIndex = begin / plane;
    const int frame = static_cast<int>(planeIndex % frames);
    const int detector = static_cast<int>(planeIndex / frames);
    double angle = 0, house = 0;
    if (!context_->FrameAngles(detector, frame, angle, house)) angle = EMPTY;
    model.BeginFrame(detector, angle, house);
    for (std::int64_t p = begin; p < end;) {
      const std::int64_t inPlane = p - planeIndex * plane;
      const int y = static_cast<int>(inPlane / nx);
      const int xFirst = static_cast<int>(inPlane % nx);
      const std::int64_t rowEnd = std::min(end, p + (nx - xFirst));
      model.BeginRow(y);
      for (int x = xFirst; p < rowEnd; ++p, ++x) {
        if (ov[p] == EMPTY || orf[p] == EMPTY) continue;
        if (stopping) {
          ++skippedByStop_;
          continue;
        }
        if (p % pointStep_ != 0) {
          cv[p] = EMPTY;
          cr[p] = a;
          dv[p] = EMPTY;
          dr[p] = a;
          continue;
        }
        const double f = model.Pixel(x, derivs.data());
        const double o = a * ov[p] / orf[p];
        const double s = (sv[p] == EMPTY || sr[p] == EMPTY) ? EMPTY : sv[p] / sr[p] * a;
        if (f == EMPTY || s == EMPTY || !std::isfinite(o) || !(s != 0.0) || !std::isfinite(s)) {
          cv[p] = EMPTY;
          dv[p] = EMPTY;
          continue;
        }
        bool finite = true;
        for (int m = 1; m <= mfit_; ++m) finite = finite && std::isfinite(derivs[static_cast<std::size_t>(m)]);
        if (!finite) {
          cv[p] = EMPTY;
          dv[p] = EMPTY;
          continue;
        }
        cv[p] = f;
        cr[p] = a;
        dv[p] = o - f;
        dr[p] = a;
        AddPoint(o, f, 1.0 / s / s, derivs.data());
      }
    }
  }
  Commit();
  return true;
}

}  // namespace kestrel
