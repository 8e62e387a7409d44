// The powder diagram of a line view, the views' own powder parameters and
// the slice hand-over between linked views.
#include "graphics/curves/PowderDiagram.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "graphics/curves/CView2D.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "jobs/JobStates.h"
#include "nexus/NexusTree.h"

namespace kestrel {

bool CarriesPowderParameters(const ViewRequest* request) {
  return request != nullptr && request->type == 1 && request->parameters != nullptr;
}

std::unique_ptr<ViewRequest> WithOwnPowderParameters(std::unique_ptr<ViewRequest> request) {
  if (CarriesPowderParameters(request.get()))
    request->parameters = new PowderParameter(*static_cast<const PowderParameter*>(request->parameters));
  return request;
}

std::unique_ptr<PowderParameter> AdoptPowderParameters(const ViewRequest* request) {
  if (!CarriesPowderParameters(request)) return nullptr;
  return std::unique_ptr<PowderParameter>(static_cast<PowderParameter*>(request->parameters));
}

namespace {

// The 2theta range of the cells that hold a value; false when none does.
bool FilledRange(const DoubleMap& map, double& from, double& to) {
  const DoubleMapAxis* axis = map.Axis(1);
  if (map.Dims() != 1 || axis == nullptr) return false;
  from = EMPTY;
  to = EMPTY;
  for (int k = 0; k < map.AxisSize(1); ++k) {
    if (map.Value(k) == EMPTY) continue;
    const double x = axis->Value(k);
    if (x == EMPTY || !std::isfinite(x)) continue;
    from = from == EMPTY ? x : std::min(from, x);
    to = to == EMPTY ? x : std::max(to, x);
  }
  return from != EMPTY && to > from;
}

}  // namespace

bool RunPowderDiagram(CView2D& view, ExperimentParameterLayer& layer, const PowderDiagramSettings& settings,
                      std::string& error) {
  error.clear();
  if (layer.DetectorCount() == 0) {
    error = "The file has no area detector with data.";
    return false;
  }
  // The geometry of the chosen detectors and the monitor must be readable
  // and finite; an item the file lacks lets its default stand in (logged).
  // A typed value (the row's "Path" off) is the user's and not checked.
  {
    NexusTree& tree = view.Document().Tree();
    ParameterAudit audit(tree);
    for (int k = 0; k < layer.DetectorCount() && k < static_cast<int>(settings.flags.size()); ++k)
      if (settings.flags[static_cast<std::size_t>(k)][0])
        audit.Detector(*layer.Detector(k), settings.flags[static_cast<std::size_t>(k)][1] != 0);
    audit.Monitor(layer.beam);
    for (const ParameterFinding& f : audit.Absent())
      view.LogMessage(tree.FileName() + ": " + f.Text() + "; " + f.StandInText());
    if (!audit.Unusable().empty()) {
      error = tree.FileName() + ":";
      for (const ParameterFinding& f : audit.Unusable()) error += "\n" + f.Text() + ".";
      error += "\nType the values in the Experiment Parameter sheet (\"Path\" off) or mend the file.";
      return false;
    }
  }
  // The records first: their Monitor scales the drawn values and so the
  // value range.
  CurveParameters& curves = view.Curves();
  if (curves.layers != 1) curves.PrepareCurves(1, &view.Document());
  const double monitor = curves.monitor;

  view.SetUpToDate(false);
  const CViewGraphic::FillingMap filling(view);
  double valueMin = EMPTY, valueMax = EMPTY, axisMin = EMPTY, axisMax = EMPTY;
  CalcViewLink link;
  link.map = &view.Map();
  link.runningJobs = &view.Document().RunningJobs();
  link.scaleFactor = monitor != EMPTY && monitor > 0.0 && std::isfinite(monitor) ? monitor : EMPTY;
  link.setRanges = [&](double vmin, double vmax, double amin, double amax) {
    valueMin = vmin;
    valueMax = vmax;
    axisMin = amin;
    axisMax = amax;
  };
  auto manager = std::make_shared<CL_DetProjection>();
  manager->SetViewLink(&link);
  manager->SetDataTree(&view.Document().Tree());
  manager->SetParameters(&layer);
  manager->SetMode(5);
  manager->SetFrame(settings.frame);
  manager->SetDetectorFlags(settings.flags);
  if (settings.powder != nullptr) {
    manager->SetRowLimits(*settings.powder);
    manager->SetPowderParameter(settings.powder);
  }
  const int result = manager->Run();
  for (const std::string& note : manager->Notes()) view.LogMessage(note);
  if (result < 0 || result == kStateError || manager->WorkersStarted() == 0) {
    error = manager->Error().empty() ? std::string("Nothing could be projected.") : manager->Error();
    return false;
  }
  // A diagram without a chosen detector, or without frames that could not
  // be read, is not the diagram that was asked for: its notes say why.
  if (manager->DetectorsSkipped() > 0 || manager->FramesUnread() > 0) {
    error = view.Document().Tree().FileName() + ": the diagram lacks requested data:";
    for (const std::string& note : manager->Notes()) error += "\n" + note;
    return false;
  }

  double from = 0.0, to = 180.0;
  if (!FilledRange(view.Map(), from, to)) {
    from = axisMin != EMPTY ? axisMin : 0.0;
    to = axisMax != EMPTY && axisMax > from ? axisMax : from + 180.0;
  }
  if (valueMin == EMPTY || valueMax == EMPTY || !std::isfinite(valueMin) || !std::isfinite(valueMax)) {
    valueMin = 0.0;
    valueMax = 1.0;
  } else if (valueMax <= valueMin) {
    valueMax = valueMin + 1.0;
  }
  // Until the user zooms, the ranges follow the diagram (another slice,
  // other parameters).
  if (view.Zoom().Depth() <= 1) {
    GraphicAxisValues& x = view.Parameters().X();
    GraphicAxisValues& y = view.Parameters().Y();
    x.minimum = GraphicAxisValues::kInitialMinimum;
    x.maximum = GraphicAxisValues::kInitialMaximum;
    y.minimum = GraphicAxisValues::kInitialMinimum;
    y.maximum = GraphicAxisValues::kInitialMaximum;
  }
  view.SetCurveRange(from, to, valueMin, valueMax);
  if (CurveRecord* record = curves.Record(1, 1)) record->present = 1;
  view.PostCalculationDone();
  return true;
}

void GiveLinkedViewsSlice(CViewPlus& view, int slice, int second) {
  // A linked view may recalculate and so let events run: the list is held
  // by guarded pointers, and a view that went meanwhile is passed over.
  std::vector<QPointer<CViewPlus>> linked;
  for (CViewPlus* other : view.LinkedViews()) linked.emplace_back(other);
  for (const QPointer<CViewPlus>& other : linked) {
    if (auto* graphic = dynamic_cast<CViewGraphic*>(other.data()))
      graphic->SetSlice(slice, second, graphichint::kRecalculate | graphichint::kSlice);
  }
}

bool SerialRun::Run(const std::function<bool()>& calculation) {
  if (running_) {
    again_ = true;
    return false;
  }
  running_ = true;
  bool done = false;
  // A few rounds at most: requests that keep coming while it runs are not
  // allowed to hold the view in its calculation for ever.
  constexpr int kMaxRounds = 8;
  int rounds = 0;
  do {
    again_ = false;
    done = calculation();
  } while (again_ && ++rounds < kMaxRounds);
  running_ = false;
  again_ = false;
  return done;
}

}  // namespace kestrel
