// CViewColorMon: the map by request type.
#include "graphics/color/CViewColorMon.h"

#include <array>
#include <memory>

#include "app/CommandIds.h"
#include "fit/FitQ4Settings.h"
#include "fit/background/CViewFitBackground.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "views/ViewParameterCheck.h"

namespace kestrel {

CViewColorMon::CViewColorMon(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewColor(document, std::move(request), parent) {}

CViewColorMon::~CViewColorMon() = default;

// A request of parameter kind 4 carries a view, whose map is returned; any other non-null
// parameters are taken to be a DoubleMap themselves. Null parameters give null.
const DoubleMap* CViewColorMon::RequestMap(const ViewRequest& request) {
  if (!request.parameters) return nullptr;
  if (request.parameterKind == 4) {
    auto* view = static_cast<CViewGraphic*>(request.parameters);
    return &view->Map();
  }
  return static_cast<const DoubleMap*>(request.parameters);
}

// Only the two step modes choose their own axis triple. The X-Det/Y-Det mode and no mode both give
// the default ImageAxes.
ImageAxes CViewColorMon::ShownAxes() const {
  switch (detectorMode_) {
    case kXStep:
      return ImageAxes{1, 3, 2};
    case kYStep:
      return ImageAxes{2, 3, 1};
    default:
      return ImageAxes{};
  }
}

// Chooses how to fill the map from the request type. A false result means nothing new was filled.
bool CViewColorMon::Recalculate() {
  const ViewRequest* request = Request();
  if (!request) return false;
  ExperimentParameterLayer* layer = ViewLayer();
  switch (request->type) {
    // Types 1 and 13 fill nothing here.
    case 1:
    case 13:
      return false;
    case 2:
    case 5:
    case 6: {
      // Types 2, 5 and 6 fill the map only on the first call. Every later call returns false, so
      // the map is not rebuilt from the request again.
      if (filledOnce_) return false;
      DoubleMap& map = Map();
      bool done = false;
      if (request->type == 6) {
        const auto* size = static_cast<const ViewMapSize*>(request->parameters);
        // A missing ViewMapSize, or a Create that fails, leaves the view unfilled and filledOnce_
        // unset, so a later call tries again.
        done = size && map.Create(size->n[0], size->n[1], size->n[2], size->n[3]);
      } else if (const DoubleMap* source = RequestMap(*request)) {
        // Type 2 copies the source map, while type 5 makes this map an alias of it. The const_cast
        // is needed because RequestMap hands out a const pointer.
        done = request->type == 2 ? map.CopyFrom(source) : map.AliasOf(const_cast<DoubleMap*>(source));
      }
      if (!done) return false;
      filledOnce_ = true;
      // An empty map of type 6 has no source, so its reference kind is left as it was.
      if (request->type != 6) AdoptReferenceKind(*request);
      AfterMapFromRequest();
      return true;
    }
    case 3:
    case 4:
      // Type 3 copies all detectors, and type 4 copies them with their efficiency.
      return CopyAllDetectors(request->type == 4);
    case 7:
    case 8:
    case 9:
      // Types 7 to 9 become detector modes 1 to 3, taking the map of the requesting view.
      DetectorView(request->type - 6, true);
      return true;
    case 10:
    case 11:
    case 12:
      // Types 10 to 12 become detector modes 1 to 3, copying the area detectors again.
      DetectorView(request->type - 9, false);
      return true;
    default:
      (void)layer;
      // Every other type copies the single dataset named by the request.
      return CopyDataset();
  }
}

void CViewColorMon::AdoptReferenceKind(const ViewRequest& request) {
  // A map taken from a colour view keeps what its references are; other
  // maps count as normalised.
  const CViewColor* source =
      request.parameterKind == 4 ? dynamic_cast<const CViewColor*>(static_cast<CViewGraphic*>(request.parameters))
                                 : nullptr;
  // A source that is not a CViewColor, or no view at all, yields true. Only a colour view whose
  // references are not monitor counts passes false on.
  SetReferencesAreMonitor(source == nullptr || source->ReferencesAreMonitor());
}

void CViewColorMon::AfterMapFromRequest() {
  AdoptMap();
  RebuildImage();
}

bool CViewColorMon::CopyAllDetectors(bool withEfficiency) {
  ExperimentParameterLayer* layer = ViewLayer();
  // Without a layer or with no detectors, the method returns before the view is marked out of
  // date.
  if (!layer || layer->DetectorCount() == 0) return false;
  SetUpToDate(false);
  NexusTree& tree = Document().Tree();
  const std::string monitorPath = layer->beam.Path(ExperimentParameterBeam::kMonitor);
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);
  // Each detector gets one flag triple. The second flag is set only for detectors given windows
  // from the fit settings; the third is set for all when withEfficiency.
  std::vector<std::array<std::uint8_t, 3>> flags(static_cast<std::size_t>(layer->DetectorCount()),
                                                 std::array<std::uint8_t, 3>{1, 0, 0});
  if (withEfficiency) {
    for (auto& f : flags) f[2] = 1;
  }
  // A request of the alignment fit: its settings' detector windows become
  // the active windows, and only the pixels inside them are copied.
  const ViewRequest* request = Request();
  if (request && request->parameterKind == 3 && request->parameters) {
    const FitQ4Settings settings = static_cast<const Q4FitSettingsHolder*>(request->parameters)->Get();
    // Bounded by both the layer's detector count and kQ4Detectors, so extra detectors keep their
    // own windows.
    for (int d = 0; d < layer->DetectorCount() && d < kQ4Detectors; ++d) {
      const Q4DetectorSettings& det = settings.detectors[static_cast<std::size_t>(d)];
      ExperimentParameterDetector* set = layer->Detector(d);
      const int rows[4] = {ExperimentParameterDetector::kWindowX1, ExperimentParameterDetector::kWindowX2,
                           ExperimentParameterDetector::kWindowY1, ExperimentParameterDetector::kWindowY2};
      const int values[4] = {det.windowLeft, det.windowRight, det.windowLower, det.windowUpper};
      for (int k = 0; k < 4; ++k) {
        // A window row bound to a path is switched to a plain value before the settings' bound is
        // written into it.
        if (set->UsePath(rows[k])) set->SetUsePath(rows[k], false);
        set->SetValue(rows[k], values[k]);
      }
      flags[static_cast<std::size_t>(d)][1] = 1;
    }
  }
  // The pixel numbers, the active windows copied within and the monitor:
  // what cannot be used is told, and its default stands in.
  {
    ParameterAudit audit(tree);
    for (int d = 0; d < layer->DetectorCount(); ++d)
      audit.Detector(*layer->Detector(d), flags[static_cast<std::size_t>(d)][1] != 0, false);
    audit.Monitor(layer->beam);
    AcceptParameterStandIns(*this, audit);
  }
  // A monitor that cannot be read counts as none: 1 stands in.
  if (const NXdaten* m = AsNode(monitor); m && m->LoadFailed()) monitor = nullptr;
  CalcViewLink link;
  link.map = &Map();
  link.runningJobs = &Document().RunningJobs();
  int slices = 0;
  int seconds = 0;
  link.setSliceCounts = [&slices, &seconds](int s, int s2) {
    slices = s;
    seconds = s2;
  };
  // With a monitor the references are the frames' monitor counts.
  SetReferencesAreMonitor(monitor != nullptr);
  auto manager = std::make_shared<CL_Copy2MultiDoubleMap>();
  manager->Setup(&link, &tree, layer, flags, monitor);
  // A negative result fails the copy and logs the manager's error when it has one. The map is then
  // not adopted, and the view stays marked out of date.
  const int result = manager->Run();
  if (result < 0) {
    if (!manager->Error().empty()) LogMessage(manager->Error());
    return false;
  }
  (void)slices;
  (void)seconds;
  // On success the map is adopted first, then the end of the calculation is signalled.
  AdoptMap();
  PostCalculationDone();
  return true;
}

bool CViewColorMon::CopyDataset() {
  const ViewRequest* request = Request();
  NXattribute* source = request->SourceNode();
  NXdaten* node = AsNode(source);
  // Only a dataset node can be copied; a group or a missing node fails before anything changes.
  if (!node || node->IsGroup()) return false;
  SetUpToDate(false);
  NexusTree& tree = Document().Tree();
  ExperimentParameterLayer* layer = ViewLayer();
  // Without a layer there is no monitor path, so no audit runs and no monitor is used.
  if (layer) {
    ParameterAudit audit(tree);
    audit.Monitor(layer->beam);
    AcceptParameterStandIns(*this, audit);
  }
  const std::string monitorPath = layer ? layer->beam.Path(ExperimentParameterBeam::kMonitor) : std::string();
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);
  if (const NXdaten* m = AsNode(monitor); m && m->LoadFailed()) monitor = nullptr;
  // The second request reference is handed to the copy as the factor node.
  NXattribute* factor = static_cast<NXattribute*>(request->references[1]);
  CalcViewLink link;
  link.map = &Map();
  link.runningJobs = &Document().RunningJobs();
  // Set when the x axis of the view is "Last Index".
  link.firstAxisLastIndex = Parameters().X().variable == "Last Index";
  int slices = 0;
  link.setSliceCounts = [&slices](int s, int) { slices = s; };
  SetReferencesAreMonitor(monitor != nullptr);
  auto manager = std::make_shared<CL_Copy2DoubleMap>();
  manager->Setup(&link, &tree, source, factor, monitor);
  const int result = manager->Run();
  if (result < 0) {
    if (!manager->Error().empty()) LogMessage(manager->Error());
    return false;
  }
  (void)slices;
  AdoptMap();
  PostCalculationDone();
  return true;
}

void CViewColorMon::DetectorView(int mode, bool copyFromView) {
  // The mode is stored before filling, so ShownAxes already gives the new axes even when the fill
  // fails.
  detectorMode_ = mode;
  bool filled = false;
  if (copyFromView) {
    const ViewRequest* request = Request();
    const DoubleMap* source = request ? RequestMap(*request) : nullptr;
    filled = source && Map().CopyFrom(source);
    if (filled) AdoptReferenceKind(*request);
  } else {
    // Detector modes built from the detectors copy them without efficiency.
    filled = CopyAllDetectors(false);
  }
  if (!filled) return;
  DoubleMap& map = Map();
  // Rows are indexed by mode - 1, in the order x title, y title, sliced axis label. Recalculate
  // only passes modes 1 to 3.
  const char* names[3][3] = {{"X-Det", "Y-Det", "Step"}, {"X-Det", "Step", "Y-Det"}, {"Y-Det", "Step", "X-Det"}};
  const ImageAxes axes = ShownAxes();
  GraphicAxisValues& x = Parameters().X();
  GraphicAxisValues& y = Parameters().Y();
  x.title = names[mode - 1][0];
  y.title = names[mode - 1][1];
  if (DoubleMapAxis* sliced = map.Axis(axes.slice)) sliced->SetLabel(names[mode - 1][2]);
  // The ranges of the shown axes replace those of the first layout.
  x.minimum = GraphicAxisValues::kInitialMinimum;
  x.maximum = GraphicAxisValues::kInitialMaximum;
  y.minimum = GraphicAxisValues::kInitialMinimum;
  y.maximum = GraphicAxisValues::kInitialMaximum;
  AdoptMap();
  // Only the copy from a view rebuilds the image here.
  if (copyFromView) RebuildImage();
}

// The background fit command is handled here; all other commands go to CViewColor.
bool CViewColorMon::OnCommand(int id) {
  if (id == cmd::kFitBackground) {
    OpenBackgroundFit(*this);
    return true;
  }
  return CViewColor::OnCommand(id);
}

bool CViewColorMon::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id == cmd::kFitBackground) {
    // The background fit entry is enabled only when the fit can be opened for this view, and it is
    // never checked.
    enabled = CanOpenBackgroundFit(*this);
    checked = false;
    return true;
  }
  return CViewColor::UpdateCommand(id, enabled, checked);
}

}  // namespace kestrel
