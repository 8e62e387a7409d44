#include "geometry/projection/CL_Copy2DoubleMap.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/WorkerSlots.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/ValueAccess.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {

constexpr auto kPause = std::chrono::milliseconds(100);

void CellIndexAxes(DoubleMap& map) {
  for (int a = 1; a <= std::min(2, map.Dims()); ++a) {
    DoubleMapAxis* axis = map.Axis(a);
    if (!axis) continue;
    for (int k = 0; k < axis->Count(); ++k) axis->SetValue(k, k);
    map.AxisRange(a, true);
  }
}

// The block map ready for the next `frames` frames. A map of that shape is
// kept as it is (`emptied` false): its workers write every cell of their
// slices and EmptyUnwrittenSlices empties the others, so no cell is filled
// twice. A tiled map is emptied whole, a map of another shape made anew.
bool NextBlock(DoubleMap& map, int columns, int rows, int frames, int detectors, bool& emptied) {
  const int dims = detectors > 0 ? 4 : 3;
  if (map.Dims() == dims && map.AxisSize(1) == columns && map.AxisSize(2) == rows && map.AxisSize(3) == frames &&
      (detectors == 0 || map.AxisSize(4) == detectors)) {
    emptied = map.IsTiled();
    if (emptied) map.SetAllEmpty();
    return true;
  }
  emptied = true;
  return detectors > 0 ? map.Create(columns, rows, frames, detectors) : map.Create(columns, rows, frames);
}

// A worker of a block and the slice it writes (its place among the block's
// frames, its detector).
struct SliceWorker {
  int slot = 0, detector = 0;
  std::shared_ptr<CT_Copy2DoubleMap> worker;
};

// After a block's workers have ended: the slices of a block map that was not
// emptied first and that no worker wrote whole (frames not copied or not
// read) become empty, as the cells of a fresh map are.
void EmptyUnwrittenSlices(DoubleMap& map, const std::vector<SliceWorker>& workers) {
  const int frames = map.AxisSize(3), detectors = map.Dims() == 4 ? map.AxisSize(4) : 1;
  std::vector<unsigned char> whole(static_cast<std::size_t>(frames) * static_cast<std::size_t>(detectors), 0);
  for (const SliceWorker& w : workers)
    if (w.worker->WroteWholeSlice() && w.slot >= 0 && w.slot < frames && w.detector >= 0 && w.detector < detectors)
      whole[static_cast<std::size_t>(w.slot + frames * w.detector)] = 1;
  double* values = map.ValueArray();
  double* references = map.ReferenceArray();
  if (!values || !references) return;
  const std::int64_t cells = static_cast<std::int64_t>(map.AxisSize(1)) * map.AxisSize(2);
  for (std::size_t s = 0; s < whole.size(); ++s) {
    if (whole[s]) continue;
    const std::int64_t first = cells * static_cast<std::int64_t>(s);
    std::fill(values + first, values + first + cells, EMPTY);
    std::fill(references + first, references + first + cells, EMPTY);
  }
}

double MonitorAt(NXattribute* monitor, int frame) {
  return monitor ? ValueAsDouble(monitor, frame, true, request::kNoChange) : EMPTY;
}

}  // namespace

CL_Copy2DoubleMap::~CL_Copy2DoubleMap() { uses_.clear(); }

void CL_Copy2DoubleMap::Setup(CalcViewLink* view, NexusTree* tree, NXattribute* source, NXattribute* factor,
                              NXattribute* monitor) {
  uses_.clear();
  view_ = view;
  tree_ = tree;
  nodes_[0] = source;
  nodes_[1] = factor;
  nodes_[2] = monitor;
  for (NXattribute* node : nodes_) uses_.push_back(std::make_unique<NodeUse>(node, tree));
}

int CL_Copy2DoubleMap::Run() {
  error_.clear();
  notes_.clear();
  if (!view_ || !view_->map) {
    error_ = "the copy has no view";
    return -1;
  }
  NXattribute* source = nodes_[0];
  NXattribute* factor = nodes_[1];
  NXattribute* monitor = nodes_[2];
  NXdaten* node = AsNode(source);
  if (!node) {
    error_ = "the copy has no source dataset";
    return -1;
  }
  if (view_->setSliceCounts) view_->setSliceCounts(0, 0);
  const bool swap = !view_->firstAxisLastIndex;
  const std::vector<std::int32_t> dims = node->Dims();
  const int rank = static_cast<int>(dims.size());
  DoubleMap& map = *view_->map;
  const std::string name = source->GetPath();

  if (rank == 3) {
    if (!CT_Copy2DoubleMap::Supports(source, swap)) {
      error_ = swap ? name + ": empty dataset, nothing to copy"
                    : name + ": a three-dimensional dataset is copied only with the first axis taken from the "
                             "last index of the data (not \"Last Index\")";
      return -1;
    }
    if (const std::string problem = FrameWalkProblem(*tree_, source); !problem.empty()) {
      error_ = DatasetOfFile(*tree_, source) + " cannot be read: " + problem;
      return -1;
    }
    const int frames = dims[0], rows = dims[1], columns = dims[2];
    // Streamed: a block of frames at a time, handed on when its workers
    // have ended; else the whole run at once.
    int block = frames;
    if (sink_) {
      block = sink_->Begin({columns, rows, frames});
      if (block < 1) {
        error_ = sink_->Error();
        return -1;
      }
    }
    map.Clear(true);
    if (!map.Create(columns, rows, std::min(block, frames))) {
      error_ = name + ": the map cannot be created";
      return -1;
    }
    if (view_->setCoordinateLimits) view_->setCoordinateLimits(0, columns, 0, rows);
    if (view_->setSliceCounts) view_->setSliceCounts(frames - 1, 0);
    // Streamed, two block maps take turns: the sink writes one while the
    // workers fill the other.
    DoubleMap spare;
    DoubleMap* maps[2] = {&map, &spare};
    for (int first = 0, b = 0; first < frames; first += block, ++b) {
      const int count = std::min(block, frames - first);
      DoubleMap& target = *maps[b % 2];
      bool emptied = true;  // the first block's map is new
      if (first > 0 && !NextBlock(target, columns, rows, count, 0, emptied)) {
        error_ = name + ": the map cannot be created";
        if (sink_) sink_->End();  // the other block is let go of first
        return -1;
      }
      std::vector<SliceWorker> started;
      for (int i = first; i < first + count; ++i) {
        double reference = MonitorAt(monitor, i);
        if (reference == EMPTY) reference = 1.0;
        if (!(reference > 0.0)) {
          notes_.push_back(name + ": frame " + std::to_string(i) + " not copied, its monitor is not above 0");
          continue;
        }
        auto worker = std::make_shared<CT_Copy2DoubleMap>();
        worker->SetDocument(Document());
        worker->SetView(View());
        worker->Setup(i, 0, &target, swap, source, factor, reference, CopyWindow{}, tree_);
        worker->SetTargetSlice(i - first);
        worker->SetDoneCounter(framesDone_);
        worker->SetUnreadCounter(framesUnread_);
        if (!emptied) started.push_back({i - first, 0, worker});
        if (!QueueWorkers() || !JobQueue()) WaitForFreeSlot(*this, DirectWorkerLimit());
        if (!AddWorker(worker, i < 8 || i % 64 == 0))
          notes_.push_back(name + ": frame " + std::to_string(i) + " could not be started");
      }
      // Queued workers start on the queue's rounds: one now, so that a
      // block whose frames asked for none does not wait for the timer's.
      if (QueueWorkers())
        if (auto queue = JobQueue()) queue->Tick();
      WaitForWorkers(kPause);
      if (!emptied) EmptyUnwrittenSlices(target, started);
      if (sink_ && !sink_->Block(target, first)) {
        error_ = sink_->Error();
        return -1;
      }
    }
    if (sink_ && !sink_->End()) {
      error_ = sink_->Error();
      return -1;
    }
  } else if (rank == 1 || rank == 2) {
    const int s1 = rank == 2 ? dims[0] : 1;
    const int s2 = rank == 2 ? dims[1] : dims[0];
    map.Clear(true);
    if (!(swap ? map.Create(s2, s1) : map.Create(s1, s2))) {
      error_ = name + ": the map cannot be created";
      return -1;
    }
    double reference = MonitorAt(monitor, 0);
    if (reference == EMPTY) reference = 1.0;
    std::vector<double> values;
    if (rank == 2)
      ReadFrames(tree_, source, 0, 1, values);  // a large one from the file
    else
      ReadElements(source, 0, static_cast<std::int64_t>(s1) * s2, values);
    for (int i = 0; i < s2; ++i) {
      for (int j = 0; j < s1; ++j) {
        const std::int64_t pos = i + static_cast<std::int64_t>(j) * s2;
        // Swapped: the source's fastest index is the map's first axis.
        const std::int64_t target = swap ? pos : j + static_cast<std::int64_t>(i) * s1;
        map.AddAt(values[static_cast<std::size_t>(pos)], reference, target);
      }
    }
  } else {
    error_ = name + ": only datasets of rank 1, 2 or 3 can be copied (rank " + std::to_string(rank) + ")";
    return -1;
  }
  CellIndexAxes(map);
  if (view_->recalculated) view_->recalculated();
  return CalcList::Run();
}

CL_Copy2MultiDoubleMap::CL_Copy2MultiDoubleMap() {
  SetName("Copy2MultiDoubleMap");
  SetQueueWorkers(false);  // the frames are started at once
}

void CL_Copy2MultiDoubleMap::Setup(CalcViewLink* view, NexusTree* tree, ExperimentParameterLayer* sheet,
                                   std::vector<std::array<std::uint8_t, 3>> flags, NXattribute* monitor,
                                   int frame) {
  view_ = view;
  tree_ = tree;
  sheet_ = sheet;
  flags_ = std::move(flags);
  monitor_ = monitor;
  frame_ = frame;
}

int CL_Copy2MultiDoubleMap::Run() {
  error_.clear();
  notes_.clear();
  framesUnread_->store(0);
  detectorsSkipped_ = 0;
  if (!view_ || !view_->map || !tree_ || !sheet_) {
    error_ = "copy settings are missing";
    return -1;
  }
  const bool swap = !view_->firstAxisLastIndex;
  struct Used {
    const ExperimentParameterDetector* set;
    std::size_t flag;
    NXattribute* data;
    NXattribute* efficiency;
    FrameLayout layout;
  };
  std::vector<Used> used;
  int pixelsX = 0, pixelsY = 0, frames = 0;
  for (int k = 0; k < sheet_->DetectorCount(); ++k) {
    const std::size_t fk = static_cast<std::size_t>(k);
    if (fk >= flags_.size() || !flags_[fk][0]) continue;
    const ExperimentParameterDetector* set = sheet_->Detector(k);
    NXattribute* efficiency = nullptr;
    if (flags_[fk][2]) {
      efficiency = set->EfficiencyPath().empty() ? nullptr
                                                 : tree_->FindNode(set->EfficiencyPath(), "", request::kLoadNow);
      if (!efficiency) flags_[fk][2] = 0;
    }
    NXattribute* data = FindFrameData(tree_, set->GroupPath() + "/data", "");
    const FrameLayout layout = LayoutOf(data);
    if (!data || !CT_Copy2DoubleMap::Supports(data, true)) {
      notes_.push_back(set->DetectorName() + ": skipped, no data of frames x rows x columns");
      ++detectorsSkipped_;
      continue;
    }
    // Frames of an absurd claim are not walked one by one: the detector is
    // left out at once, named with its file and the reason.
    if (const std::string problem = FrameWalkProblem(*tree_, data, frame_ < 0); !problem.empty()) {
      notes_.push_back(set->DetectorName() + ": skipped, " + DatasetOfFile(*tree_, data) + " cannot be read: " + problem);
      ++detectorsSkipped_;
      continue;
    }
    used.push_back({set, fk, data, efficiency, layout});
    pixelsX = std::max(pixelsX, layout.columns);
    pixelsY = std::max(pixelsY, layout.rows);
    frames = std::max(frames, layout.frames);
  }
  if (used.empty()) {
    error_ = "no detector with data to copy";
    return -1;
  }
  if (!swap) {
    error_ = "detector data are copied only with the first axis taken from the last index of the data (not \"Last "
             "Index\")";
    return -1;
  }
  if (frame_ >= frames) {
    error_ = "frame " + std::to_string(frame_) + " is out of range (" + std::to_string(frames) + " frames)";
    return -1;
  }
  DoubleMap& map = *view_->map;
  const int detectors = static_cast<int>(used.size());
  // Streamed: a block of frames of every detector at a time; else the whole
  // run at once.
  const int from = frame_ >= 0 ? frame_ : 0;
  const int to = frame_ >= 0 ? frame_ + 1 : frames;
  int block = to - from;
  if (sink_) {
    block = frame_ >= 0 ? 0 : sink_->Begin({pixelsX, pixelsY, frames, detectors});
    if (block < 1) {
      error_ = frame_ >= 0 ? "a single frame is not streamed" : sink_->Error();
      return -1;
    }
  }
  map.Clear(true);
  if (!map.Create(pixelsX, pixelsY, sink_ ? std::min(block, frames) : frames, detectors)) {
    error_ = "the map cannot be created";
    return -1;
  }
  if (view_->setCoordinateLimits) view_->setCoordinateLimits(0, pixelsX, 0, pixelsY);
  if (view_->setSliceCounts) view_->setSliceCounts(frames - 1, detectors - 1);

  std::vector<std::unique_ptr<NodeUse>> uses;
  if (monitor_) uses.push_back(std::make_unique<NodeUse>(monitor_, tree_));
  for (const Used& d : used) {
    uses.push_back(std::make_unique<NodeUse>(d.data, tree_));
    uses.push_back(std::make_unique<NodeUse>(d.efficiency, tree_));
  }
  // Streamed, two block maps take turns: the sink writes one while the
  // workers fill the other.
  DoubleMap spare;
  DoubleMap* maps[2] = {&map, &spare};
  for (int first = from, b = 0; first < to; first += block, ++b) {
    const int count = std::min(block, to - first);
    DoubleMap& target = *maps[sink_ ? b % 2 : 0];
    bool emptied = true;  // the first block's map is new
    if (sink_ && first > from && !NextBlock(target, pixelsX, pixelsY, count, detectors, emptied)) {
      error_ = "the map cannot be created";
      sink_->End();  // the other block is let go of first
      return -1;
    }
    std::vector<SliceWorker> started;
    // The frames' slices: their numbers, or their places in the block.
    const int base = sink_ ? first : 0;
    for (std::size_t u = 0; u < used.size(); ++u) {
      const Used& d = used[u];
      CopyWindow window;
      if (flags_[d.flag][1]) {
        window.xStart = static_cast<int>(d.set->WindowX1());
        window.xEnd = static_cast<int>(d.set->WindowX2());
        window.yStart = static_cast<int>(d.set->WindowY1());
        window.yEnd = static_cast<int>(d.set->WindowY2());
      }
      for (int f = first; f < std::min(first + count, d.layout.frames); ++f) {
        const double weight = monitor_ ? ValueAsDouble(monitor_, f, true, request::kNoChange) : 1.0;
        if (!(weight > 0.0)) continue;  // EMPTY, 0 or negative: the frame is not copied
        auto worker = std::make_shared<CT_Copy2DoubleMap>();
        worker->SetDocument(Document());
        worker->SetView(View());
        worker->Setup(f, static_cast<int>(u), &target, swap, d.data, d.efficiency, weight, window, tree_);
        worker->SetTargetSlice(f - base);
        worker->SetUnreadCounter(framesUnread_);
        if (!emptied) started.push_back({f - base, static_cast<int>(u), worker});
        // Started at once, a few at a time.
        WaitForFreeSlot(*this, DirectWorkerLimit());
        if (!AddWorker(worker, false))
          notes_.push_back(d.set->DetectorName() + ": frame " + std::to_string(f) + " could not be started");
      }
    }
    WaitForWorkers(kPause);
    if (!emptied) EmptyUnwrittenSlices(target, started);
    if (sink_ && !sink_->Block(target, first)) {
      error_ = sink_->Error();
      return -1;
    }
  }
  if (sink_ && !sink_->End()) {
    error_ = sink_->Error();
    return -1;
  }
  uses.clear();
  CellIndexAxes(map);
  if (view_->recalculated) view_->recalculated();
  return CalcList::Run();
}

}  // namespace kestrel
