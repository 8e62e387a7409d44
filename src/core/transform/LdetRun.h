#pragma once
// The shared work of one run of the linear-detector transformation and the
// life of each of its workers.
//
// Three-dimensional modes: the workers first prepare every frame (one plan
// per frame of every data set, handed out one frame at a time), then the
// owner axis of the map is cut into slabs of about equal work, and each
// worker takes one slab after the other until none is left. A slab's worker
// walks every frame of every data set and adds the rows that reach its
// slab; as no two slabs share a cell, no cell is locked and no pixel of a
// frame is counted twice, however many workers run.
//
// Two-dimensional modes: the workers take blocks of frames, each frame
// once; each block's sums go into the map in block order (OrderedMerge), so
// the map's bits do not depend on the number of workers.
//
// Workers may join at any time; one that finds no work left ends at once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "numeric/OrderedMerge.h"
#include "transform/LdetKernels.h"
#include "transform/LdetPlan.h"
#include "transform/LdetFrameCache.h"
#include "transform/LdetSetup.h"

namespace kestrel {

class DoubleMap;

class LdetRun {
 public:
  // `map` has the run's shape; the run keeps the data sets.
  LdetRun(LdetSettings settings, std::vector<LdetDataSet> sets, DoubleMap& map);
  LdetRun(const LdetRun&) = delete;
  LdetRun& operator=(const LdetRun&) = delete;

  // How many slabs the owner axis is cut into (before any worker starts).
  void SetSlabCount(int count) { slabCount_ = count > 0 ? count : 1; }
  // Frames per block where frames are read from the file (before any
  // worker starts).
  void SetBlockFrames(int frames) { blockFrames_ = frames > 0 ? static_cast<std::size_t>(frames) : 1; }

  // One worker's whole work: takes work until none is left.
  void Work();

  // Lets go of the data sets' nodes (once every worker has ended).
  void ReleaseNodes();
  // Adds what still waits in the merge of a 2-D mode (blocks left undone by
  // a stop); called once every worker has ended.
  void FinishMerge();

  // True when every piece of work has been handed out (a new worker would
  // find nothing).
  bool AllTaken() const;

  const LdetSettings& Settings() const { return settings_; }
  const std::vector<LdetDataSet>& DataSets() const { return sets_; }
  PlanKind Kind() const { return kind_; }
  int SlabCount() const { return static_cast<int>(slabs_.size()); }

  // Pixels taken into the map so far (every pixel of a frame that had a
  // value, once however many copies it makes).
  std::int64_t PixelEvents() const { return events_.load(std::memory_order_relaxed); }
  // Progress in work units (frames prepared, frames of a slab or frames added).
  std::int64_t UnitsDone() const { return unitsDone_.load(std::memory_order_relaxed); }
  std::int64_t UnitsTotal() const;
  // Frames left out for want of a monitor or a detector angle.
  std::int64_t FramesLeftOut() const { return framesLeftOut_.load(std::memory_order_relaxed); }
  // Reads of detector rows that failed (the data could not be read): the
  // map lacks those frames.
  std::int64_t ReadsFailed() const { return readsFailed_.load(std::memory_order_relaxed); }

  // Asks every worker to end: each looks between blocks of frames (and
  // between the frames of a slab) and leaves the rest of the work undone.
  void RequestStop() { stop_.store(true, std::memory_order_release); }
  bool StopRequested() const { return stop_.load(std::memory_order_acquire); }

 private:
  void PlanFrames();
  bool WaitForSlabs();
  void BuildSlabs();
  // The frames frames_[frameFirst .. frameEnd - 1] into the slab of owner
  // indices [from, to).
  void RunSlab(int from, int to, std::size_t frameFirst, std::size_t frameEnd, KernelScratch& scratch);
  // Frames read from the file: the slabs go through the frames block by
  // block (every slab of a block, then the next block), so that a frame is
  // read once while it is in the frame cache.
  void RunBlocks(KernelScratch& scratch);
  std::int64_t BlockCount() const;
  void AddFrames(KernelScratch& scratch);
  // Reads rows rowFirst .. rowFirst + rowCount - 1 of a frame of the data
  // set (data, factor, background); a frame that cannot be read is counted
  // (once per frame where the frames come from the file).
  bool ReadRows(const LdetDataSet& set, int frame, int rowFirst, int rowCount, FrameRows& rows,
                KernelScratch& scratch) const;

  LdetSettings settings_;
  std::vector<LdetDataSet> sets_;
  DoubleMap& map_;
  PlanKind kind_;
  bool sideEffects_ = false;
  int ownerAxis_ = 2;
  int slabCount_ = 16;

  // Every frame of every data set: (data set, frame).
  std::vector<std::pair<int, int>> frames_;
  std::vector<std::vector<FramePlan>> plans_;
  std::atomic<std::int64_t> nextPlan_{0};
  std::atomic<std::int64_t> plansDone_{0};
  std::atomic<bool> slabsReady_{false};
  std::vector<std::pair<int, int>> slabs_;  // owner ranges [from, to)
  std::atomic<int> nextSlab_{0};
  bool blocked_ = false;
  std::size_t blockFrames_ = 1;
  std::atomic<std::int64_t> nextTask_{0};
  // Per slab the blocks done: a slab takes its blocks in order, one at a
  // time, so that its cells add the frames in the order of one pass.
  std::unique_ptr<std::atomic<std::int64_t>[]> slabBlocksDone_;
  std::atomic<std::int64_t> nextFrame_{0};
  OrderedMerge merge_;  // 2-D modes: the blocks' sums in block order

  std::atomic<std::int64_t> events_{0};
  std::atomic<std::int64_t> unitsDone_{0};
  std::atomic<std::int64_t> framesLeftOut_{0};
  mutable std::atomic<std::int64_t> readsFailed_{0};
  // Frames of the data sets read from the file, shared by the slabs.
  mutable LdetFrameCache frameCache_;
  std::atomic<bool> stop_{false};
};

}  // namespace kestrel
