// CViewATrafo: the transformation view.
#include "transform/CViewATrafo.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/ViewTemplates.h"
#include "document/CKestrelDoc.h"
#include "dialogs/PloverSave.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "graphics/shared/CCheckRangeDlg.h"
#include "jobs/JobStates.h"
#include "nexus/NexusTree.h"
#include "parameters/ViewParameters.h"
#include "regions/RegionList.h"
#include "transform/CThreadLDET.h"
#include "transform/Para_LDET_TrafoDlg.h"
#include "transform/older/CL_DetTransformation.h"
#include "transform/older/OlderTrafoRun.h"
#include "transform/older/OlderTrafoTypes.h"
#include "views/ViewParameterCheck.h"

namespace kestrel {

namespace {

std::vector<std::string> OlderTypeNames() {
  std::vector<std::string> names;
  for (const OlderTrafoType& t : OlderTrafoTypes()) names.push_back(t.name);
  return names;
}

}  // namespace

// The watch timer fires every 100 ms while an engine job runs; StartEngine starts it and
// WatchEngine stops it once the job reaches a final state.
CViewATrafo::CViewATrafo(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewColorMon(document, std::move(request), parent) {
  watch_ = new QTimer(this);
  watch_->setInterval(100);
  connect(watch_, &QTimer::timeout, this, &CViewATrafo::WatchEngine);
}

CViewATrafo::~CViewATrafo() {
  // The engine writes into the map and calls back through the link: it must
  // have ended before either goes.
  dying_ = true;
  // Only an engine whose job has not reached a final state is cancelled; the loop waits for the
  // final state and for the thread to stop running, whichever comes last.
  if (engine_ && !IsFinalState(engine_->State())) {
    engine_->SetState(kStateCanceled);
    while (!IsFinalState(engine_->State()) || engine_->IsRunning()) {
      // Calls the engine is waiting for (the range check) are let through;
      // they do nothing now.
      QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
      // Without draining the posted calls, an engine blocked in a blocking queued call (the range
      // check) would never reach a final state, and the loop would not end.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // Also reached for an engine that was already final, so its thread has ended before the map and
  // link_ are destroyed.
  if (engine_) engine_->WaitUntilEnded();
}

// Field-by-field copy: a field added to Para_LDET_Trafo must be added here too, or the views of
// further documents start without it.
void CViewATrafo::CopyParameters(const Para_LDET_Trafo& from, Para_LDET_Trafo& to) {
  to.transformationType = from.transformationType;
  to.runVariable = from.runVariable;
  to.runVariablePath = from.runVariablePath;
  to.pixelsX = from.pixelsX;
  to.pixelsY = from.pixelsY;
  to.pixelsZ = from.pixelsZ;
  to.omegaOffset = from.omegaOffset;
  to.latticeA = from.latticeA;
  to.latticeB = from.latticeB;
  to.latticeC = from.latticeC;
  to.reciprocalAngstrom = from.reciprocalAngstrom;
  to.wavelength = from.wavelength;
  to.copies = from.copies;
  to.flatConeAngle = from.flatConeAngle;
  to.flatConePath = from.flatConePath;
  to.tiltVertical = from.tiltVertical;
  to.tiltHorizontal = from.tiltHorizontal;
  to.heightOffset = from.heightOffset;
  to.rowUp = from.rowUp;
  to.rowLow = from.rowLow;
  to.checkRange = from.checkRange;
  to.useDeleteList = from.useDeleteList;
  to.backgroundReference = from.backgroundReference;
  to.referenceMap = from.referenceMap;
  to.interpolation = from.interpolation;
  to.flip = from.flip;
  to.reciprocalPreset = from.reciprocalPreset;
  to.anglePreset = from.anglePreset;
  to.sizeEdited = from.sizeEdited;
}

// On Cancel `further` is left as it was; on OK it is replaced by the dialog's list rather than
// appended to.
bool CViewATrafo::RunParameterDialog(std::vector<CKestrelDoc*>& further) {
  Para_LDET_TrafoDlg dialog(record_, &Document(), this, OlderTypeNames());
  if (dialog.exec() != QDialog::Accepted) return false;
  further = dialog.FurtherDocuments();
  return true;
}

void CViewATrafo::OnInitialUpdate() {
  // 1. The view's experiment parameters; the parameters of a request.
  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  const ViewRequest* request = Request();
  // A request counts only with the further-document type and a non-null parameter pointer; the
  // static_cast relies on that pointer being a Para_LDET_Trafo, as step 3 sets it.
  const bool requested = request && request->type == kFurtherDocumentRequest && request->parameters;
  if (requested) CopyParameters(*static_cast<const Para_LDET_Trafo*>(request->parameters), record_);

  // 2. The wavelength of the beam (never below 0).
  const double wavelength = layer.beam.GetWavelength();
  // EMPTY marks a missing wavelength and leaves the record's value; a negative one becomes 0, e.g.
  // -1.5 gives 0.
  if (wavelength != EMPTY) record_.wavelength = std::max(0.0, wavelength);

  // The sample's lattice, when the file has one, as the dialog's start
  // (0 stays possible: the axes are then in inverse Angstrom).
  if (!requested && record_.latticeA == 0.0 && record_.latticeB == 0.0 && record_.latticeC == 0.0) {
    const double cell[3] = {layer.lattice.A(), layer.lattice.B(), layer.lattice.C()};
    bool usable = true;
    // All three lengths must be present, finite and positive, or none is taken: {5, 5, 0} leaves
    // the record at {0, 0, 0}.
    for (double v : cell) usable = usable && v != EMPTY && std::isfinite(v) && v > 0.0;
    if (usable) {
      record_.latticeA = cell[0];
      record_.latticeB = cell[1];
      record_.latticeC = cell[2];
    }
  }

  // 3. The parameter dialog; the further documents.
  if (!requested) {
    std::vector<CKestrelDoc*> further;
    if (!RunParameterDialog(further)) {
      // On Cancel, busy_ stays set and ready_ stays false, so Recalculate never starts a
      // calculation; the base initial update still runs so the view shows as not up to date.
      closing_ = true;
      busy_ = true;
      SetUpToDate(false);
      CViewColorMon::OnInitialUpdate();
      return;
    }
    for (CKestrelDoc* document : further) {
      // Null entries and the view's own document are skipped; each further view gets a request
      // whose parameters point to this record_, copied by its own OnInitialUpdate.
      if (document == nullptr || document == &Document()) continue;
      auto next = std::make_unique<ViewRequest>();
      next->type = kFurtherDocumentRequest;
      next->parameters = &record_;
      next->title = record_.transformationType;
      next->subtitle = DocumentTitle(*document);
      CChildFrame* frame = CreateViewFrame(kSlot, document, "", std::move(next));
      if (frame != nullptr)
        if (auto* view = qobject_cast<CViewATrafo*>(frame->View())) furtherViews_.emplace_back(view);
      // Lets each new frame be set up and shown before the next one is created.
      QApplication::processEvents();
    }
  }

  // 4. The rotation angle's path; 5. the lattice.
  ResolveRotationPath();
  AdoptLattice();
  ready_ = true;

  // 6. The colour view.
  // The first update calculates.
  CViewColorMon::OnInitialUpdate();
}

void CViewATrafo::ResolveRotationPath() {
  NexusTree& tree = Document().Tree();
  const std::string entry = tree.GetEntryPath();
  // The named run variable gives the alternative paths; an empty result means "Other...", and the
  // typed path is used.
  std::string alternatives = Para_LDET_TrafoDlg::RunVariablePathOf(record_.runVariable);
  if (alternatives.empty()) alternatives = record_.runVariablePath;  // "Other...": the typed path
  // With no alternatives or no entry path, the record's path is left unchanged; the same holds
  // when resolution returns empty.
  if (alternatives.empty() || entry.empty()) return;
  const std::string resolved = tree.ResolvePath(entry, alternatives, "");
  if (!resolved.empty()) record_.runVariablePath = resolved;
}

// Lengths of 0 are skipped, so those rows keep reading from the file; each nonzero length becomes
// a fixed value with path use turned off.
void CViewATrafo::AdoptLattice() {
  ExperimentParameterLayer* layer = ViewLayer();
  if (layer == nullptr) layer = &ViewParameters::Of(*this, Document()).ViewLayer();
  const double values[3] = {record_.latticeA, record_.latticeB, record_.latticeC};
  const int rows[3] = {ExperimentParameterLattice::kA, ExperimentParameterLattice::kB,
                       ExperimentParameterLattice::kC};
  for (int i = 0; i < 3; ++i) {
    if (values[i] == 0.0) continue;
    layer->lattice.SetUsePath(rows[i], false);
    layer->lattice.SetValue(rows[i], values[i]);
  }
}

void CViewATrafo::OnViewThread(std::function<void()> fn, bool wait) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  // The QPointer catches a view deleted between posting and running; dying_ catches calls that
  // arrive while the destructor waits.
  QPointer<CViewATrafo> self(this);
  QMetaObject::invokeMethod(
      this, [self, fn = std::move(fn)] {
        if (self && !self->dying_) fn();
      },
      wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void CViewATrafo::SetTypeTitles(const std::string& title, const std::string& xTitle, const std::string& yTitle) {
  SetTitle(title);
  SetSubtitle(DocumentTitle(Document()));
  // A reciprocal axis without a lattice length (or in "reziproke Angstr.")
  // is no Miller index but a wave vector component in inverse Angstrom.
  auto reciprocal = [this](const std::string& axis) {
    // Example: axis "H" with latticeA 0 gives "Qx [1/Å]"; with latticeA 4.2 and reciprocalAngstrom
    // 0 it stays "H".
    const bool inverse = record_.reciprocalAngstrom != 0;
    if (axis == "H" && (inverse || record_.latticeA == 0.0)) return std::string("Qx [1/\u00c5]");
    if (axis == "K" && (inverse || record_.latticeB == 0.0)) return std::string("Qy [1/\u00c5]");
    return axis;
  };
  Parameters().X().title = reciprocal(xTitle);
  // The rotation-axis placeholder title is replaced by the run variable's name; any other Y title
  // goes through the same reciprocal rule.
  Parameters().Y().title = yTitle == kRotationAxisTitle ? record_.runVariable : reciprocal(yTitle);
}

void CViewATrafo::ResetAxisRange() {
  GraphicAxisValues& x = Parameters().X();
  GraphicAxisValues& y = Parameters().Y();
  x.minimum = GraphicAxisValues::kInitialMinimum;
  x.maximum = GraphicAxisValues::kInitialMaximum;
  y.minimum = GraphicAxisValues::kInitialMinimum;
  y.maximum = GraphicAxisValues::kInitialMaximum;
}

bool CViewATrafo::Recalculate() {
  // Refused while a calculation runs or before the parameters are settled; busy_ is set before
  // branching so a nested update cannot start a second run.
  if (busy_ || !ready_) return false;
  busy_ = true;
  lastError_.clear();
  const std::string& type = record_.transformationType;
  // New-style types return as soon as the engine starts; busy_ is then cleared by EngineEnded, or
  // by StartEngine itself when starting fails.
  if (FindMode(type) != nullptr) return StartEngine();
  const OlderTrafoType* older = FindOlderTrafoType(type);
  bool done = false;
  if (older == nullptr) {
    lastError_ = "unknown transformation type \"" + type + "\"";
    ShowMessage(QString::fromStdString(lastError_));
    // An up-to-date map stays on screen; only a view without a current map shows the error in its
    // place.
    if (!IsUpToDate()) ShowNotCalculated(lastError_);
  } else {
    done = RunOlder(*older);
  }
  busy_ = false;
  return done;
}

void CViewATrafo::CheckParameters(ExperimentParameterLayer& layer, bool reciprocal) {
  ParameterAudit audit(Document().Tree());
  for (int k = 0; k < layer.DetectorCount(); ++k) audit.Detector(*layer.Detector(k), true);
  audit.Monitor(layer.beam);
  audit.Wavelength(layer.beam);
  // The lattice lengths are audited only for the reciprocal modes, where the axes need them.
  if (reciprocal) audit.LatticeLengths(layer.lattice);
  // The run variable the record names; the parameter set has read every
  // rotation axis to choose one.
  audit.RunVariable(record_.runVariablePath);
  audit.RotationAxes(layer.sample, false);
  audit.FlatCone(record_.flatConeAngle);
  AcceptParameterStandIns(*this, audit);
}

// ---- The engine ----

bool CViewATrafo::StartEngine() {
  ExperimentParameterLayer* layer = ViewLayer();
  if (layer == nullptr) layer = &ViewParameters::Of(*this, Document()).ViewLayer();
  {
    const int mode = ModeIndexOf(record_.transformationType);
    // Modes 8 and 11 are the reciprocal ones: their axes are titled H and K below.
    CheckParameters(*layer, mode == 8 || mode == 11);
  }
  // link_ is rebuilt on each start; its callbacks are invoked from the engine's thread and each is
  // forwarded to the view's thread, except the slice count, which is ignored.
  link_ = LdetViewLink{};
  link_.map = &Map();
  link_.record = &record_;
  link_.sheet = layer;
  link_.documentTitle = DocumentTitle(Document());
  link_.runningJobs = &Document().RunningJobs();
  link_.setTitles = [this](const std::string& title, const std::string&, const std::string&) {
    OnViewThread([this, title] {
      const int mode = ModeIndexOf(record_.transformationType);
      const bool reciprocal = mode == 8 || mode == 11;
      SetTypeTitles(title, reciprocal ? "H" : "2Theta", reciprocal ? "K" : kRotationAxisTitle);
    });
  };
  link_.setAxisLabel = [this](int axis, const std::string& label) {
    OnViewThread([this, axis, label] {
      if (axis == 1) Parameters().X().title = label;
      if (axis == 2) Parameters().Y().title = label;
    });
  };
  link_.setUpToDate = [this](bool upToDate) {
    // Only the change to not up to date is forwarded; the up-to-date state comes from
    // OnCalculationDone.
    if (!upToDate) OnViewThread([this] { SetUpToDate(false); });
  };
  link_.setCoordinateLimits = [this](double, double, double, double) {
    OnViewThread([this] { ResetAxisRange(); });
  };
  link_.setSliceCount = [](int) {};  // the map's third axis gives the slices
  link_.recalculated = [this] {
    OnViewThread([this] {
      AdoptMap();
      OpenAtBrightestSlice();
      OnCalculationDone();
    });
  };
  link_.treeChanged = [this] { OnViewThread([this] { Document().UpdateAllViews(1); }); };
  link_.checkRange = [this](double step[3], double origin[3], const int size[3]) {
    // The call must block: the [&] lambda captures the engine's step and origin arrays by
    // reference, and the dialog writes the user's values back through the target pointers before
    // the engine continues.
    OnViewThread(
        [&] {
          CCheckRangeDlg dialog(this);
          for (int a = 0; a < 3; ++a) {
            dialog.step[a] = step[a];
            dialog.origin[a] = origin[a];
            dialog.pixels[a] = size[a];
            dialog.stepTarget[a] = &step[a];
            dialog.originTarget[a] = &origin[a];
          }
          dialog.exec();
        },
        true);
  };
  engine_ = std::make_shared<CThreadLDET>();
  engine_->SetDocument(&Document());
  // The delete list is snapshotted at start, so edits in the delete dialog during a run do not
  // reach this job.
  engine_->SetRegions(ApplicationRegionSnapshot());
  if (!engine_->Setup(&link_, &Document().Tree())) {
    busy_ = false;
    lastError_ = "the transformation cannot be set up";
    ShowNotCalculated(lastError_);
    return false;
  }
  // mode_ changes only after a successful setup, so a failed setup keeps the read-out of the
  // previous map.
  mode_ = ModeIndexOf(record_.transformationType);
  SetUpToDate(false);
  if (!engine_->Start(record_.transformationType, nullptr)) {
    lastError_ = engine_->Error().empty() ? std::string("the transformation was refused") : engine_->Error();
    busy_ = false;
    ShowNotCalculated(lastError_);
    return false;
  }
  watch_->start();
  // The immediate poll ends at once an engine that is already final.
  WatchEngine();
  return true;
}

void CViewATrafo::WatchEngine() {
  if (!engine_) {
    watch_->stop();
    return;
  }
  if (IsFinalState(engine_->State())) {
    watch_->stop();
    EngineEnded();
    return;
  }
  // While the job runs, the view is repainted on every tick so the partly filled map shows.
  InvalidatePicture();
  update();
}

void CViewATrafo::EngineEnded() {
  // Cleared whether the job finished or failed: the view can calculate again.
  busy_ = false;
  // Anything but finish (cancel or failure) is logged with the engine's error or a default text;
  // notes are logged in every case.
  if (engine_->State() != kStateFinish) {
    lastError_ = engine_->Error().empty() ? std::string("the transformation did not finish") : engine_->Error();
    LogMessage(lastError_);
    if (!IsUpToDate()) ShowNotCalculated(lastError_);
  }
  for (const std::string& note : engine_->Notes()) LogMessage(note);
}

// ---- The older types ----

bool CViewATrafo::RunOlder(const OlderTrafoType& type) {
  ExperimentParameterLayer* layer = ViewLayer();
  if (layer == nullptr) layer = &ViewParameters::Of(*this, Document()).ViewLayer();
  CheckParameters(*layer, type.mode == 8 || type.mode == 11);
  mode_ = type.mode;
  SetTypeTitles(type.title, type.xTitle, type.yTitle);
  // The plain subtitle is kept so the progress text can be appended to it and removed after the
  // run.
  const std::string subtitle = Subtitle();
  ResetAxisRange();
  CalcViewLink link;
  link.map = &Map();
  link.runningJobs = &Document().RunningJobs();
  link.setUpToDate = [this](bool upToDate) {
    if (!upToDate) SetUpToDate(false);
  };
  // The progress in the subtitle while the area-detector workers run.
  QTimer progress;
  progress.setInterval(200);
  const OlderTrafoOutcome outcome = RunOlderTrafo(
      type, record_, *layer, Document().Tree(), link, [this, &progress, &subtitle](const CL_DetTransformation& manager) {
        connect(&progress, &QTimer::timeout, this, [this, &manager, &subtitle] {
          // Example: 30 of 120 frames gives "Progress 25 %"; a total of 0 or less writes nothing
          // and avoids dividing by zero.
          const std::int64_t total = manager.FramesTotal();
          if (total <= 0) return;
          SetSubtitle(subtitle + QString::asprintf("  Progress %.0f %%", 100.0 * static_cast<double>(manager.FramesDone()) /
                                                                               static_cast<double>(total))
                                     .toStdString());
          InvalidatePicture();
          update();
        });
        progress.start();
      });
  // Stopped once the run returns, so no timeout reads the manager after its run.
  progress.stop();
  for (const std::string& note : outcome.notes) LogMessage(note);
  SetSubtitle(subtitle);
  if (!outcome.done) {
    lastError_ = outcome.error;
    ShowMessage(QString::fromStdString(lastError_));
    if (!IsUpToDate()) ShowNotCalculated(lastError_);
    return false;
  }
  SetReferencesAreMonitor(true);
  AdoptMap();
  if (type.linear) {
    // Linear detectors: 0 to the largest value of the map.
    double lo = EMPTY, hi = EMPTY;
    // Example: largest map value 0.02 with monitor 5000 gives an upper limit of 100; a missing or
    // non-positive monitor uses the value itself.
    if (Map().ValueRange(lo, hi, true) && hi != EMPTY) {
      const double monitor = Monitor();
      ParaColor* color = ColorScale();
      color->limits.lowerValue = 0.0;
      color->limits.upperValue = hi * (monitor != EMPTY && monitor > 0.0 ? monitor : 1.0);
      color->rangeChosen = true;
    }
  }
  OpenAtBrightestSlice();
  OnCalculationDone();
  return true;
}

void CViewATrafo::OpenAtBrightestSlice() {
  if (sliceChosen_) return;
  const DoubleMap& map = Map();
  const int axis = ShownAxes().slice;
  // Axes are numbered from 1; a slice axis outside the map's dimensions, or a map without a
  // brightest cell, leaves the choice open for a later map.
  if (axis < 1 || axis > map.Dims()) return;
  const std::int64_t cell = map.BrightestCell();
  if (cell < 0) return;
  sliceChosen_ = true;
  std::int64_t stride = 1;
  // The stride is the product of the sizes of the axes before the slice axis: for sizes 100×80×30
  // with slice axis 3 it is 8000, and cell 123456 gives 123456 / 8000 = 15, then 15 % 30 = 15.
  for (int a = 1; a < axis; ++a) stride *= map.AxisSize(a);
  SetSlice(static_cast<int>(cell / stride % map.AxisSize(axis)), Second(), graphichint::kSlice);
}

// ---- Commands and read-out ----

bool CViewATrafo::OnCommand(int id) {
  if (id == cmd::kExportPlover) {
    // The Plover block file of the map: 2theta channels against the steps
    // of the second axis.
    if (IsUpToDate() && Map().Dims() >= 2 && Map().HasCells())
      SavePloverFile(this, Map(), Document(), IntensityFactor(), Parameters().X().variable, record_.runVariable,
                     Title(), Slice());
    return true;
  }
  return CViewColorMon::OnCommand(id);
}

bool CViewATrafo::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id == cmd::kExportPlover) {
    // The same condition as the export itself, so the menu entry is enabled only when the export
    // would write a file.
    enabled = IsUpToDate() && Map().Dims() >= 2 && Map().HasCells();
    checked = false;
    return true;
  }
  return CViewColorMon::UpdateCommand(id, enabled, checked);
}

QString CViewATrafo::StatusText(QPoint screen, MapPoint real) const {
  QString text = CViewColorMon::StatusText(screen, real);
  // Only the HKL map (mode 11) with a current map and a point inside it gets the prefix; l is the
  // value of the shown slice.
  if (mode_ != 11 || !IsUpToDate() || real.x == EMPTY || real.y == EMPTY) return text;
  const double l = SliceValue();
  if (l == EMPTY) return text;
  // Example: "(h, k, l) = (1.0000, 2.0000, 0.5000) " is prepended to the base text.
  return QString::asprintf("(h, k, l) = (%.4f, %.4f, %.4f) ", real.x, real.y, l) + text;
}

void RegisterTransformViews() {
  // The view is listed in plot menu 5; the factory creates it without a parent.
  constexpr int kPlotMenu = 5;
  RegisterViewTemplate(CViewATrafo::kSlot, kPlotMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         return new CViewATrafo(document, std::move(request));
                       });
}

}  // namespace kestrel
