/*
 * Runs the Q4 alignment fit from a view. StartAlignmentFit opens a view of the observed detector
 * data and waits for it, then writes the settings' detector windows into the view's parameter
 * layer. It builds a FitData whose one set points at maps held in a shared FitMaps, and opens
 * three result views on those maps before starting the fit. MapKeeper objects parented to each
 * view hold the FitMaps, and the fit holds the FitRun, so the maps last as long as any view or the
 * fit. The destructor calls StopFit, which aborts the fit and waits for it.
 */
#include "fit/CViewFit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/UserPrompts.h"
#include "fit/FitViewSinks.h"
#include "fit/Fit_Q4Alignment.h"
#include "graphics/shared/CViewGraphic.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "parameters/ViewParameters.h"
#include "transform/CorrectionDatasets.h"

namespace kestrel {
namespace {

// The slot passed to CreateViewFrame for the observed view and the three result views.
constexpr int kColorMonSlot = 4;

// The maps of one fit. The fit and the views that show them share them, so
// that neither outlives what it reads.
struct FitMaps {
  DoubleMap observed, calculated, difference, sigma;
};

// Keeps the fit's maps alive as long as a view that shows one of them.
class MapKeeper : public QObject {
 public:
  // As a child of owner, the keeper is deleted with that view, and then it releases its share of
  // the maps.
  MapKeeper(std::shared_ptr<FitMaps> maps, QObject* owner) : QObject(owner), maps_(std::move(maps)) {}

 private:
  std::shared_ptr<FitMaps> maps_;
};

}  // namespace

// Bundles the maps with the fit's data. The fit receives it through KeepAlive, and run_ holds the
// last one.
struct CViewFit::FitRun {
  std::shared_ptr<FitMaps> maps = std::make_shared<FitMaps>();
  FitData data;
};

CViewFit::CViewFit(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewEdit(document, std::move(request), parent) {
  setObjectName("CViewFit");
}

CViewFit::~CViewFit() { StopFit(); }

// With no fit this does nothing. Otherwise the fit is aborted first and then waited for until it
// has ended.
void CViewFit::StopFit() {
  if (!fit_) return;
  fit_->Abort();
  fit_->WaitUntilEnded();
}

CViewPlus* CViewFit::OpenChild(int slot, const std::string& suffix, std::unique_ptr<ViewRequest> request) {
  CChildFrame* frame = CreateViewFrame(slot, &Document(), suffix, std::move(request));
  // A frame that could not be made yields null, which every caller checks.
  return frame ? frame->View() : nullptr;
}

bool CViewFit::WaitForView(QPointer<CViewGraphic> view) {
  QElapsedTimer timer;
  timer.start();
  // Each pass processes events for up to 50 ms, so the view can compute and the user interface
  // stays alive. The QPointer turns null if the view is deleted meanwhile, which ends the loop.
  while (view && !view->IsUpToDate()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!view || view->IsUpToDate()) break;
    QThread::msleep(5);
  }
  // The loop only ends once the view is up to date or gone, so false means the view was destroyed
  // while waiting.
  return !view.isNull();
}

bool CViewFit::StartAlignmentFit(std::shared_ptr<Q4FitSettingsHolder> settings) {
  if (!settings) return false;
  // Any previous fit is stopped before views_, run_ and fit_ are replaced.
  StopFit();
  // Every wait and every opened view below processes events, and this view may be closed during
  // them, so self is checked after each.
  QPointer<CViewFit> self(this);
  startFlag_ = 1;
  requestMarker_ = 3;
  auto run = std::make_shared<FitRun>();
  FitMaps& maps = *run->maps;

  // The measured data inside the detector windows of the settings.
  auto observedRequest = std::make_unique<ViewRequest>();
  observedRequest->title = kObservedTitle;
  observedRequest->subtitle = "";
  observedRequest->type = 3;
  // The observed view gets the settings object itself as its parameters, with requestMarker_ (3)
  // as their kind.
  observedRequest->parameters = settings.get();
  observedRequest->parameterKind = requestMarker_;
  observedRequest->references[4] = this;
  auto* observed = dynamic_cast<CViewGraphic*>(OpenChild(kColorMonSlot, kObservedTitle, std::move(observedRequest)));
  if (!observed) return false;
  views_[0] = observed;
  if (!WaitForView(views_[0]) || !self) return false;
  // A map with zero cells means no detector data lies inside the windows, so the fit is not built.
  if (observed->Map().CellCount() == 0) {
    ShowMessageBox("The detector data of the fit cannot be had.", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  // This ties the maps to the observed view's lifetime as well.
  new MapKeeper(run->maps, observed);

  // The fit reads its frames itself, as kestrel-cli fit-alignment does: run
  // by run, frames at the same detector angles combined as they arrive; its
  // maps are made in the shape of the combined frames.
  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  const FitQ4Settings start = settings->Get();
  // Only detectors that both the layer has and the settings hold (fewer than kQ4Detectors) get
  // their windows set.
  for (int d = 0; d < layer.DetectorCount() && d < kQ4Detectors; ++d) {
    const Q4DetectorSettings& det = start.detectors[static_cast<std::size_t>(d)];
    ExperimentParameterDetector* set = layer.Detector(d);
    const int rows[4] = {ExperimentParameterDetector::kWindowX1, ExperimentParameterDetector::kWindowX2,
                         ExperimentParameterDetector::kWindowY1, ExperimentParameterDetector::kWindowY2};
    const int values[4] = {det.windowLeft, det.windowRight, det.windowLower, det.windowUpper};
    for (int k = 0; k < 4; ++k) {
      // A row that takes its value from a path is switched to a fixed value first, then given the
      // settings' window.
      if (set->UsePath(rows[k])) set->SetUsePath(rows[k], false);
      set->SetValue(rows[k], values[k]);
    }
  }
  FitData& data = run->data;
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.observed = &maps.observed;
  set.calculated = &maps.calculated;
  set.difference = &maps.difference;
  set.sigma = &maps.sigma;
  set.tree = &Document().Tree();
  set.detectors = &layer;
  const double monitor = layer.beam.Monitor();
  // A missing or non-positive monitor falls back to 10000: a monitor of 0 or EMPTY gives 10000,
  // while 2500 stays 2500.
  data.referenceMonitor = monitor == EMPTY || !(monitor > 0) ? 10000.0 : monitor;
  data.protocol = std::make_shared<ViewProtocolSink>(this, layer.beam.GetMonitor());
  data.settings = settings.get();
  const std::string monitorPath = layer.beam.Path(ExperimentParameterBeam::kMonitor);
  // Without a monitor path, no node is looked up and null is passed to ReadFramesFromTree.
  NXattribute* monitorNode =
      monitorPath.empty() ? nullptr : Document().Tree().FindNode(monitorPath, "", request::kLoadNow);
  auto fit = std::make_shared<Fit_Q4Alignment>(&data, settings);
  fit->CombineEqualFrames(true);
  fit->ReadFramesFromTree(monitorNode, AvailableMemory());
  // If PrepareData fails and DataProblem is empty, the method returns false without any message.
  if (!fit->PrepareData()) {
    const std::string why = fit->DataProblem();
    if (!why.empty())
      ShowMessageBox("The detector data of the fit cannot be had: " + why + ".", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  if (!self) return false;

  // The result views show the fit's own maps.
  const char* titles[3] = {kCalculatedTitle, kDifferenceTitle, kSigmaTitle};
  // The result views get the DoubleMaps themselves as parameters (type 5), unlike the observed
  // view, which gets the settings.
  DoubleMap* shown[3] = {&maps.calculated, &maps.difference, &maps.sigma};
  for (int k = 0; k < 3; ++k) {
    auto request = std::make_unique<ViewRequest>();
    request->title = titles[k];
    request->subtitle = "";
    request->type = 5;
    request->parameters = shown[k];
    request->references[4] = this;
    auto* view = dynamic_cast<CViewGraphic*>(OpenChild(kColorMonSlot, titles[k], std::move(request)));
    // self is checked before view, because opening a child can process events that close this
    // view.
    if (!self) return false;
    if (!view) return false;
    new MapKeeper(run->maps, view);
    views_[k + 1] = view;
    if (!WaitForView(views_[k + 1]) || !self) return false;
  }
  if (!WaitForView(views_[2]) || !self) return false;

  // The calculated view is the fit's display, and the difference and sigma views are redrawn along
  // with it.
  auto display = std::make_shared<GraphicFitDisplay>(views_[1]);
  display->AlsoRedraw(views_[2]);
  display->AlsoRedraw(views_[3]);
  set.view = display;

  // The fit holds the run, so the maps and the data survive a later reset of run_. run_ and fit_
  // are set before Start, so StopFit can reach the fit from then on.
  fit->KeepAlive(run);
  run_ = run;
  fit_ = fit;
  if (!fit->Start("", nullptr)) {
    // A failed start gets only a generic message, and fit_ and run_ stay set.
    ShowMessageBox("Command failed.", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  return true;
}

}  // namespace kestrel
