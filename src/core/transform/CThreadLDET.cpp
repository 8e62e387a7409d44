/*
 * Runs the linear-detector transformation as a queued job. Start checks the view's record and
 * takes a snapshot of the region list on the calling thread. Run prepares what the workers share,
 * and Calculate splits the work between CCalcLDET workers and this thread. Prepare opens the
 * numbered items of the detector process list, refuses a start whose new allocations exceed the
 * available memory, and then creates the map, the correction datasets and the shared LdetRun.
 * FinishView writes the axes back into the view and empties the process list, so that the next
 * Setup builds it again.
 */
#include "transform/CThreadLDET.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "geometry/process/DetectorProcessList.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "regions/RegionList.h"
#include "transform/CCalcLDET.h"
#include "transform/CorrectionDatasets.h"
#include "transform/LdetRun.h"
#include "transform/LdetSetup.h"
#include "jobs/RunningJob.h"

namespace kestrel {

namespace {

// Modes 13 and 14 share one title, and a mode that is not listed (10, for example) gets an empty
// string.
const char* TitleOf(int mode) {
  switch (mode) {
    case 7: return "Linear Detector Projection";
    case 8: return "HK Transformation";
    case 9: return "Linear Detector Projection TTH-Step";
    case 11: return "HKL Transformation";
    case 12: return "Oscillating (Rotation) Cystal Transformation";
    case 13:
    case 14: return "3D Angle Space Transformation";
    case 15: return "Debye Angle Space Transformation";
    default: return "";
  }
}

}  // namespace

CThreadLDET::CThreadLDET() {
  SetName("LDET Transformation");
  SetPriorities(kPriorityNormal, kPriorityRealTime);
  // Workers start at once on threads of their own.
  SetQueueWorkers(false);
}

bool CThreadLDET::Setup(LdetViewLink* view, NexusTree* tree) {
  if (!view || !view->isGraphicView) {
    ShowMessage("Wrong ViewClass: CThreadLDET!=CViewGraphic");
    return false;
  }
  if (!view->isTransformationView) {
    ShowMessage("Wrong ViewClass: CThreadLDET!=CViewATrafo");
    return false;
  }
  view_ = view;
  tree_ = tree;
  SetTree(tree);
  // The list is built only when it is empty; FinishView empties it after each complete run, so
  // this builds it again.
  if (view_->record && tree_ && view_->record->processList.Count() == 0) view_->record->processList.Build(*tree_);
  return true;
}

void CThreadLDET::ListModes(std::vector<TrafoMode>& list) const {
  for (const TrafoModeDescriptor& d : kestrel::ListModes()) {
    bool known = false;
    // A name already in the list is not added twice, so calling this twice still leaves one entry
    // for each mode.
    for (const TrafoMode& m : list) known = known || m.name == d.name;
    if (known) continue;
    // Bit 0 is 3-D, bit 1 is reciprocal, bit 2 is the third flag, and the option mask starts at
    // bit 3. For example, 3-D and reciprocal with option mask 1 give 1|2|8 = 11.
    const int flags = (d.threeD ? 1 : 0) | (d.reciprocal ? 2 : 0) | (d.thirdFlag ? 4 : 0) | (d.optionMask << 3);
    list.push_back({d.name, flags});
  }
}

int CThreadLDET::ModeIndexOf(const std::string& name) const { return kestrel::ModeIndexOf(name); }

void CThreadLDET::SetViewTitles() {
  if (!view_) return;
  const int mode = Mode();
  const std::string document = view_->documentTitle.empty() ? "(No Document)" : view_->documentTitle;
  const std::string run =
      view_->record && !view_->record->runVariable.empty() ? view_->record->runVariable : "(unknown)";
  if (view_->setTitles) view_->setTitles(TitleOf(mode), document, run);
  if (!view_->setAxisLabel) return;
  // Axis 1 is labelled for modes 7, 9 and 12 to 15, and axis 2 only for modes 9 and 12.
  if (mode == 7 || mode == 9 || (mode >= 12 && mode <= 15)) view_->setAxisLabel(1, "2Theta");
  if (mode == 9) view_->setAxisLabel(2, "Step");
  if (mode == 12) view_->setAxisLabel(2, "Hight");
}

// Stores the reason for Error() and shows it. RefuseStart turns the -1 into false for the bool
// paths.
int CThreadLDET::Refuse(const std::string& why) {
  error_ = why;
  ShowMessage("Transformation refused: " + why);
  return -1;
}

bool CThreadLDET::RefuseStart(const std::string& why) {
  Refuse(why);
  return false;
}

bool CThreadLDET::Start(const std::string& typeName, void* startArgument) {
  error_.clear();
  SetMode(ModeIndexOf(typeName));
  // The titles are set before the checks, so the view names the requested mode even when the start
  // is refused.
  SetViewTitles();
  if (!view_ || !view_->record || !view_->map || !tree_) {
    Refuse("the transformation has no view, record or document");
    return false;
  }
  // A bad record is refused here before the job is queued. Prepare checks again, because Run can
  // be reached without Start.
  const std::string problem = CheckRecord(Mode(), *view_->record);
  if (!problem.empty()) {
    Refuse(problem);
    return false;
  }
  // The application's regions are taken now, so edits made while the job waits in the queue do not
  // reach it.
  TakeRegions();
  return CThreadTrafo::Start(typeName, startArgument);
}

int CThreadLDET::Run() {
  error_.clear();
  notes_.clear();
  dataSetsSkipped_ = 0;
  firstCall_ = true;
  if (!view_ || !view_->map || !view_->record || !tree_) {
    error_ = "the transformation has no view, record or document";
    EndWithoutRun(kStateError);
    return -1;
  }
  RunningJob counted(view_->runningJobs);
  if (!regionsTaken_) TakeRegions();
  const bool prepared = Prepare();
  // The next start takes a new snapshot.
  regionsTaken_ = false;
  // A failed preparation ends the job as an error without calling Calculate; RefuseStart has
  // already stored the reason.
  if (!prepared) {
    EndWithoutRun(kStateError);
    return -1;
  }
  return CThreadTrafo::Run();
}

void CThreadLDET::TakeRegions() {
  if (regionsGiven_) return;
  regions_ = ApplicationRegionSnapshot();
  regionsTaken_ = true;
}

bool CThreadLDET::Prepare() {
  const int mode = Mode();
  Para_LDET_Trafo& record = *view_->record;
  if (const std::string problem = CheckRecord(mode, record); !problem.empty()) return RefuseStart(problem);
  if (!view_->sheet) return RefuseStart("the view has no detector parameters");
  // The map is created again below, so the background reference may not be the map that is being
  // filled.
  if (record.backgroundReference && record.referenceMap == view_->map)
    return RefuseStart("the background reference must be the map of another view");

  // The data sets: the active items of the detector process list.
  DetectorProcessList& list = record.processList;
  // Items whose number stays negative after Number are passed over in the loop below.
  list.Build(*tree_);
  list.Number(*tree_);
  LdetSettings settings;
  settings.FromRecord(mode, record);
  settings.regions = regions_;
  settings.keepDeletions = keepDeletions_;
  if (view_->powder) {
    settings.rowLimitsSet = true;
    settings.p[0] = view_->powder->upperSlope;
    settings.p[1] = view_->powder->upperOffset;
    settings.p[2] = view_->powder->lowerSlope;
    settings.p[3] = view_->powder->lowerOffset;
  }
  std::vector<LdetDataSet> sets;
  std::vector<DetectorProcessItem*> items;
  for (int i = 0; i < list.Count(); ++i) {
    DetectorProcessItem* item = list.Item(i);
    if (!item || item->number < 0) continue;
    const std::string where = item->entryName + "/" + item->detectorName;
    if (!item->dataNode) {
      ShowMessage("CThreadLDET::Run() --> getData(i)==NULL");
      notes_.push_back(where + ": skipped, its data are not found");
      ++dataSetsSkipped_;
      continue;
    }
    LdetDataSet set;
    // Numbers count only the accepted sets, so they stay dense: when item 0 is skipped, item 1
    // becomes set 0. The items vector stays parallel to sets for the correction pass below.
    set.number = static_cast<int>(sets.size());
    std::string problem;
    if (!OpenDataSet(*tree_, *view_->sheet, *item, settings, set, problem)) {
      notes_.push_back(where + ": skipped, " + problem);
      ++dataSetsSkipped_;
      continue;
    }
    sets.push_back(std::move(set));
    items.push_back(item);
  }
  if (sets.empty()) {
    std::string why = "no data set can be transformed";
    // The first note names one cause, for example "no data set can be transformed (entry/det:
    // skipped, its data are not found)".
    if (!notes_.empty()) why += " (" + notes_.front() + ")";
    return RefuseStart(why);
  }
  std::string error;
  if (!ComputeAxes(settings, record, *view_->sheet, *tree_, sets, error)) return RefuseStart(error);

  // Memory for what is still to be made: the background datasets, the
  // frames' plans and a map of a new size (a new "factor" holds only the
  // deleted pixels).
  DoubleMap& map = *view_->map;
  std::uint64_t need = 0;
  for (const LdetDataSet& set : sets) {
    NXdaten* data = AsNode(set.data);
    NXdaten* group = data ? data->ParentNode() : nullptr;
    // A background dataset still to be created costs frame pixels x frames doubles, for example
    // 1280 x 1000 x 8 = 10,240,000 bytes. It is counted only when CreateCorrectionDataset will
    // create one later: a reference map is set and the group has no "background".
    const std::uint64_t bytes = static_cast<std::uint64_t>(set.FramePixels()) * set.frames * sizeof(double);
    if (group && record.referenceMap && !group->HasChild("background")) need += bytes;
    if (settings.threeD) need += static_cast<std::uint64_t>(PlanBytes(settings, PlanKindFor(settings), set));
  }
  const std::int64_t mapBytes = MapBytes(mode, record);
  const std::int64_t cells = mapBytes / 17;
  // A large map of three axes holds only the tiles its pixels reach; it is
  // refused where not even an eighth of it could be held (as DoubleMap does).
  const bool tiled = settings.threeD && cells >= DoubleMap::SparseCellThreshold();
  // The map is counted only when its cell count changes. A tiled map counts an eighth, so 8 GB of
  // map bytes adds 1 GB.
  if (map.CellCount() != cells) need += static_cast<std::uint64_t>(tiled ? mapBytes / 8 : mapBytes);
  const std::uint64_t available = AvailableMemory();
  if (need > available)
    return RefuseStart("the transformation needs " + ByteSizeText(static_cast<double>(need)) + " of memory, " +
                  ByteSizeText(static_cast<double>(available)) + " are available");

  // "Check Range before Start": the user may change steps and origins.
  if ((mode == 11 || mode == 13 || mode == 14 || mode == 15) && record.checkRange && view_->checkRange)
    view_->checkRange(settings.step, settings.origin, settings.size);

  // The map.
  if (view_->setUpToDate) view_->setUpToDate(false);
  // The check-range callback runs before this line, so steps, origins and sizes changed by the
  // user shape the map created here. Map axes are numbered from 1.
  const bool created = settings.threeD ? map.Create(settings.size[0], settings.size[1], settings.size[2])
                                       : map.Create(settings.size[0], settings.size[1]);
  if (!created) return RefuseStart("the map of the transformation cannot be created");
  for (int d = 0; d < settings.dims; ++d) {
    map.SetStep(d + 1, settings.step[d]);
    map.SetOrigin(d + 1, settings.origin[d]);
  }

  // The correction datasets that region deletion and the background
  // reference write to.
  bool treeChanged = false;
  for (LdetDataSet& set : sets) {
    NXdaten* data = AsNode(set.data);
    // CreateFactorDataset returns null when "factor" already exists, so factorAllOne is set only
    // for a factor created now, whose elements are all 1.0.
    if (settings.useDeleteList && settings.keepDeletions && CreateFactorDataset(data)) {
      treeChanged = true;
      set.factorAllOne = true;
    }
    if (record.referenceMap && CreateCorrectionDataset(data, "background", 0.0)) treeChanged = true;
  }
  if (treeChanged) {
    // Renumbering refreshes the items' factor and background nodes, which are then read through
    // the parallel items vector.
    list.Number(*tree_);
    for (std::size_t i = 0; i < sets.size(); ++i) {
      LdetDataSet& set = sets[i];
      // A NodeUse for each new node is added before set.factor and set.background change, so the
      // comparison still sees the old pointers.
      for (NXattribute* node : {items[i]->factorNode, items[i]->backgroundNode})
        if (node && node != set.factor && node != set.background) set.uses.push_back(std::make_shared<NodeUse>(node, tree_));
      set.factor = items[i]->factorNode;
      set.background = items[i]->backgroundNode;
    }
    if (view_->treeChanged) view_->treeChanged();
  }

  run_ = std::make_shared<LdetRun>(std::move(settings), std::move(sets), map);
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // By default there are four slabs per core and at least 16: 2 cores give 16 and 8 cores give 32.
  // hardware_concurrency may report 0, so the core count has a floor of 1.
  run_->SetSlabCount(slabCount_ > 0 ? slabCount_ : std::max(16, 4 * cores));
  if (frameBlock_ > 0) run_->SetBlockFrames(frameBlock_);
  return true;
}

bool CThreadLDET::StartMoreWorkers(int /*dataSet*/, void* /*data*/) {
  // Always returns true. Nothing is added once every unit of work has been taken.
  if (!run_ || run_->AllTaken()) return true;
  int count = 1;
  if (firstCall_) {
    firstCall_ = false;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The first call starts the fixed count, or the number of cores clamped to 1 ..
    // MaxParallelThreads (16 cores with a limit of 8 start 8 workers). Each later call adds one
    // worker, unless the count is fixed.
    count = workerCount_ > 0 ? workerCount_ : std::clamp(cores, 1, std::max(1, MaxParallelThreads()));
  } else if (workerCount_ > 0) {
    return true;
  }
  for (int i = 0; i < count; ++i) {
    auto worker = std::make_shared<CCalcLDET>();
    worker->SetDocument(Document());
    worker->SetView(View());
    worker->SetTree(Tree());
    worker->Setup(run_);
    if (AddWorker(worker, false)) workersStarted_.fetch_add(1);
  }
  Pump();
  return true;
}

bool CThreadLDET::Calculate() {
  if (!run_) return false;
  StartMoreWorkers(0, nullptr);
  WaitForWorkers(std::chrono::milliseconds(10), 0, nullptr);
  // Work no worker took (none could be started) is done here.
  if (!run_->AllTaken()) run_->Work();
  // The merge and the node release also run for a stopped run; only FinishView is skipped.
  run_->FinishMerge();
  run_->ReleaseNodes();
  // A stopped run leaves the view as it is (it may be closing).
  if (run_->StopRequested()) return false;
  FinishView();
  return true;
}

void CThreadLDET::OnStopRequested() {
  if (run_) run_->RequestStop();
}

std::int64_t CThreadLDET::ReadsFailed() const { return run_ ? run_->ReadsFailed() : 0; }

void CThreadLDET::FinishView() {
  DoubleMap& map = *view_->map;
  const LdetSettings& s = run_->Settings();
  for (int d = 0; d < s.dims; ++d)
    if (DoubleMapAxis* axis = map.Axis(d + 1))
      for (int i = 0; i < axis->Count(); ++i) axis->SetValue(i, s.origin[d] + i * s.step[d]);
  for (int a = 1; a <= s.dims; ++a) map.AxisRange(a, true);
  // The limits span the first two axes from origin to origin + size x step, so origin 10 with 200
  // cells of 0.5 ends at 110.
  if (view_->setCoordinateLimits)
    view_->setCoordinateLimits(s.origin[0], s.origin[0] + s.size[0] * s.step[0], s.origin[1],
                               s.origin[1] + s.size[1] * s.step[1]);
  if (view_->setSliceCount) view_->setSliceCount(s.threeD ? s.size[2] - 1 : 0);
  const std::int64_t skipped = run_->FramesLeftOut();
  if (skipped > 0)
    notes_.push_back(std::to_string(skipped) + " frames without monitor or detector angle were left out");
  if (const std::int64_t unread = run_->ReadsFailed(); unread > 0)
    notes_.push_back(std::to_string(unread) + " reads of detector data failed; the map lacks those frames");
  if (view_->setUpToDate) view_->setUpToDate(true);
  if (view_->recalculated) view_->recalculated();
  // The list is built again at the next Setup.
  if (view_->record) view_->record->processList = DetectorProcessList();
}

std::int64_t CThreadLDET::PixelEvents() const { return run_ ? run_->PixelEvents() : 0; }

double CThreadLDET::Progress() const {
  if (!run_) return 0.0;
  // Progress is units done over units total, capped at 1: 30 of 120 gives 0.25. A run with no
  // units reports 1.
  const std::int64_t total = run_->UnitsTotal();
  return total > 0 ? std::min(1.0, static_cast<double>(run_->UnitsDone()) / static_cast<double>(total)) : 1.0;
}

}  // namespace kestrel
