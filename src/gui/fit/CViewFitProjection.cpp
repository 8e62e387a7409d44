/*
 * Computes the line curves of the alignment procedure. Recalculate builds per-detector flags from
 * the requested detector and hands them, with the mode, to a CL_DetProjection run against the
 * document tree and the view's parameter layer. It then scans the resulting one-dimensional maps
 * for the axis and value ranges and makes them the default range. The request's
 * FitProjectionRequest is copied in the constructor, so the view keeps its own values after the
 * requester's object is gone.
 */
#include "fit/CViewFitProjection.h"

#include <algorithm>
#include <cmath>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "jobs/JobStates.h"
#include "nexus/NexusTree.h"
#include "parameters/ViewParameters.h"

namespace kestrel {

CViewFitProjection::CViewFitProjection(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CView2D(document, std::move(request), parent) {
  // Without parameters the defaults stay: mode 0, all detectors and no markers.
  if (const ViewRequest* r = Request(); r && r->parameters)
    projection_ = *static_cast<const FitProjectionRequest*>(r->parameters);
  SetMarkers(projection_.markerLeft, projection_.markerRight);
}

CViewFitProjection::~CViewFitProjection() = default;

bool CViewFitProjection::Recalculate() {
  if (!Document().Tree().IsTreeComplete()) return false;
  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  const int detectors = layer.DetectorCount();
  if (detectors == 0) return false;
  // Each detector gets one flag triple, and its first entry selects the detector. A detector of -1
  // selects all of them; any other value selects only that one.
  std::vector<DetectorFlags> flags(static_cast<std::size_t>(detectors), DetectorFlags{0, 0, 0});
  for (int d = 0; d < detectors; ++d)
    if (projection_.detector < 0 || projection_.detector == d) flags[static_cast<std::size_t>(d)] = {1, 0, 0};
  int used = 0;
  for (const DetectorFlags& f : flags) used += f[0];
  CurveParameters& curves = Curves();
  // Only mode 6 gets one curve layer per selected detector: with 3 detectors and detector -1,
  // layers is 3. Every other mode uses one layer, and the curves are prepared again only when the
  // count changes.
  const int layers = projection_.mode == 6 ? std::max(1, used) : 1;
  if (curves.layers != layers) curves.PrepareCurves(layers, &Document());

  SetUpToDate(false);
  const FillingMap filling(*this);
  double valueMin = EMPTY, valueMax = EMPTY, axisMin = EMPTY, axisMax = EMPTY;
  CalcViewLink link;
  link.map = &Map();
  link.runningJobs = &Document().RunningJobs();
  link.setRanges = [&](double vmin, double vmax, double amin, double amax) {
    valueMin = vmin;
    valueMax = vmax;
    axisMin = amin;
    axisMax = amax;
  };
  auto manager = std::make_shared<CL_DetProjection>();
  manager->SetViewLink(&link);
  manager->SetDataTree(&Document().Tree());
  manager->SetParameters(&layer);
  manager->SetMode(projection_.mode);
  manager->SetDetectorFlags(flags);
  const int result = manager->Run();
  for (const std::string& note : manager->Notes()) LogMessage(note);
  // A negative result, an error state or no started worker counts as failure. In each case no
  // range is set and false is returned.
  if (result < 0 || result == kStateError || manager->WorkersStarted() == 0) {
    const std::string error = manager->Error().empty() ? std::string("Nothing could be projected.") : manager->Error();
    // A repeated error is logged once. The next success clears lastError_, so the same error is
    // logged again after that.
    if (error != lastError_) {
      lastError_ = error;
      LogMessage(error);
    }
    return false;
  }
  lastError_.clear();
  // The range of every curve.
  double from = EMPTY, to = EMPTY, low = EMPTY, high = EMPTY;
  // Walks the chain of maps through Next, one map per curve, and skips any map that is not
  // one-dimensional.
  for (const DoubleMap* map = &Map(); map != nullptr; map = map->Next()) {
    if (map->Dims() != 1) continue;
    for (int k = 0; k < map->AxisSize(1); ++k) {
      const double v = map->Value(k);
      // A map without an axis uses the index as x.
      const double x = map->Axis(1) ? map->Axis(1)->Value(k) : k;
      if (v == EMPTY || !std::isfinite(v) || x == EMPTY) continue;
      from = from == EMPTY ? x : std::min(from, x);
      to = to == EMPTY ? x : std::max(to, x);
      low = low == EMPTY ? v : std::min(low, v);
      high = high == EMPTY ? v : std::max(high, v);
    }
  }
  // When no point is usable or all x are equal, the range falls back to the one the projection
  // reported, else to 0..1. For example, axisMin 5 with axisMax EMPTY gives 5..6.
  if (from == EMPTY || !(to > from)) {
    from = axisMin != EMPTY ? axisMin : 0.0;
    to = axisMax != EMPTY && axisMax > from ? axisMax : from + 1.0;
  }
  const double monitor = CurveMonitor();
  if (low == EMPTY || high == EMPTY) {
    low = 0.0;
    high = 1.0;
  } else {
    // The value range is multiplied by CurveMonitor(). A flat curve is given a height of 1: low 4
    // and high 4 become 4..5.
    low *= monitor;
    high *= monitor;
    if (!(high > low)) high = low + 1.0;
  }
  (void)valueMin;
  (void)valueMax;
  SetDefaultRange(from, to, low, high);
  // Layers are numbered from 1, and the first record of each layer is marked present.
  for (int l = 1; l <= layers; ++l)
    if (CurveRecord* record = curves.Record(l, 1)) record->present = 1;
  PostCalculationDone();
  return true;
}

}  // namespace kestrel
