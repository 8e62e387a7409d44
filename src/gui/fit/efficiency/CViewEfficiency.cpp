/*
 * Runs the efficiency calculation. StartCalculation stops any earlier job, allocates the
 * efficiency and reference maps, checks the memory needed for the detector frames and opens five
 * colour views in kTitles order. It copies the measured data out of the third view and queues a
 * CT_Efficiency job over a single FitDataSet. Run bundles the maps and the FitData: the job keeps
 * the Run alive through KeepAlive, each view keeps the maps through a MapKeeper, and this view
 * holds run_. A 300 ms timer drives Poll, which redraws the views until the job has ended and then
 * records whether it finished.
 */
#include "fit/efficiency/CViewEfficiency.h"

#include <QFileDialog>
#include <filesystem>

#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "support/FormatText.h"
#include "support/KestrelVersion.h"
#include "app/UserPrompts.h"
#include "fit/AlignmentFitMemory.h"
#include "fit/CViewFitProjection.h"
#include "fit/FitData.h"
#include "fit/FitViewSinks.h"
#include "fit/efficiency/CT_Efficiency.h"
#include "fit/efficiency/EfficiencyFileWriter.h"
#include "fit/efficiency/EfficiencyMemory.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/shared/CViewGraphic.h"
#include "jobs/JobStates.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "parameters/ViewParameters.h"
#include "transform/CorrectionDatasets.h"

namespace kestrel {
namespace {

// Template slot passed to OpenChild for each of the five views.
constexpr int kColorMonSlot = 4;
constexpr const char* kCommandFailed = "Command failed.";

// Keeps the calculation's maps alive as long as a view that shows one.
class MapKeeper : public QObject {
 public:
  MapKeeper(std::shared_ptr<void> maps, QObject* owner) : QObject(owner), maps_(std::move(maps)) {}

 private:
  std::shared_ptr<void> maps_;
};

}  // namespace

// The maps sit behind their own shared_ptr so the views can keep them alive without the FitData.
struct CViewEfficiency::Run {
  struct Maps {
    DoubleMap efficiency, reference, observed, corrected, difference;
  };
  std::shared_ptr<Maps> maps = std::make_shared<Maps>();
  FitData data;
};

CViewEfficiency::CViewEfficiency(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewFit(document, std::move(request), parent) {
  setObjectName("CViewEfficiency");
  // Poll runs every 300 ms while a calculation is active.
  poll_.setInterval(300);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

CViewEfficiency::~CViewEfficiency() { StopCalculation(); }

void CViewEfficiency::StopCalculation() {
  // The timer is stopped first, so Poll cannot fire while this waits.
  poll_.stop();
  if (!job_) return;
  job_->Abort();
  // A job still waiting in the queue gets the stop state, unless its state is already final, so it
  // ends without running; WaitUntilEnded then blocks until it has ended.
  if (job_->IsQueued() && !job_->IsRunning()) job_->StateRef().StoreUnlessFinal(kStateStopNow);
  job_->WaitUntilEnded();
}

bool CViewEfficiency::Running() const { return job_ && (job_->IsRunning() || job_->IsQueued()); }

void CViewEfficiency::AfterFirstUpdate() {
  // Runs once: the window step, then the parameter check, then the calculation. Each step may
  // destroy this view, hence the self checks.
  if (started_) return;
  started_ = true;
  QPointer<CViewEfficiency> self(this);
  WindowStep();
  if (!self) return;
  CheckParameters(false);
  if (!self) return;
  StartCalculation();
}

bool CViewEfficiency::StartCalculation() {
  // A restart ends the old job first; the old views keep their own maps through their MapKeepers.
  StopCalculation();
  finished_ = false;
  QPointer<CViewEfficiency> self(this);
  auto run = std::make_shared<Run>();
  Run::Maps& maps = *run->maps;
  // Efficiency is pixels × pixels × detectors and reference is bins × pixels, with sizes taken
  // from CT_Efficiency's constants.
  if (!maps.efficiency.Create(CT_Efficiency::kPixels, CT_Efficiency::kPixels, CT_Efficiency::kDetectors) ||
      !maps.reference.Create(CT_Efficiency::kBins, CT_Efficiency::kPixels)) {
    ShowMessageBox("Data Matrix can not create", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  // The view of the measured data, its copy, the corrected data and the
  // difference: four maps of every pixel of every frame, refused with the
  // figures when the machine cannot give them.
  if (const std::string problem =
          EfficiencyMemoryProblem(DetectorFrameCells(Document().Tree(), ViewParameters::Of(*this, Document()).ViewLayer()),
                                  4, AvailableMemory());
      !problem.empty()) {
    // An empty problem string means the memory suffices; otherwise the text carries the figures.
    ShowMessageBox("The efficiency cannot be calculated: " + problem + ".", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  // Registers the view in views_[k] and gives it a MapKeeper. It returns null when this view was
  // destroyed or the new child is not a CViewGraphic.
  auto openShown = [&](int k, DoubleMap* map) -> CViewGraphic* {
    auto request = std::make_unique<ViewRequest>();
    request->title = kTitles[k];
    request->subtitle = "";
    request->type = 5;
    request->parameters = map;
    request->references[4] = this;
    auto* view = dynamic_cast<CViewGraphic*>(OpenChild(kColorMonSlot, kTitles[k], std::move(request)));
    if (!self || !view) return nullptr;
    new MapKeeper(run->maps, view);
    views_[k] = view;
    return view;
  };
  // The efficiency map shows plain factors: its view's monitor is 1.
  CViewGraphic* efficiencyView = openShown(0, &maps.efficiency);
  if (!efficiencyView) return false;
  {
    ExperimentParameterBeam& beam = ViewParameters::Of(*efficiencyView, Document()).ViewLayer().beam;
    beam.SetUsePath(ExperimentParameterBeam::kMonitor, false);
    beam.SetValue(ExperimentParameterBeam::kMonitor, 1.0);
  }
  if (!openShown(1, &maps.reference)) return false;

  // The measured data of all area detectors, without windows or efficiency.
  auto observedRequest = std::make_unique<ViewRequest>();
  observedRequest->title = kTitles[2];
  observedRequest->subtitle = "";
  // This request carries no map. The view fills its own from the document, and WaitForView lets it
  // load before its map is copied.
  observedRequest->type = 3;
  observedRequest->references[4] = this;
  auto* observed = dynamic_cast<CViewGraphic*>(OpenChild(kColorMonSlot, kTitles[2], std::move(observedRequest)));
  if (!self || !observed) return false;
  views_[2] = observed;
  if (!WaitForView(views_[2]) || !self) return false;
  // The copy needs a loaded map of at least two dimensions; the pixel counts later come from its
  // axes 1 and 2.
  if (observed->Map().CellCount() == 0 || observed->Map().Dims() < 2 || !maps.observed.CopyFrom(&observed->Map())) {
    ShowMessageBox("The detector data of the efficiency calculation cannot be had.", ProgramTitle(),
                   QMessageBox::Warning);
    return false;
  }
  // Corrected and difference take the observed map's shape, so all three line up cell for cell.
  if (!maps.corrected.CreateLike(&maps.observed) || !maps.difference.CreateLike(&maps.observed)) {
    ShowMessageBox("Data Matrix can not create", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  if (!openShown(3, &maps.corrected) || !WaitForView(views_[3]) || !self) return false;
  if (!openShown(4, &maps.difference) || !WaitForView(views_[4]) || !self) return false;

  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  FitData& data = run->data;
  // A single data set. The reference and efficiency maps reach the job through the spare slots.
  data.CreateDataSets(1);
  FitDataSet& set = data.sets[0];
  set.observed = &maps.observed;
  set.calculated = &maps.corrected;
  set.difference = &maps.difference;
  set.spare1 = &maps.reference;
  set.spare2 = &maps.efficiency;
  set.tree = &Document().Tree();
  set.detectors = &layer;
  data.referenceMonitor = 10000.0;
  data.protocol = std::make_shared<ViewProtocolSink>(this, layer.beam.GetMonitor());
  // The corrected view drives the display and redraws the other three maps' views.
  auto display = std::make_shared<GraphicFitDisplay>(views_[3]);
  for (int k : {0, 1, 4}) display->AlsoRedraw(views_[k]);
  set.view = display;

  auto job = std::make_shared<CT_Efficiency>(&data);
  job->KeepAlive(run);
  run_ = run;
  job_ = job;
  if (!job->Start("", nullptr)) {
    // Dropping the job makes Running() report false after a failed start.
    job_.reset();
    ShowMessageBox(kCommandFailed, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  poll_.start();
  return true;
}

void CViewEfficiency::Poll() {
  if (!run_) return;
  // Redraws on every tick while the job works and once more on the tick that sees it end.
  for (const FitDataSet& set : run_->data.sets)
    if (set.view) set.view->MapsChanged();
  if (job_ && !job_->IsRunning() && !job_->IsQueued()) {
    poll_.stop();
    // Only the kStateFinish state counts as finished; an aborted or failed job leaves finished_
    // false.
    finished_ = job_->State() == kStateFinish;
  }
}

bool CViewEfficiency::SaveEfficiency(const std::string& givenPath) {
  // Writing is refused before any run and while the job is still queued or running.
  if (!run_ || Running()) {
    ShowMessageBox("The efficiency is not calculated yet: nothing is written.", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  std::string path = givenPath;
  if (path.empty()) {
    // Beside the powder measurement it was computed from.
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Save As"), DocumentFolder(Document()),
                                                        QStringLiteral("Efficiency (*.xml);;All files (*)"));
    // A cancelled dialog returns false with no message.
    if (chosen.isEmpty()) return false;
    path = chosen.toStdString();
  }
  EfficiencyFileContent content;
  content.program = std::string("Kestrel ") + kKestrelVersion;
  content.documentPath = Document().PathName();
  std::string protocol = Text().toStdString();
  // The pane keeps line feeds; the file's log has the protocol's own line ends.
  content.protocol = protocol;
  // The pixel counts are axes 1 and 2 of the observed data.
  content.pixelsX = run_->maps->observed.AxisSize(1);
  content.pixelsY = run_->maps->observed.AxisSize(2);
  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  std::vector<std::string> groups;
  // One group path per detector of the view's layer, in detector order, from which
  // EfficiencyTargets derives the instrument path and detector names.
  for (int d = 0; d < layer.DetectorCount(); ++d) groups.push_back(layer.Detector(d)->GroupPath());
  EfficiencyTargets(groups, content.instrumentPath, content.detectorNames);
  std::string message;
  if (!SaveEfficiencyFile(path, run_->maps->efficiency, content, message)) {
    ShowMessageBox(message, ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  return true;
}

bool CViewEfficiency::OnCommand(int id) {
  if (id == cmd::kEfficiencySave) {
    SaveEfficiency("");
    return true;
  }
  return CViewFit::OnCommand(id);
}

bool CViewEfficiency::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id == cmd::kEfficiencySave) {
    // Saving is offered once a run exists and its job has stopped.
    enabled = run_ && !Running();
    checked = false;
    return true;
  }
  return CViewFit::UpdateCommand(id, enabled, checked);
}

}  // namespace kestrel
