/*
 * Projects the frames of the selected detectors into a view's map in one of ten modes. The modes
 * give a line per detector, a line per frame, powder bins, or a two-dimensional map. Run picks the
 * used detectors and entries, builds a ProjectionRun shared with every CT_DetProjection worker,
 * and sizes the map through CreateMap. It then starts one worker per frame or block of frames, and
 * each worker adds its result to the map through numbered merge blocks. Only after the workers
 * have ended and the merge is flushed does Run name the unreadable frames and set the axes and
 * ranges in SetAxes.
 */
#include "geometry/projection/CL_DetProjection.h"

#include <algorithm>
#include <cstdio>

#include "support/Hooks.h"
#include "geometry/LatticeScale.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/WorkerSlots.h"
#include "jobs/JobContext.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTypes.h"
#include "nexus/NodeLoader.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "jobs/RunningJob.h"

namespace kestrel {

namespace {

// The square root of 3, used for the column and row range of mode 8.
constexpr double kSqrt3 = 1.732050808;

// Fills the format with one string and up to two integers; snprintf cuts longer text to the 511
// characters the buffer holds.
std::string Format(const char* format, const std::string& a, long long b = 0, long long c = 0) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, a.c_str(), b, c);
  return buffer;
}

// The window flag comes from the detector's second flag byte, and used is the detector's index
// among the used detectors, passed on to ProjectionDetector::From.
struct UsedDetector {
  const ExperimentParameterDetector* set = nullptr;
  bool window = false;
  int used = 0;
};

}  // namespace

// Lets a caller set the error and return -1 in one statement.
int CL_DetProjection::Fail(const std::string& why) {
  error_ = why;
  return -1;
}

void CL_DetProjection::ReapFinished() { ReapFinishedWorkers(*this); }

void CL_DetProjection::OnWorkerDone(WorkerNode& node) {
  // The worker added its result into the map itself; what is left is freed.
  if (node.record) node.record->result.reset();
  node.done = true;
}

bool CL_DetProjection::CreateMap(int maxX, int maxY, int frames, const std::vector<std::string>& entries) {
  DoubleMap* map = view_->map;
  ProjectionRun& run = *run_;
  const int used = run.usedDetectors;
  auto create = [&](int n1, int n2 = 0, int n3 = 0) {
    map->Clear(true);
    if (map->Create(n1, n2, n3)) return true;
    error_ = "the map of the projection cannot be created";
    return false;
  };
  switch (mode_) {
    case 0:
    case 2: {
      const int n = mode_ == 0 ? maxX : maxY;
      return used > 1 ? create(n, used) : create(n);
    }
    case 1:
    case 3: {
      const int n = mode_ == 1 ? maxX : maxY;
      return used > 1 ? create(n, frames, used) : create(n, frames);
    }
    case 4:
      return true;
    case 5:
    case 6: {
      if (!create(run.bins)) return false;
      if (mode_ == 6)
        for (int k = 1; k < used; ++k) {
          DoubleMap* next = map->AppendMap(run.bins);
          if (!next || next->CellCount() == 0) {
            error_ = "the map of the projection cannot be created";
            return false;
          }
        }
      for (DoubleMap* m = map; m; m = m->Next()) {
        m->SetStep(1, binWidth_);
        m->SetOrigin(1, 0.0);
      }
      return true;
    }
    default:
      break;
  }
  // Mapping modes.
  const ProjectionMapRecord& rec = *record_;
  run.columns = rec.pixelsX;
  run.rows = rec.pixelsY;
  if (mode_ == 7 || mode_ == 9) {
    // Modes 7 and 9 spread the columns over -10 to 120: with 130 columns, for example, the step is
    // 1.0.
    run.columnOrigin = -10.0;
    run.columnStep = 130.0 / run.columns;
    if (mode_ == 9) {
      run.rowOrigin = 0.0;
      run.rowStep = 1.0;
    } else {
      // The minimum and maximum are gathered over every entry that has the run variable; the third
      // argument is true until one has been found.
      double lo = EMPTY, hi = EMPTY;
      bool found = false;
      for (const std::string& entry : entries) {
        NXdaten* node = AsNode(tree_->FindNode(rec.runVariablePath, entry, request::kLoadNow));
        if (node && node->MinMax(lo, hi, !found, 0)) found = lo != EMPTY;
      }
      if (!found) {
        error_ = "run variable \"" + rec.runVariablePath + "\" not found";
        return false;
      }
      run.rowOrigin = lo;
      run.rowMax = hi;
      // For example, a run variable from 10 to 20 over 100 rows gives a step of 0.1.
      run.rowStep = (hi - lo) / run.rows;
      // A run variable that does not move still gets rows of width 1.
      if (!(run.rowStep > 0.0)) run.rowStep = 1.0;
    }
  } else {  // 8
    if (!(rec.wavelength > 0.0)) {
      error_ = "the wavelength of the HK transformation must be above 0";
      return false;
    }
    run.scaleA = LatticeScale(rec.latticeA, rec.reciprocalAngstrom);
    run.scaleB = LatticeScale(rec.latticeB, rec.reciprocalAngstrom);
    // Columns span ±scaleA·√3/wavelength. For example, scaleA 1 and a wavelength of 1.732 give an
    // origin of -1 and a step of 2/columns; the rows work the same way with scaleB.
    run.columnOrigin = -run.scaleA * kSqrt3 / rec.wavelength;
    run.columnStep = 2.0 * run.scaleA * kSqrt3 / rec.wavelength / run.columns;
    run.rowOrigin = -run.scaleB * kSqrt3 / rec.wavelength;
    run.rowStep = 2.0 * run.scaleB * kSqrt3 / rec.wavelength / run.rows;
  }
  if (!create(run.columns, run.rows)) return false;
  map->SetOrigin(1, run.columnOrigin);
  map->SetStep(1, run.columnStep);
  map->SetOrigin(2, run.rowOrigin);
  map->SetStep(2, run.rowStep);
  return true;
}

// Modes up to 6 number axis 1 by cell index, or by bin start (k times the bin width) in the powder
// modes 5 and 6, walking every chained map in mode 6 but taking the range from the first. Modes 7
// to 9 set both axes to origin plus k times step and pass the coordinate limits to the view.
void CL_DetProjection::SetAxes() {
  DoubleMap* map = view_->map;
  const ProjectionRun& run = *run_;
  if (mode_ == 4) return;
  MapRange axis;
  if (mode_ <= 6) {
    for (DoubleMap* m = map; m; m = mode_ == 6 ? m->Next() : nullptr) {
      DoubleMapAxis* a = m->Axis(1);
      if (!a) continue;
      for (int k = 0; k < a->Count(); ++k) a->SetValue(k, (mode_ == 5 || mode_ == 6) ? k * binWidth_ : k);
      const MapRange r = m->AxisRange(1, true);
      if (m == map) axis = r;
    }
  } else {
    if (DoubleMapAxis* a = map->Axis(1))
      for (int k = 0; k < a->Count(); ++k) a->SetValue(k, run.columnOrigin + k * run.columnStep);
    if (DoubleMapAxis* a = map->Axis(2))
      for (int k = 0; k < a->Count(); ++k) a->SetValue(k, run.rowOrigin + k * run.rowStep);
    axis = map->AxisRange(1, true);
    map->AxisRange(2, true);
    if (view_->setCoordinateLimits)
      view_->setCoordinateLimits(run.columnOrigin, run.columnOrigin + run.columns * run.columnStep, run.rowOrigin,
                                 run.rowOrigin + run.rows * run.rowStep);
  }
  double vmin = EMPTY, vmax = EMPTY;
  // If the map has no value range, vmin and vmax stay EMPTY and are passed on unscaled.
  if (map->ValueRange(vmin, vmax, true) && view_->scaleFactor != EMPTY) {
    vmin *= view_->scaleFactor;
    vmax *= view_->scaleFactor;
  }
  if (view_->setRanges) view_->setRanges(vmin, vmax, axis.min, axis.max);
}

// Copies the list under the lock so that workers can go on adding to it. After sorting by group
// and frame, each group gets one note listing at most 20 frames: with 23 frames, for example, 20
// are listed followed by " and 3 more".
void CL_DetProjection::NoteUnreadableFrames() {
  std::vector<std::pair<std::string, int>> frames;
  {
    std::lock_guard lock(run_->unreadableMutex);
    frames = run_->unreadable;
  }
  std::sort(frames.begin(), frames.end());
  for (std::size_t i = 0; i < frames.size();) {
    const std::string& group = frames[i].first;
    std::string list;
    std::size_t n = 0;
    for (; i < frames.size() && frames[i].first == group; ++i, ++n) {
      if (n < 20) list += (n > 0 ? ", " : "") + std::to_string(frames[i].second);
    }
    if (n > 20) list += " and " + std::to_string(n - 20) + " more";
    notes_.push_back(group + ": " + (n == 1 ? "frame " : "frames ") + list + " cannot be read and " +
                     (n == 1 ? "is" : "are") + " left out");
  }
}

namespace {
// Frames per worker of the flat-cone projection (mode 8): starting a worker
// costs about as much as projecting a tenth of a frame.
constexpr int kFlatConeFramesPerWorker = 8;
// A powder frame is binned in well under a millisecond once its bins are
// known; blocks keep the workers' start and their merges small against it.
constexpr int kPowderFramesPerWorker = 16;
// Finished blocks that may wait in the merge for an earlier one before no
// further worker is started.
constexpr std::size_t kMaxWaitingMerges = 256;
}  // namespace

int CL_DetProjection::Run() {
  error_.clear();
  notes_.clear();
  workersStarted_ = 0;
  detectorsSkipped_ = 0;
  if (!view_ || !view_->map || !tree_ || !sheet_) return Fail("projection settings are missing");
  // A missing data tree ends the run with 0 rather than -1, though error_ is set.
  if (!tree_->Root()) {
    error_ = "the document has no data tree";
    return 0;
  }
  if (mode_ < 0 || mode_ > 9) return Fail("unknown projection mode " + std::to_string(mode_));
  // CreateMap reads the record's pixel sizes for modes 7 to 9, so they must be positive.
  if (mode_ >= 7 && (!record_ || record_->pixelsX <= 0 || record_->pixelsY <= 0))
    return Fail("the projection mode " + std::to_string(mode_) + " needs the map size of its parameter record");
  RunningJob counted(view_->runningJobs);
  if (view_->setUpToDate) view_->setUpToDate(false);

  // 1. The used detectors.
  std::vector<UsedDetector> used;
  int maxX = 0, maxY = 0;
  for (int k = 0; k < sheet_->DetectorCount(); ++k) {
    const bool use = k < static_cast<int>(flags_.size()) && flags_[static_cast<std::size_t>(k)][0];
    if (!use) continue;
    const ExperimentParameterDetector* set = sheet_->Detector(k);
    UsedDetector u{set, flags_[static_cast<std::size_t>(k)][1] != 0, static_cast<int>(used.size())};
    used.push_back(u);
    FindFrameData(tree_, set->GroupPath() + "/data", "");
    // Pixel counts are capped at 1e6 before the int conversion, so a huge value cannot overflow.
    maxX = std::max(maxX, static_cast<int>(std::min(set->PixelsX(), 1.0e6)));
    maxY = std::max(maxY, static_cast<int>(std::min(set->PixelsY(), 1.0e6)));
  }
  if (used.empty()) return Fail("no detector is selected");

  // 2. Entries.
  std::vector<std::string> entries;
  // Modes 5 and above project every NXentry; the lower modes use a single empty entry name, so
  // paths are looked up as given and notes name the group path.
  if (mode_ >= 5) {
    for (NXdaten* entry : tree_->Root()->ListGroupsOfClass("NXentry")) entries.push_back(entry->GetPath());
    if (entries.empty()) return Fail("the file has no NXentry group");
  } else {
    entries.push_back("");
  }

  // 3. The first detector's data.
  NXattribute* first = tree_->FindNode(used.front().set->GroupPath() + "/data", entries.front(), request::kLookUp);
  if (!first) return Fail(used.front().set->GroupPath() + "/data not found");
  const FrameLayout firstLayout = LayoutOf(first);

  // 4. The map.
  run_ = std::make_shared<ProjectionRun>();
  ProjectionRun& run = *run_;
  run.mode = mode_;
  run.tree = tree_;
  run.map = mode_ == 4 ? nullptr : view_->map;
  run.usedDetectors = static_cast<int>(used.size());
  binWidth_ = powder_ && powder_->stepSize > 0.0 ? powder_->stepSize : 0.1;
  run.binsPerDegree = 1.0 / binWidth_;
  // With the default bin width of 0.1, -180/0.1 is -1800, which gives 1801 bins; the -1e8 floor
  // caps the count for very small widths.
  run.bins = 1 - static_cast<int>(std::max(-180.0 / binWidth_, -1.0e8));
  if (record_) {
    run.hasRecord = true;
    run.record = *record_;
  }
  std::copy(p_, p_ + 4, run.rowLimits);
  if ((mode_ == 1 || mode_ == 3) && !firstLayout.valid)
    return Fail(used.front().set->GroupPath() + "/data is not a stack of detector frames");
  if (!CreateMap(maxX, maxY, firstLayout.frames, entries)) return -1;

  // 5. One worker per frame and detector.
  const std::string monitorPath = sheet_->beam.Path(ExperimentParameterBeam::kMonitor);
  // Counted per block of frames started: mapping modes reap every 100 blocks, the other modes
  // every 1000.
  const int reapEvery = mode_ >= 7 ? 100 : 1000;
  const bool queued = QueueWorkers() && JobQueue() != nullptr;
  const int directLimit = DirectWorkerLimit();
  std::vector<std::unique_ptr<NodeUse>> uses;
  int frames = 0;
  for (const std::string& entry : entries) {
    for (const UsedDetector& u : used) {
      const std::string where = entry.empty() ? u.set->GroupPath() : entry + ": " + u.set->DetectorName();
      NXattribute* monitor = monitorPath.empty() ? nullptr : tree_->FindNode(monitorPath, entry, request::kLoadNow);
      NXattribute* data = FindFrameData(tree_, u.set->GroupPath() + "/data", entry);
      if (!monitor || !data) {
        notes_.push_back(where + ": skipped, no " + (monitor ? "detector data" : "monitor \"" + monitorPath + "\""));
        ++detectorsSkipped_;
        continue;
      }
      const FrameLayout layout = LayoutOf(data);
      if (!layout.valid) {
        notes_.push_back(where + ": skipped, the data are not frames x rows x columns");
        ++detectorsSkipped_;
        continue;
      }
      // Data that cannot be read at all (an absurd size, say) or that claim
      // far more frames than the file stores are not asked for frame by
      // frame. The size is judged here, not only by the loader's verdict,
      // which may not have come yet.
      const NXdaten* node = AsNode(data);
      // The loader's own failure, when it has one, is reported instead of FrameWalkProblem's
      // verdict.
      if (const std::string problem =
              node && node->LoadFailed() ? node->LoadFailure() : FrameWalkProblem(*tree_, data, frame_ < 0);
          !problem.empty()) {
        notes_.push_back(where + ": skipped, " + DatasetOfFile(*tree_, data) + " cannot be read: " + problem);
        ++detectorsSkipped_;
        continue;
      }
      // A use of the data node is held in uses until after the final wait.
      uses.push_back(std::make_unique<NodeUse>(data, tree_));
      ReapFinished();
      int from = 0, to = layout.frames;
      if (frame_ >= 0) {
        // When a single frame is asked for and this detector has fewer frames, only this detector
        // is skipped.
        if (frame_ >= layout.frames) {
          notes_.push_back(Format("%s: skipped, frame %lld is out of range (%lld frames)", where, frame_,
                                  layout.frames));
          ++detectorsSkipped_;
          continue;
        }
        from = frame_;
        to = frame_ + 1;
      }
      const ProjectionDetector detector = ProjectionDetector::From(*u.set, u.used);
      // Within one detector, a frame whose monitor is EMPTY or not above 0 takes the last positive
      // weight before it, starting at 1.0: monitors 5, 0, EMPTY, 7 give weights 5, 5, 5, 7.
      double weight = 1.0;
      // Frames per worker: 8 in mode 8, 16 in the powder modes 5 and 6, otherwise one worker per
      // frame.
      const int block = mode_ == 8                                  ? kFlatConeFramesPerWorker
                        : (mode_ == 5 || mode_ == 6) && run_->map ? kPowderFramesPerWorker
                                                                   : 1;
      for (int f = from; f < to; f += block) {
        const int n = std::min(block, to - f);
        std::vector<double> weights;
        for (int i = 0; i < n; ++i) {
          const double m = ValueAsDouble(monitor, f + i, true, request::kNoChange);
          if (m != EMPTY && m > 0.0) weight = m;
          weights.push_back(weight);
        }
        // Blocks ahead of an unfinished one wait in the merge with their
        // results; their number is kept small.
        for (int unfinished = 1; run_->merge.Waiting() > kMaxWaitingMerges && unfinished > 0;) {
          unfinished = ReapFinishedWorkers(*this);
          if (unfinished > 0) PumpAndSleep(std::chrono::milliseconds(1));
        }
        auto worker = std::make_shared<CT_DetProjection>();
        // Each worker gets the next merge block number, and finished blocks that come after an
        // unfinished one wait in the merge.
        const std::int64_t block = run_->merge.NewBlock();
        worker->SetMergeBlock(block);
        worker->SetDocument(Document());
        worker->SetView(View());
        worker->SetTree(tree_);
        // The first frame's weight goes to Setup; blocks of more than one frame also get every
        // frame's weight.
        worker->Setup(run_, detector, f, weights.front(), u.window, entry);
        if (n > 1) worker->SetFrameBlock(std::move(weights));
        // Without the thread queue the workers run on threads of their own;
        // only a few of them at a time.
        if (!queued) WaitForFreeSlot(*this, directLimit);
        // The queue starts the next worker whenever one ends; a refresh at
        // once is needed only while it may still have free places.
        const bool pump = workersStarted_ < 8 || workersStarted_ % 64 == 0;
        // A refresh of the queue is asked for on the first 8 workers and on every 64th after them.
        const bool started = AddWorker(worker, pump);
        if (started)
          ++workersStarted_;
        else if (n == 1)
          notes_.push_back(Format("%s: frame %lld could not be started", where, f));
        else
          notes_.push_back(Format("%s: frames %lld to %lld could not be started", where, f, f + n - 1));
        if (!started) run_->merge.Deliver(block, {});  // the blocks after it need not wait
        if (++frames % reapEvery == 0) ReapFinished();
      }
    }
  }

  // 6. Wait for the workers; what waits in the merge for a block that never
  // came is added now.
  WaitForWorkers(std::chrono::milliseconds(100));
  run_->merge.Flush();

  // Frames that could not be read are named.
  NoteUnreadableFrames();

  // 7. Axes and ranges.
  SetAxes();

  // 8. Done.
  if (view_->setUpToDate) view_->setUpToDate(true);
  if (view_->recalculated) view_->recalculated();
  WaitForWorkers(std::chrono::milliseconds(100));
  uses.clear();
  // error_ is set when no worker started at all and nothing else went wrong; the result is still
  // the manager's run.
  if (workersStarted_ == 0 && error_.empty()) error_ = "nothing could be projected";
  return CalcList::Run();
}

}  // namespace kestrel
