/*
 * Builds the background fit of a colour view's maps. CViewFitDoubleMap copies each non-empty map
 * chained from its source into a set of four maps: the observed copy plus three empty maps of the
 * same shape. It then opens one colour view per map. CViewFitBackground shows the configuration
 * sheet and, on OK, hands those sets to a Fit_DoubleMap job. The Maps object is held through
 * shared_ptr by this view, by a MapKeeper child of each data view and by the fit's FitRun, so the
 * maps outlive whichever of these goes first.
 */
#include "fit/background/CViewFitBackground.h"

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "support/FormatText.h"
#include "app/UserPrompts.h"
#include "app/ViewTemplates.h"
#include "fit/FitData.h"
#include "fit/FitViewSinks.h"
#include "fit/background/CPropSheet_Background.h"
#include "fit/background/FitConfigure.h"
#include "fit/background/Fit_DoubleMap.h"
#include "fit/efficiency/CViewEfficiency.h"
#include "graphics/shared/CViewGraphic.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "parameters/ViewParameters.h"

namespace kestrel {
namespace {

// Template slot passed to CreateViewFrame for every data view.
constexpr int kColorMonSlot = 4;
// Indexed by `which` in the same order as Set::maps; %d takes the data-set index k, counted from
// 0, and %f takes SourceTemperature().
constexpr const char* kTitles[4] = {"Original Data %d (T=%f)", "Calculated Data %d (T=%f)", "Differenz Data %d (T=%f)",
                                    "Sigma Map %d (T=%f)"};

// As a QObject child of a view it is deleted with that view, so the shared maps stay alive at
// least as long as the view that shows one of them.
class MapKeeper : public QObject {
 public:
  MapKeeper(std::shared_ptr<void> maps, QObject* owner) : QObject(owner), maps_(std::move(maps)) {}

 private:
  std::shared_ptr<void> maps_;
};

}  // namespace

// The maps of every data set, owned here and shared with the views that
// show them (and with the fit).
struct CViewFitDoubleMap::Maps {
  struct Set {
    // Each DoubleMap is handed to one data view as its parameters, so the order here must match
    // kTitles and DataView's `which`.
    DoubleMap maps[4];  // observed, calculated, difference, sigma
  };
  std::vector<std::unique_ptr<Set>> sets;
};

CViewFitDoubleMap::CViewFitDoubleMap(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewFit(document, std::move(request), parent) {
  setObjectName("CViewFitDoubleMap");
  // The source is taken only for this parameter kind with a non-null pointer; otherwise source_
  // stays null and OpenDataViews refuses. Being a QPointer, it also becomes null when the colour
  // view is destroyed.
  if (const ViewRequest* r = Request(); r && r->parameterKind == 4 && r->parameters)
    source_ = static_cast<CViewGraphic*>(r->parameters);
}

CViewFitDoubleMap::~CViewFitDoubleMap() = default;

double CViewFitDoubleMap::SourceTemperature() const {
  // Reads the source view's document, falling back to this view's own document once the source is
  // gone; the const_cast lets this const method reach Document().
  NexusTree& tree = source_ ? source_->Document().Tree() : const_cast<CViewFitDoubleMap*>(this)->Document().Tree();
  const double t = tree.ReadDouble("Root/entry_1/sample/temperature[0]", "");
  // A zero or negative sample temperature falls through to the regulated one. For example,
  // temperature 0 with T_REG 10 gives 10; both EMPTY gives 0.0.
  if (t != EMPTY && t > 0) return t;
  const double regulated = tree.ReadDouble("Root/entry_1/sample/sample_environment_control/T_REG/value[0]", "");
  return regulated != EMPTY ? regulated : 0.0;
}

CViewGraphic* CViewFitDoubleMap::DataView(int k, int which) const {
  // Views are stored flat, four per set: k=2, which=1 gives index 9. The result is null past the
  // end or when that view has been destroyed.
  const std::size_t i = static_cast<std::size_t>(k) * 4 + static_cast<std::size_t>(which);
  return i < dataViews_.size() ? dataViews_[i].data() : nullptr;
}

int CViewFitDoubleMap::DataSetCount() const { return maps_ ? static_cast<int>(maps_->sets.size()) : 0; }

bool CViewFitDoubleMap::OpenDataViews() {
  // Once the maps exist, later calls reuse them and their views.
  if (maps_) return true;
  // CreateViewFrame and WaitForView can let this view be destroyed, so self is checked after each
  // before any member is touched.
  QPointer<CViewFitDoubleMap> self(this);
  if (!source_) {
    ShowMessageBox("The map of the fit is gone.", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  auto maps = std::make_shared<Maps>();
  // Empty maps in the chain are skipped, so set index k counts only the maps that have cells.
  for (const DoubleMap* map = &source_->Map(); map != nullptr; map = map->Next()) {
    if (map->CellCount() == 0) continue;
    auto set = std::make_unique<Maps::Set>();
    // On any failure the function returns before maps_ is assigned, so a later call starts over.
    if (!set->maps[0].CopyFrom(map) || !set->maps[1].CreateLike(map) || !set->maps[2].CreateLike(map) ||
        !set->maps[3].CreateLike(map)) {
      ShowMessageBox("Data Matrix can not create", ProgramTitle(), QMessageBox::Warning);
      return false;
    }
    maps->sets.push_back(std::move(set));
  }
  if (maps->sets.empty()) {
    ShowMessageBox("The view has no map to fit.", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  const double temperature = SourceTemperature();
  for (std::size_t k = 0; k < maps->sets.size(); ++k) {
    for (int which = 0; which < 4; ++which) {
      const std::string title = FormatText(kTitles[which], static_cast<int>(k), temperature);
      auto request = std::make_unique<ViewRequest>();
      request->title = title;
      request->subtitle = "";
      request->type = 5;
      request->parameters = &maps->sets[k]->maps[which];
      request->references[4] = this;
      CChildFrame* frame = CreateViewFrame(kColorMonSlot, &Document(), title, std::move(request));
      // This view went away while the frame was being made.
      if (!self) return false;
      auto* view = frame ? dynamic_cast<CViewGraphic*>(frame->View()) : nullptr;
      if (!view) {
        ShowMessageBox("Command failed.", ProgramTitle(), QMessageBox::Warning);
        return false;
      }
      new MapKeeper(maps, view);
      dataViews_.emplace_back(view);
      // Each view must have loaded before the next is opened. maps_ is assigned only after all
      // views are ready.
      if (!WaitForView(dataViews_.back()) || !self) return false;
    }
  }
  maps_ = maps;
  return true;
}

// ---------------------------------------------------------------- background

struct CViewFitBackground::FitRun {
  // Holds the maps and the FitData together, so KeepAlive on this one object keeps everything the
  // fit points into.
  std::shared_ptr<CViewFitDoubleMap::Maps> maps;
  FitData data;
};

CViewFitBackground::CViewFitBackground(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewFitDoubleMap(document, std::move(request), parent), settings_(std::make_shared<FitConfigureHolder>()) {
  setObjectName("CViewFitBackground");
}

// Abort and wait, so the fit has ended before the view its protocol sink writes to is destroyed.
CViewFitBackground::~CViewFitBackground() { StopBackgroundFit(); }

void CViewFitBackground::StopBackgroundFit() {
  if (!fit_) return;
  fit_->Abort();
  fit_->WaitUntilEnded();
}

// A queued job counts as running, so the sheet cannot start a second fit before the first has
// begun.
bool CViewFitBackground::Running() const { return fit_ && (fit_->IsRunning() || fit_->IsQueued()); }

void CViewFitBackground::AfterFirstUpdate() {
  if (started_) return;
  started_ = true;
  ConfigureAndFit();
}

bool CViewFitBackground::ConfigureAndFit() {
  if (Running()) return false;
  QPointer<CViewFitBackground> self(this);
  CPropSheet_Background sheet(settings_, this);
  const int answer = sheet.exec();
  // exec() runs a nested event loop in which this view may be closed.
  if (!self || answer != QDialog::Accepted) return false;
  if (!OpenDataViews() || !self) return false;
  return StartBackgroundFit();
}

bool CViewFitBackground::StartBackgroundFit() {
  if (!maps_ || Running()) return false;
  auto run = std::make_shared<FitRun>();
  run->maps = maps_;
  FitData& data = run->data;
  // One FitDataSet per map set, in the same order, with raw pointers into maps that run->maps
  // keeps alive.
  data.CreateDataSets(DataSetCount());
  for (int k = 0; k < DataSetCount(); ++k) {
    FitDataSet& set = data.sets[static_cast<std::size_t>(k)];
    Maps::Set& maps = *maps_->sets[static_cast<std::size_t>(k)];
    set.observed = &maps.maps[0];
    set.calculated = &maps.maps[1];
    set.difference = &maps.maps[2];
    set.sigma = &maps.maps[3];
    set.tree = &Document().Tree();
    // The calculated view drives the display and redraws the other three. Views that are already
    // gone are skipped, and with no calculated view the set gets no display.
    if (CViewGraphic* calculated = DataView(k, 1)) {
      auto display = std::make_shared<GraphicFitDisplay>(calculated);
      for (int which : {0, 2, 3})
        if (CViewGraphic* other = DataView(k, which)) display->AlsoRedraw(other);
      set.view = display;
    }
  }
  data.referenceMonitor = 1.0;
  data.protocol = std::make_shared<ViewProtocolSink>(this, 1.0);
  data.settings = settings_.get();
  // Resets the progress count in the shared settings before the new fit starts.
  settings_->Update([](FitConfigure& c) { c.done = 0; });
  auto fit = std::make_shared<Fit_DoubleMap>(&data, settings_, 1);
  fit->KeepAlive(run);
  // Stored before Start so Running() already sees the job.
  run_ = run;
  fit_ = fit;
  if (!fit->Start("", nullptr)) {
    ShowMessageBox("Command failed.", ProgramTitle(), QMessageBox::Warning);
    return false;
  }
  return true;
}

bool CViewFitBackground::OnCommand(int id) {
  if (id == cmd::kFitBackground) {
    ConfigureAndFit();
    return true;
  }
  return CViewFitDoubleMap::OnCommand(id);
}

bool CViewFitBackground::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id == cmd::kFitBackground) {
    // The sheet can be reopened only while no fit is queued or running.
    enabled = !Running();
    checked = false;
    return true;
  }
  return CViewFitDoubleMap::UpdateCommand(id, enabled, checked);
}

// ---------------------------------------------------------------- opening

bool CanOpenBackgroundFit(const CViewGraphic& source) {
  // Needs the template registered and a source map with at least one cell.
  return HasViewTemplate(kBackgroundFitSlot) && source.Map().CellCount() > 0;
}

bool OpenBackgroundFit(CViewGraphic& source) {
  if (!CanOpenBackgroundFit(source)) return false;
  auto request = std::make_unique<ViewRequest>();
  request->title = "Background Fit";
  request->subtitle = "";
  request->parameters = &source;
  request->parameterKind = 4;
  // The source is passed both as parameters, which the constructor reads back, and as a reference.
  request->references[4] = &source;
  CChildFrame* frame = CreateViewFrame(kBackgroundFitSlot, &source.Document(), "Background Fit", std::move(request));
  return frame != nullptr;
}

void RegisterEfficiencyAndBackgroundViews() {
  constexpr int kMenu = 129;
  RegisterViewTemplate(kEfficiencySlot, kMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         return new CViewEfficiency(document, std::move(request));
                       });
  RegisterViewTemplate(kBackgroundFitSlot, kMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         return new CViewFitBackground(document, std::move(request));
                       });
}

}  // namespace kestrel
