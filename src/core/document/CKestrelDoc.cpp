/*
 * Ties a NeXus tree to its views and to the host's loader. Opening and saving are posted to the
 * loader, and its notifications come back through OnNexusNotify, which refreshes the file time,
 * collector mode, instrument file and detector list and then updates the views. Each detector
 * keeps an efficiency dataset path: ApplyEfficiencyResult fills it, and ApplyEfficiencyPaths
 * copies it into the lazily built parameter layer. Views are held by plain pointers, and the loops
 * over them run on a copy so that a view may add or remove views meanwhile.
 */
#include "document/CKestrelDoc.h"

#include <algorithm>
#include <chrono>

#include "support/Hooks.h"
#include "document/EfficiencyFileReader.h"
#include "document/settings/AppOptions.h"
#include "nexus/NXdaten.h"
#include "nexus/thread/NexusThread.h"

namespace kestrel {
namespace {

constexpr char kFileTimePath[] = "Root:file_time";
constexpr char kCollectorVersionPaths[] = "/datacollector/version,/Datacollector/Version,/Creator";
constexpr char kConfigFilePath[] = "/datacollector/config_file";
constexpr char kFirstCollectorVersion[] = "collector 20070712, xml 20070713";
constexpr char kSecondCollectorVersion[] = "Datacollector V 2";
constexpr char kFirstCollectorInstrumentFile[] = "Q4_inst.xml";
constexpr char kDetectorClass[] = "NXdetector";

// The NXdetector groups below `group`, in tree order.
void CollectDetectors(NXdaten* group, std::vector<NXdaten*>& out) {
  // Recurses into every group, detectors included, so a nested detector is listed after its
  // parent; datasets are skipped.
  for (NXdaten* child = group->FirstChild(); child; child = child->NextSibling()) {
    if (!child->IsGroup()) continue;
    if (child->ClassName() == kDetectorClass) out.push_back(child);
    CollectDetectors(child, out);
  }
}

}  // namespace

// The loader holds pointers to this document and its tree from here until CloseFile in the
// destructor.
CKestrelDoc::CKestrelDoc(DocumentHost& host) : host_(host) { host_.Loader().AddDocument(this, &tree_); }

CKestrelDoc::~CKestrelDoc() {
  while (runningJobs_.load() > 0) PumpAndSleep(std::chrono::milliseconds(1000));
  // This step is reached only once the running-job count has dropped to zero.
  detectors_.clear();
  host_.Loader().CloseFile(this);
  // The tree goes with the members, after the loader has let go of it.
}

bool CKestrelDoc::OnOpenDocument(const std::string& path) {
  // The path is stored before the loader is asked, so it is set even when OpenFile fails.
  pathName_ = path;
  return host_.Loader().OpenFile(this, path);
}

bool CKestrelDoc::IsCopy() { return tree_.FindNode("Root:file_copy", "", request::kNoChange) != nullptr; }

bool CKestrelDoc::OnSaveDocument(const std::string& path, const std::vector<std::string>* appendList) {
  // An empty target means saving onto the opened file. A different path is passed on, and so is
  // every path of a copy (one with Root:file_copy), even its own name.
  std::string target = path == pathName_ ? std::string() : path;
  if (IsCopy()) target = path;
  if (!host_.Loader().PostSave(this, target, appendList)) return false;
  // Counts posted saves; each kSaved notification takes one off, never going below zero.
  ++saving_;
  return true;
}

void CKestrelDoc::OnNexusNotify(const NexusNotification& notification) {
  if (notification.document != this) return;
  // The guard resets the flag on every exit from the switch. Updates made while it is set do not
  // mark the document modified.
  notifying_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{notifying_};
  switch (notification.code) {
    case nexusnotify::kSaved:
      if (saving_ > 0) --saving_;
      lastSaveMessage_ = notification.detail;
      // An empty detail means success, and only then is the document clean again; the host is told
      // either way.
      if (notification.detail.empty()) modified_ = false;
      host_.SaveFinished(this, notification.detail.empty());
      break;
    case nexusnotify::kOpened:
    case nexusnotify::kTreeChanged:
      OnTreeLoaded();
      // After the loader's efficiency step the reader's result comes along.
      if (notification.code == nexusnotify::kOpened && !notification.detail.empty()) {
        ApplyEfficiencyResult(notification.detail);
      }
      UpdateAllViews(updatehint::kEverything);
      break;
    case nexusnotify::kCopyMade:
      pathName_ = tree_.FileName();
      host_.PathNameChanged(this);
      // The tree views show the copy's new root attributes.
      UpdateAllViews(updatehint::kRebuildTree);
      break;
    case nexusnotify::kOpenFailed:
    case nexusnotify::kStructureError:  // the loader has told the user already
      host_.RequestClose(this);
      break;
    case nexusnotify::kNodeChanged:
      UpdateAllViews(updatehint::kNodeChanged, notification.node);
      break;
    default:
      break;
  }
}

void CKestrelDoc::OnTreeLoaded() {
  const std::string fileTime = tree_.ReadText(kFileTimePath, "");
  if (!fileTime.empty()) fileTime_ = fileTime;

  const std::string entry = tree_.GetEntryPath();
  const std::string versionPath = tree_.ResolvePath(entry, kCollectorVersionPaths, "");
  const std::string version = versionPath.empty() ? std::string() : tree_.ReadText(versionPath, "");
  // Mode 1 needs the first collector's exact text. Mode 2 only needs to contain the second's text,
  // so "Datacollector V 2.1" counts. Anything else, including no version at all, gives 0.
  if (version == kFirstCollectorVersion) {
    dataCollectorMode_ = 1;
  } else if (version.find(kSecondCollectorVersion) != std::string::npos) {
    dataCollectorMode_ = 2;
  } else {
    dataCollectorMode_ = 0;
  }

  std::string configFile = tree_.ReadText(entry + kConfigFilePath, "");
  const std::size_t slash = configFile.rfind('/');
  // Only the last path component is kept: "a/b/c.xml" becomes "c.xml".
  if (slash != std::string::npos) configFile.erase(0, slash + 1);
  // A first-version collector with no config file falls back to the fixed file name; other modes
  // keep the name even when it is empty.
  instrumentFile_ = (!configFile.empty() || dataCollectorMode_ != 1) ? configFile : kFirstCollectorInstrumentFile;

  UpdateDetectors();
  tree_.SetTreeComplete(true);
}

void CKestrelDoc::UpdateDetectors() {
  std::vector<NXdaten*> groups;
  NXdaten* root = tree_.Root();
  const std::string instrument = tree_.GetInstrumentPath();
  // With no root or no instrument path, the detector list becomes empty.
  if (NXdaten* node = root && !instrument.empty() ? root->FindChildByPath(instrument) : nullptr) {
    CollectDetectors(node, groups);
  }
  std::vector<DocumentDetector> detectors;
  detectors.reserve(groups.size());
  for (NXdaten* group : groups) {
    DocumentDetector detector;
    detector.nexusPath = group->GetPath();
    // A detector that was there before keeps its efficiency dataset.
    for (const DocumentDetector& old : detectors_) {
      if (old.nexusPath == detector.nexusPath) detector.efficiencyPath = old.efficiencyPath;
    }
    detectors.push_back(std::move(detector));
  }
  detectors_ = std::move(detectors);
}

void CKestrelDoc::AddView(DocumentView* view) {
  // Null and duplicate views are ignored, so each view is updated at most once per call.
  if (view && std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CKestrelDoc::RemoveView(DocumentView* view) { std::erase(views_, view); }

void CKestrelDoc::UpdateAllViews(int hint, NXattribute* node, DocumentView* except) {
  // A view telling the others of an edit: the document has unsaved changes.
  if (!notifying_ && !modified_ &&
      ((hint == updatehint::kNodeChanged && node && (node->StateBits() & nodestate::kModified)) ||
       hint == updatehint::kRebuildTree)) {
    modified_ = true;
    host_.ModifiedChanged(this);
  }
  // A view may add or remove views while it updates itself.
  const std::vector<DocumentView*> views = views_;
  for (DocumentView* view : views) {
    if (view == except) continue;
    // A view that an earlier view removed during this loop is skipped.
    if (std::find(views_.begin(), views_.end(), view) == views_.end()) continue;
    view->OnDocumentUpdate(hint, node);
  }
}

std::string CKestrelDoc::ReadEfficiencyFile(const std::string& fileName) {
  return ::kestrel::ReadEfficiencyFile(tree_, fileName);
}

bool CKestrelDoc::ApplyEfficiencyResult(const std::string& group) {
  // A result that IsEfficiencyGroup rejects changes nothing and gives false.
  if (!IsEfficiencyGroup(group)) return false;
  for (DocumentDetector& detector : detectors_) {
    const std::string path = detector.nexusPath + "/" + group + "/efficiency";
    // Factors of another size than the detector's frames would land on the
    // wrong pixels: such a detector keeps what it had, and the user is told.
    auto* factors = dynamic_cast<NXdaten*>(tree_.FindNode(path, "", request::kNoChange));
    auto* data = dynamic_cast<NXdaten*>(tree_.FindNode(detector.nexusPath + "/data", "", request::kNoChange));
    if (factors && data) {
      const std::vector<std::int32_t> f = factors->Dims(), d = data->Dims();
      // Only two-dimensional factors are checked, against the last two frame dimensions in
      // reverse. Factors of 256 x 128 fit frames with dims {n, 128, 256}. When the factors or data
      // node is missing, the path is set unchecked.
      if (f.size() == 2 && d.size() >= 2 && (f[0] != d[d.size() - 1] || f[1] != d[d.size() - 2])) {
        ShowMessage("The efficiency file has " + std::to_string(f[0]) + " x " + std::to_string(f[1]) +
                    " values for " + detector.nexusPath + ", whose frames have " + std::to_string(d[d.size() - 1]) +
                    " x " + std::to_string(d[d.size() - 2]) + " pixels: it is not used for this detector.");
        continue;
      }
    }
    detector.efficiencyPath = path;
  }
  // A layer that already exists gets the paths now; one created later gets them in
  // EnsureDetectorParameters.
  if (parameters_) ApplyEfficiencyPaths(*parameters_);
  const std::vector<DocumentView*> views = views_;
  for (DocumentView* view : views)
    if (std::find(views_.begin(), views_.end(), view) != views_.end()) view->OnEfficiencyApplied();
  return true;
}

void CKestrelDoc::ApplyEfficiencyPaths(ExperimentParameterLayer& layer) const {
  for (const DocumentDetector& detector : detectors_) {
    if (detector.efficiencyPath.empty()) continue;
    for (auto& set : layer.detectors) {
      // Sets that already hold this path are skipped, so a repeated call changes nothing.
      if (set->GroupPath() != detector.nexusPath || set->EfficiencyPath() == detector.efficiencyPath) continue;
      set->SetEfficiencyPath(detector.efficiencyPath);
      set->SetUseEfficiency(true);
    }
  }
}

std::string CKestrelDoc::LoadEfficiencyFile(const std::string& fileName) {
  const std::string result = ReadEfficiencyFile(fileName);
  // On failure the result text is still returned. Only success adds the file to the recent list
  // and makes it the option.
  if (!ApplyEfficiencyResult(result)) {
    ShowMessage(EfficiencyLoadMessage(result, fileName));
    return result;
  }
  AddToRecentEfficiencyList(fileName);
  host_.Options().efficiencyFile = fileName;
  UpdateAllViews(updatehint::kEverything);
  return result;
}

std::string CKestrelDoc::LoadRecentEfficiencyFile(const std::string& fileName) {
  const std::string result = ReadEfficiencyFile(fileName);
  if (!ApplyEfficiencyResult(result)) {
    ShowMessage(EfficiencyLoadMessage(result, fileName));
    // A recent file that fails is dropped from the list; one that succeeds is not added again.
    host_.RemoveFromRecentEfficiencyList(fileName);
    return result;
  }
  host_.Options().efficiencyFile = fileName;
  UpdateAllViews(updatehint::kEverything);
  return result;
}

void CKestrelDoc::AddToRecentEfficiencyList(const std::string& fileName) {
  host_.AddToRecentEfficiencyList(fileName);
}

void CKestrelDoc::CleanUp() {
  if (NXdaten* root = tree_.Root()) root->UnloadLarge();
  // kRebuildTree also marks the document modified when it is not inside a notification.
  UpdateAllViews(updatehint::kRebuildTree);
}

std::string CKestrelDoc::DetectorName(int index) const {
  // An index out of range gives "". Otherwise the last path component is returned:
  // "/entry1/instrument/det1" gives "det1".
  if (index < 0 || index >= static_cast<int>(detectors_.size())) return {};
  const std::string& path = detectors_[static_cast<std::size_t>(index)].nexusPath;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

ExperimentParameterLayer& CKestrelDoc::Parameters() {
  if (!parameters_) {
    const ParameterDocument source = ParameterSource();
    // The layer is built once; without a tree root it gets no parameter source.
    parameters_ = std::make_unique<ExperimentParameterLayer>(tree_.Root() ? &source : nullptr);
  }
  return *parameters_;
}

void CKestrelDoc::LoadParameters() {
  const ParameterDocument source = ParameterSource();
  Parameters().Load(&source);
}

int CKestrelDoc::EnsureDetectorParameters() {
  ExperimentParameterLayer& layer = Parameters();
  // Sets are created only when the layer has none and a tree exists; without a root the count
  // stays 0.
  if (layer.DetectorCount() == 0 && tree_.Root()) {
    layer.CreateDetectors(ParameterSource());
    // Efficiency files loaded before the sets were made count for them too.
    ApplyEfficiencyPaths(layer);
  }
  return layer.DetectorCount();
}

}  // namespace kestrel
