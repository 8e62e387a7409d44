/*
 * Drives the older area-detector transformation on the calling thread. Run checks the settings,
 * gathers the NXentry paths, recreates the view's map and lets MakeAxes derive origins and steps
 * from the data's extremes. It then cuts every usable entry and detector set into blocks of frames
 * and starts one CT_DetTransformation per block. The shared OlderTrafoRun carries axes, sizes and
 * counters to the workers, and each block gets a merge number in cutting order, so its sums reach
 * the map in that order. After the workers end and the merge is flushed, Run writes axis values,
 * limits and the slice count to the view.
 */
#include "transform/older/CL_DetTransformation.h"

#include <algorithm>
#include <cmath>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/WorkerSlots.h"
#include "jobs/JobContext.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "transform/Para_LDET_Trafo.h"
#include "jobs/RunningJob.h"
#include "support/Hooks.h"

namespace kestrel {

namespace {

// Sets the mode 11 H and K axes to plus or minus scale times sqrt(3) over the wavelength; with a
// scale of 2 pi and wavelength 1 they span about -10.88 to 10.88.
constexpr double kSqrt3 = 1.732050808;
// A worker's additions (24 bytes each) wait in memory until the blocks
// before it are merged: a block takes as many frames (1 to 16) as give about
// this many additions, and only a few finished blocks may wait for an
// earlier one before no further worker is started.
constexpr std::int64_t kAdditionsPerWorker = std::int64_t{1} << 19;
constexpr int kMostFramesPerWorker = 16;
constexpr std::size_t kMaxWaitingMerges = 8;

// Widens [lo, hi] by the extremes of a node (mode 1: of the cosines of its
// values in degrees).
void Widen(NXattribute* node, int mode, double& lo, double& hi) {
  // A null node or one that is not a data node leaves the range as it was.
  NXdaten* d = AsNode(node);
  if (!d) return;
  double a = EMPTY, b = EMPTY;
  // A failed MinMax or an EMPTY extreme changes nothing, so an entry lacking the node does not
  // reset what earlier entries found.
  if (!d->MinMax(a, b, true, mode) || a == EMPTY || b == EMPTY) return;
  // EMPTY marks an unset end: the first node found sets it, later ones only widen it.
  lo = lo == EMPTY ? a : std::min(lo, a);
  hi = hi == EMPTY ? b : std::max(hi, b);
}

// Step of an axis from `lo` to `hi` over `size` cells; one cell: step 0.
double StepOf(double lo, double hi, int size) { return size > 1 ? (hi - lo) / (size - 1) : 0.0; }

}  // namespace

// Keeps the reason for Error(); the -1 is handed straight back by Run.
int CL_DetTransformation::Fail(const std::string& why) {
  error_ = why;
  return -1;
}

// Needs run_ with its sizes already filled, so Run must call it after creating the map. Fails only
// when the run variable is found in no entry, and that check is skipped for mode 11.
bool CL_DetTransformation::MakeAxes(const std::vector<std::string>& entries) {
  OlderTrafoRun& run = *run_;
  const Para_LDET_Trafo& rec = *record_;
  const int* n = run.size;
  const ExperimentParameterDetector* first = sheet_->Detector(0);
  // The first detector set's angle limits bound the angle-based axes; with no detector set both
  // are 0.
  const double lower = first ? first->LowerAngle() : 0.0;
  const double upper = first ? first->UpperAngle() : 0.0;

  // The range of the run variable over all entries.
  double runLo = EMPTY, runHi = EMPTY;
  // Mode 11 does not take its axes from the run variable, so a missing path is no error there.
  if (mode_ != 11) {
    for (const std::string& entry : entries)
      Widen(FindEntryOrTreeNode(*tree_, rec.runVariablePath, entry), 0, runLo, runHi);
    if (runLo == EMPTY) {
      error_ = "run variable \"" + rec.runVariablePath + "\" not found";
      return false;
    }
  }
  auto angleAxis = [&] {
    run.origin[0] = -10.0;
    // Fixed angle axis from -10 to 120 degrees: with 131 cells the step is 130 / 130 = 1 degree.
    run.step[0] = n[0] > 1 ? 130.0 / (n[0] - 1) : 0.0;
  };
  switch (mode_) {
    case 11: {
      const double sa = rec.ScaleA(), sb = rec.ScaleB(), sc = rec.ScaleC();
      const double lambda = rec.wavelength;
      run.origin[0] = -sa * kSqrt3 / lambda;
      run.step[0] = n[0] > 1 ? 2.0 * sa * kSqrt3 / lambda / (n[0] - 1) : 0.0;
      run.origin[1] = -sb * kSqrt3 / lambda;
      run.step[1] = n[1] > 1 ? 2.0 * sb * kSqrt3 / lambda / (n[1] - 1) : 0.0;
      // Flat-cone angle range and the range of the detector angles' cosines, polar_angle
      // preferred, detector_house otherwise.
      double phiLo = EMPTY, phiHi = EMPTY, cosLo = EMPTY, cosHi = EMPTY;
      for (const std::string& entry : entries) {
        Widen(FindEntryOrTreeNode(*tree_, rec.flatConePath, entry), 0, phiLo, phiHi);
        for (int d = 0; d < sheet_->DetectorCount(); ++d) {
          const std::string group = sheet_->Detector(d)->GroupPath();
          NXattribute* angle = tree_->FindNode(group + "/polar_angle", entry, request::kLoadNow);
          if (!angle) angle = tree_->FindNode(group + "/detector_house/value", entry, request::kLoadNow);
          Widen(angle, 1, cosLo, cosHi);
        }
      }
      if (phiLo == EMPTY) phiLo = phiHi = 0.0;
      if (cosLo == EMPTY) cosLo = cosHi = 0.0;
      const double s = sc / lambda;
      // The L axis runs from sin(phi) cos(angle) + 2 sin(2theta / 2) at the low extremes to the
      // same at the high ones, scaled by c over lambda; with phi and the lower angle 0 the origin
      // is 0.
      run.origin[2] = (std::sin(phiLo * DEG_TO_RAD) * cosLo + 2.0 * std::sin(0.5 * lower * DEG_TO_RAD)) * s;
      const double top = (std::sin(phiHi * DEG_TO_RAD) * cosHi + 2.0 * std::sin(0.5 * upper * DEG_TO_RAD)) * s;
      run.step[2] = StepOf(run.origin[2], top, n[2]);
      break;
    }
    case 12:
      angleAxis();
      // With one row the origin and step are 0, which puts every value into cell 0.
      run.origin[1] = n[1] > 1 ? lower : 0.0;
      run.step[1] = StepOf(lower, upper, n[1]);
      run.origin[2] = runLo;
      run.step[2] = StepOf(runLo, runHi, n[2]);
      break;
    default: {  // 13 to 15
      angleAxis();
      run.origin[1] = runLo;
      run.step[1] = StepOf(runLo, runHi, n[1]);
      // The third axis counts detector rows, its length taken from the first data node found; 256
      // rows over 257 cells give step 1, and an unreadable layout gives step 1 too.
      if (mode_ == 14) {
        NXattribute* data = nullptr;
        for (int d = 0; d < sheet_->DetectorCount() && !data; ++d)
          for (const std::string& entry : entries)
            if ((data = tree_->FindNode(sheet_->Detector(d)->GroupPath() + "/data", entry, request::kLookUp))) break;
        const FrameLayout layout = LayoutOf(data);
        run.origin[2] = 0.0;
        run.step[2] = n[2] > 1 ? (layout.valid ? static_cast<double>(layout.rows) / (n[2] - 1) : 1.0) : 0.0;
      } else {
        double lo = EMPTY, hi = EMPTY;
        for (int d = 0; d < sheet_->DetectorCount(); ++d) {
          const ExperimentParameterDetector* set = sheet_->Detector(d);
          const DetectorValues g = set->Geometry();
          // Rows 0 and PixelsY of each set bound the vertical angle; EMPTY angles are skipped, and
          // with none found the axis is 0.
          for (double row : {0.0, set->PixelsY()}) {
            const double nu = VerticalAngle(g, row);
            if (nu == EMPTY) continue;
            lo = lo == EMPTY ? nu : std::min(lo, nu);
            hi = hi == EMPTY ? nu : std::max(hi, nu);
          }
        }
        if (lo == EMPTY) lo = hi = 0.0;
        run.origin[2] = lo;
        run.step[2] = StepOf(lo, hi, n[2]);
      }
      break;
    }
  }
  return true;
}

int CL_DetTransformation::Run() {
  error_.clear();
  notes_.clear();
  workersStarted_ = 0;
  // No data tree is not routed through Fail: it sets the error text but returns 0.
  if (!view_ || !view_->map || !tree_ || !sheet_ || !record_) return Fail("transformation settings are missing");
  if (!tree_->Root()) {
    error_ = "the document has no data tree";
    return 0;
  }
  if (mode_ < 11 || mode_ > 15) return Fail("unknown transformation mode " + std::to_string(mode_));
  const Para_LDET_Trafo& rec = *record_;
  if (mode_ == 11 && !(rec.wavelength > 0.0))
    return Fail("The wavelength must be above 0 for the HKL transformation.");
  // Checked before the map is touched, so a rejected size leaves the old map in place.
  if (rec.pixelsX < 1 || rec.pixelsY < 1) return Fail("the map needs at least one cell on each axis");

  // 1. The entries.
  std::vector<std::string> entries;
  for (NXdaten* entry : tree_->Root()->ListGroupsOfClass("NXentry")) entries.push_back(entry->GetPath());
  if (entries.empty()) return Fail("the file has no NXentry group");
  RunningJob counted(view_->runningJobs);
  // The view stays out of date if any later step fails, since only a full run marks it up to date
  // again.
  if (view_->setUpToDate) view_->setUpToDate(false);

  // 2. The map.
  run_ = std::make_shared<OlderTrafoRun>();
  OlderTrafoRun& run = *run_;
  run.mode = mode_;
  run.tree = tree_;
  run.map = view_->map;
  run.size[0] = rec.pixelsX;
  run.size[1] = rec.pixelsY;
  // A Z size of 0 or below becomes one plane.
  run.size[2] = std::max(1, rec.pixelsZ);
  run.copies = rec.copies;
  run.omegaOffset = rec.omegaOffset;
  run.runVariablePath = rec.runVariablePath;
  run.flatConePath = rec.flatConePath;
  run.hkl.wavelength = rec.wavelength;
  run.hkl.scaleA = rec.ScaleA();
  run.hkl.scaleB = rec.ScaleB();
  run.hkl.scaleC = rec.ScaleC();
  run.hkl.heightOffset = rec.heightOffset;
  run.hkl.tiltVertical = rec.tiltVertical;
  run.hkl.tiltHorizontal = rec.tiltHorizontal;
  DoubleMap* map = view_->map;
  map->Clear(true);
  // A failed Create leaves the map cleared.
  if (!map->Create(run.size[0], run.size[1], run.size[2])) return Fail("Data Matrix can not create");

  // 3. The axes.
  if (!MakeAxes(entries)) return -1;
  // The map numbers its axes from 1, the run from 0.
  for (int a = 0; a < 3; ++a) {
    map->SetOrigin(a + 1, run.origin[a]);
    map->SetStep(a + 1, run.step[a]);
  }

  // 4. The entries' detectors, then one worker per block of frames of each.
  // The blocks are cut the same way whatever the number of threads, and
  // their sums go into the map in this order.
  struct Source {
    std::string entry;
    ProjectionDetector detector;
    NXattribute* monitor;
    int frames;
    int framesPerWorker;
  };
  // An empty monitor path makes every source skipped with the note "no monitor".
  const std::string monitorPath = sheet_->beam.Path(ExperimentParameterBeam::kMonitor);
  std::vector<Source> sources;
  for (const std::string& entry : entries) {
    for (int d = 0; d < sheet_->DetectorCount(); ++d) {
      const ExperimentParameterDetector* set = sheet_->Detector(d);
      const std::string where = entry + ": " + set->DetectorName();
      NXattribute* data = tree_->FindNode(set->GroupPath() + "/data", entry, request::kLoadNow);
      NXattribute* angle = nullptr;
      NXattribute* house = nullptr;
      tree_->FindDetectorAngle(set->GroupPath(), entry, &angle, &house, false);
      NXattribute* monitor = monitorPath.empty() ? nullptr : tree_->FindNode(monitorPath, entry, request::kLoadNow);
      // Only the first missing node is named, in the order data, angle, monitor.
      if (!data || !angle || !monitor) {
        notes_.push_back(where + ": skipped, no " +
                         (!data ? std::string("detector data") : !angle ? "detector angle" : "monitor"));
        continue;
      }
      const FrameLayout layout = LayoutOf(data);
      if (!layout.valid) {
        notes_.push_back(where + ": skipped, the data are not frames x rows x columns");
        continue;
      }
      run.framesTotal += layout.frames;
      // In mode 11 each pixel is added once per copy, so the additions of a frame are multiplied
      // by the copies.
      const std::int64_t perFrame = std::max<std::int64_t>(1, layout.FramePixels()) * (mode_ == 11 ? run.copies : 1);
      // Example: a 256 x 256 frame gives 65536 additions, so 524288 / 65536 = 8 frames per block;
      // with four copies in mode 11 it is 2.
      const int framesPerWorker =
          static_cast<int>(std::clamp<std::int64_t>(kAdditionsPerWorker / perFrame, 1, kMostFramesPerWorker));
      sources.push_back(Source{entry, ProjectionDetector::From(*set, d), monitor, layout.frames, framesPerWorker});
    }
  }
  // Without the job queue each start first waits for a free slot below the direct limit.
  const bool queued = QueueWorkers() && JobQueue() != nullptr;
  const int directLimit = DirectWorkerLimit();
  for (const Source& source : sources) {
    const int block = source.framesPerWorker;
    for (int f = 0; f < source.frames; f += block) {
      // Blocks ahead of an unfinished one wait in the merge with their
      // additions; their number is kept small.
      for (int unfinished = 1; run.merge.Waiting() > kMaxWaitingMerges && unfinished > 0;) {
        unfinished = ReapFinishedWorkers(*this);
        if (unfinished > 0) PumpAndSleep(std::chrono::milliseconds(1));
      }
      auto worker = std::make_shared<CT_DetTransformation>();
      // Blocks are numbered in cut order: entry, then detector set, then frame.
      const std::int64_t merged = run.merge.NewBlock();
      worker->SetDocument(Document());
      worker->SetView(View());
      worker->SetTree(tree_);
      worker->Setup(run_, source.detector, source.entry, source.monitor, f, block, merged);
      if (!queued) WaitForFreeSlot(*this, directLimit);
      if (AddWorker(worker, true)) {
        ++workersStarted_;
      } else {
        // Frames are reported from 1: f 16 with blocks of 16 in 40 frames gives "frames 17 to 32".
        notes_.push_back(source.entry + ": frames " + std::to_string(f + 1) + " to " +
                         std::to_string(std::min(source.frames, f + block)) + " could not be started");
        // An empty delivery releases the blocks numbered after it.
        run.merge.Deliver(merged, {});  // the blocks after it need not wait
      }
      ReapFinishedWorkers(*this);
    }
  }

  // 5. Wait for them; what waits in the merge for a block that never came
  // is added now.
  WaitForWorkers(std::chrono::milliseconds(100));
  // Adds whatever still waits for a block that never arrived.
  run.merge.Flush();

  // 6. Axis values, ranges, limits and slices.
  for (int a = 1; a <= 3; ++a) {
    // Cell k gets origin + k * step: origin -10 and step 1 give -10, -9, and so on.
    if (DoubleMapAxis* axis = map->Axis(a))
      for (int k = 0; k < axis->Count(); ++k) axis->SetValue(k, run.origin[a - 1] + k * run.step[a - 1]);
    map->AxisRange(a, true);
  }
  // The upper limit lies one step past the last cell: 131 cells from -10 with step 1 end at 121.
  if (view_->setCoordinateLimits)
    view_->setCoordinateLimits(run.origin[0], run.origin[0] + run.size[0] * run.step[0], run.origin[1],
                               run.origin[1] + run.size[1] * run.step[1]);
  // One plane gives 0.
  if (view_->setSliceCounts) view_->setSliceCounts(run.size[2] - 1, 0);
  if (run.skippedFrames.load() > 0)
    notes_.push_back(std::to_string(run.skippedFrames.load()) +
                     " frames left out (no detector angle, monitor counts or run value)");

  // 7. Done.
  if (view_->setUpToDate) view_->setUpToDate(true);
  if (view_->recalculated) view_->recalculated();
  // Set only when no earlier error exists; the job run's state is still returned.
  if (workersStarted_ == 0 && error_.empty()) error_ = "nothing could be transformed";
  return CalcList::Run();
}

}  // namespace kestrel
