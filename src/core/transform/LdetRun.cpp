/*
 * Transforms every frame of every data set into a DoubleMap on several workers, each calling Work.
 * In 2-D modes, workers take blocks of kFrameBlock frames, collect cell additions, and hand them
 * to merge_, which applies them in block order. In 3-D modes, workers first build one FramePlan
 * per frame. The worker that finishes the last plan cuts the owner axis into slabs of about equal
 * work, and each slab is then accumulated by one worker at a time, so no two workers write the
 * same cells. When a data set reads frames from file, the work is split into block × slab tasks,
 * so that a block of cached frames serves all slabs before the next block is needed.
 */
#include "transform/LdetRun.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "geometry/projection/NodeElements.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

namespace {

constexpr int kFrameBlock = 4;  // frames a worker of a 2-D mode takes at once
// Finished blocks of a 2-D mode that may wait for an earlier one before a
// worker takes no further block.
constexpr std::size_t kMaxWaitingBlocks = 64;

// Mode 11 owns the map by the axis that takes l under the flip (axis 1 for flip 1, axis 0 for flip
// 2, otherwise 2); mode 12 by axis 1; every other mode by axis 2.
int OwnerAxisOf(const LdetSettings& s) {
  switch (s.mode) {
    case 11: return HklAxes(s.flip).l;
    case 12: return 1;
    default: return 2;
  }
}

}  // namespace

LdetRun::LdetRun(LdetSettings settings, std::vector<LdetDataSet> sets, DoubleMap& map)
    : settings_(std::move(settings)), sets_(std::move(sets)), map_(map), kind_(PlanKindFor(settings_)) {
  sideEffects_ = HasSideEffects(settings_);
  ownerAxis_ = OwnerAxisOf(settings_);
  for (std::size_t d = 0; d < sets_.size(); ++d)
    for (int f = 0; f < sets_[d].frames; ++f) frames_.emplace_back(static_cast<int>(d), f);
  if (settings_.threeD) {
    std::int64_t largest = 1;
    for (const LdetDataSet& set : sets_) {
      // One data set that reads frames from file switches the whole run to block × slab tasks.
      blocked_ = blocked_ || set.framesFromFile;
      largest = std::max(largest, set.FramePixels());
    }
    // Blocks of about 32 MB of frames; the cache holds several.
    blockFrames_ = static_cast<std::size_t>(std::max<std::int64_t>(1, (std::int64_t{32} << 20) / (largest * 8)));
    plans_.resize(sets_.size());
    for (std::size_t d = 0; d < sets_.size(); ++d) plans_[d].resize(static_cast<std::size_t>(sets_[d].frames));
    // With no frames, PlanFrames never reaches its last plan, so the slabs are cut here; otherwise
    // every worker would wait in WaitForSlabs forever.
    if (frames_.empty()) {
      BuildSlabs();
      slabsReady_.store(true);
    }
  }
}

std::int64_t LdetRun::UnitsTotal() const {
  const std::int64_t frames = static_cast<std::int64_t>(frames_.size());
  if (!settings_.threeD) return frames;
  // Each frame counts once for its plan and once per slab: 100 frames over 4 slabs make 500 units.
  // Before the slabs are cut, slabCount_ stands in for their number.
  const int slabs = slabsReady_.load() ? static_cast<int>(slabs_.size()) : slabCount_;
  return frames * (1 + slabs);
}

void LdetRun::ReleaseNodes() {
  for (LdetDataSet& set : sets_) set.uses.clear();
}

bool LdetRun::AllTaken() const {
  if (!settings_.threeD) return nextFrame_.load() >= static_cast<std::int64_t>(frames_.size());
  if (blocked_) return slabsReady_.load() && nextTask_.load() >= BlockCount() * static_cast<std::int64_t>(slabs_.size());
  return slabsReady_.load() && nextSlab_.load() >= static_cast<int>(slabs_.size());
}

std::int64_t LdetRun::BlockCount() const {
  // Rounds up: 10 frames in blocks of 4 give 3 blocks.
  return static_cast<std::int64_t>((frames_.size() + blockFrames_ - 1) / blockFrames_);
}

void LdetRun::RunBlocks(KernelScratch& scratch) {
  const std::int64_t slabs = static_cast<std::int64_t>(slabs_.size());
  const std::int64_t tasks = BlockCount() * slabs;
  for (;;) {
    if (StopRequested()) break;
    const std::int64_t n = nextTask_.fetch_add(1);
    if (n >= tasks) break;
    // Tasks run block-major: with 3 slabs, task 7 is block 2, slab 1. All slabs of a block are
    // taken before any slab of the next block.
    const std::size_t block = static_cast<std::size_t>(n / slabs);
    const std::size_t slab = static_cast<std::size_t>(n % slabs);
    const std::size_t first = block * blockFrames_;
    const std::size_t end = std::min(frames_.size(), first + blockFrames_);
    // Blocks of one slab in their order, never two at once (the tasks are
    // taken in order: the block before is running or done).
    std::atomic<std::int64_t>& done = slabBlocksDone_[slab];
    // The acquire load pairs with the release store below, so the cells the previous block wrote
    // to this slab are visible before this block adds to them. The wait spins 1000 rounds, then
    // sleeps.
    for (int round = 0; done.load(std::memory_order_acquire) < static_cast<std::int64_t>(block); ++round) {
      if (StopRequested()) return;
      if (round < 1000)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    RunSlab(slabs_[slab].first, slabs_[slab].second, first, end, scratch);
    done.store(static_cast<std::int64_t>(block) + 1, std::memory_order_release);
  }
  // Drops the worker's pointer to the last cached frame.
  scratch.frame.reset();
}

void LdetRun::Work() {
  KernelScratch scratch;
  if (!settings_.threeD) {
    AddFrames(scratch);
    return;
  }
  PlanFrames();
  // WaitForSlabs returns false only when a stop is requested.
  if (!WaitForSlabs()) return;
  if (blocked_) {
    RunBlocks(scratch);
    return;
  }
  for (;;) {
    if (StopRequested()) break;
    const int n = nextSlab_.fetch_add(1);
    if (n >= static_cast<int>(slabs_.size())) break;
    RunSlab(slabs_[static_cast<std::size_t>(n)].first, slabs_[static_cast<std::size_t>(n)].second, 0, frames_.size(),
            scratch);
  }
}

// Frames are handed out through nextPlan_, and each index is counted once in plansDone_, so
// exactly one worker sees the count reach the total.
void LdetRun::PlanFrames() {
  const std::int64_t total = static_cast<std::int64_t>(frames_.size());
  for (;;) {
    // A stopped run still counts every plan as done, so that no worker waits
    // for the slabs in vain.
    const std::int64_t n = nextPlan_.fetch_add(1);
    if (n >= total) break;
    if (StopRequested()) {
      if (plansDone_.fetch_add(1) + 1 == total) slabsReady_.store(true);
      continue;
    }
    const auto [d, f] = frames_[static_cast<std::size_t>(n)];
    FramePlan& plan = plans_[static_cast<std::size_t>(d)][static_cast<std::size_t>(f)];
    BuildPlan(settings_, kind_, sets_[static_cast<std::size_t>(d)], f, plan);
    if (!plan.frame.use) framesLeftOut_.fetch_add(1, std::memory_order_relaxed);
    unitsDone_.fetch_add(1, std::memory_order_relaxed);
    // The worker that prepares the last frame cuts the slabs.
    if (plansDone_.fetch_add(1) + 1 == total) {
      BuildSlabs();
      slabsReady_.store(true);
    }
  }
}

bool LdetRun::WaitForSlabs() {
  // Waits for the frames other workers are still preparing.
  for (int round = 0; !slabsReady_.load(); ++round) {
    if (StopRequested()) return false;
    if (round < 1000)
      std::this_thread::yield();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void LdetRun::BuildSlabs() {
  // The work per owner index: the pixels of the rows that reach it.
  const int size = settings_.size[ownerAxis_];
  std::vector<double> work(static_cast<std::size_t>(size) + 2, 0.0);
  const int copies = settings_.mode == 11 ? settings_.copies : 1;
  for (std::size_t d = 0; d < sets_.size(); ++d) {
    const LdetDataSet& set = sets_[d];
    const double pixels = static_cast<double>(set.x1 - set.x0 + 1) * copies;
    for (const FramePlan& plan : plans_[d]) {
      if (!plan.use) continue;
      for (std::size_t j = 0; j < plan.ownerLow.size(); ++j) {
        int low = plan.ownerLow[j], high = plan.ownerHigh[j];
        if (!sideEffects_) {
          low = std::max(low, 1);
          high = std::min(high, size);
        }
        if (low > high) continue;
        // A row's pixels (columns × copies) are charged to the middle of its owner range: a range
        // of 3 .. 6 charges index 4.
        work[static_cast<std::size_t>((low + high) / 2)] += pixels;
      }
    }
  }
  const int first = sideEffects_ ? 0 : 1;
  const int end = sideEffects_ ? size + 2 : size + 1;
  double total = 0.0;
  for (int b = first; b < end; ++b) total += work[static_cast<std::size_t>(b)];
  // No more slabs than owner indices. Example: 10 equal indices, 3 slabs, no side effects: the
  // cuts fall where the sum first reaches 10/3 and 20/3, giving [1, 5), [5, 8) and [8, 11).
  const int count = std::max(1, std::min(slabCount_, end - first));
  slabs_.clear();
  double done = 0.0;
  int from = first;
  for (int b = first; b < end; ++b) {
    done += work[static_cast<std::size_t>(b)];
    const int made = static_cast<int>(slabs_.size());
    // b + 1 < end keeps the last slab from being empty.
    if (made < count - 1 && b + 1 < end && done >= total * (made + 1) / count) {
      slabs_.emplace_back(from, b + 1);
      from = b + 1;
    }
  }
  slabs_.emplace_back(from, end);
  // One counter per slab of the blocks finished; RunBlocks waits on it.
  slabBlocksDone_ = std::make_unique<std::atomic<std::int64_t>[]>(slabs_.size());
  for (std::size_t s = 0; s < slabs_.size(); ++s) slabBlocksDone_[s].store(0);
}

bool LdetRun::ReadRows(const LdetDataSet& set, int frame, int rowFirst, int rowCount, FrameRows& rows,
                       KernelScratch& scratch) const {
  // first is the offset of rowFirst within frame frame; count covers rowCount whole rows.
  const std::int64_t first = set.FramePixels() * frame + static_cast<std::int64_t>(rowFirst) * set.columns;
  const std::int64_t count = static_cast<std::int64_t>(rowCount) * set.columns;
  rows.frame = frame;
  rows.rowFirst = rowFirst;
  rows.rowCount = rowCount;
  if (set.framesFromFile) {
    bool readHere = false;
    scratch.frame = frameCache_.Get(
        set.number, frame,
        [&set, frame](std::vector<double>& out) { return ReadFrames(set.tree, set.data, frame, 1, out); }, &readHere);
    if (!scratch.frame || static_cast<std::int64_t>(scratch.frame->size()) < set.FramePixels()) {
      // A frame that cannot be read counts once, however many slabs need it.
      if (readHere) readsFailed_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    // rows.data points into the cached frame, which scratch.frame keeps alive until it is replaced
    // or reset.
    rows.data = scratch.frame->data() + static_cast<std::int64_t>(rowFirst) * set.columns;
  } else if (!ReadElements(set.data, first, count, scratch.data)) {
    readsFailed_.fetch_add(1, std::memory_order_relaxed);
    return false;
  } else {
    rows.data = scratch.data.data();
  }
  rows.factor = nullptr;
  rows.background = nullptr;
  // A factor of all ones is skipped, and rows.factor stays null.
  if (set.factor && !set.factorAllOne) {
    ReadElements(set.factor, first, count, scratch.factor);
    rows.factor = scratch.factor.data();
  }
  if (set.background) {
    ReadElements(set.background, first, count, scratch.background);
    rows.background = scratch.background.data();
  }
  return true;
}

void LdetRun::RunSlab(int from, int to, std::size_t frameFirst, std::size_t frameEnd, KernelScratch& scratch) {
  SlabTarget target;
  // A tiled map is written through its tiles (and stays tiled).
  target.tiles = map_.Tiles();
  if (!target.tiles) {
    target.value = map_.ValueArray();
    target.reference = map_.ReferenceArray();
  }
  // Writes are limited to owner indices [from, to), the cells this slab owns.
  target.ownerFrom = from;
  target.ownerTo = to;
  target.sideEffects = sideEffects_;
  const int size = settings_.size[ownerAxis_];
  std::int64_t events = 0;
  for (std::size_t n = frameFirst; n < frameEnd && !StopRequested(); ++n) {
    const auto [d, f] = frames_[n];
    const LdetDataSet& set = sets_[static_cast<std::size_t>(d)];
    // Counted before the use check, so every frame adds a unit for each slab, as UnitsTotal
    // expects.
    unitsDone_.fetch_add(1, std::memory_order_relaxed);
    const FramePlan& plan = plans_[d][static_cast<std::size_t>(f)];
    if (!plan.use) continue;
    // The rows of this frame that reach the slab.
    int firstRow = -1, lastRow = -1;
    const int height = static_cast<int>(plan.ownerLow.size());
    for (int j = 0; j < height; ++j) {
      int low = plan.ownerLow[static_cast<std::size_t>(j)], high = plan.ownerHigh[static_cast<std::size_t>(j)];
      if (!sideEffects_) {
        low = std::max(low, 1);
        high = std::min(high, size);
      }
      // Ranges are compared half-open against [from, to); the rows from the first to the last that
      // reach the slab are read together, including any rows between them that miss it.
      if (low > high || high < from || low >= to) continue;
      if (firstRow < 0) firstRow = j;
      lastRow = j;
    }
    if (firstRow < 0) continue;
    FrameRows rows;
    if (!ReadRows(set, f, set.y0 + firstRow, lastRow - firstRow + 1, rows, scratch)) continue;
    events += AccumulateSlab(settings_, kind_, set, plan, rows, target, scratch);
    // Sums are flushed once kSumsToFlush is reached, and once more after the last frame.
    if (scratch.sumCount >= kSumsToFlush) FlushSums(target, scratch);
  }
  FlushSums(target, scratch);
  events_.fetch_add(events, std::memory_order_relaxed);
}

void LdetRun::AddFrames(KernelScratch& scratch) {
  const std::int64_t total = static_cast<std::int64_t>(frames_.size());
  for (;;) {
    if (StopRequested()) break;
    // Blocks ahead of an unfinished one wait in the merge with their sums;
    // their number is kept small.
    while (merge_.Waiting() > kMaxWaitingBlocks && !StopRequested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // start / kFrameBlock numbers the block, and merge_ applies the blocks in that order.
    const std::int64_t start = nextFrame_.fetch_add(kFrameBlock);
    if (start >= total) break;
    const std::int64_t end = std::min(total, start + kFrameBlock);
    std::int64_t events = 0;
    auto additions = std::make_shared<std::vector<CellAddition>>();
    for (std::int64_t n = start; n < end; ++n) {
      const auto [d, f] = frames_[static_cast<std::size_t>(n)];
      const LdetDataSet& set = sets_[static_cast<std::size_t>(d)];
      unitsDone_.fetch_add(1, std::memory_order_relaxed);
      const LdetFrame frame = FrameValues(set, settings_, f);
      if (!frame.use) {
        framesLeftOut_.fetch_add(1, std::memory_order_relaxed);
        continue;
      }
      int low = 0, high = -1;
      LimitedRows(settings_, set, low, high);
      low = std::max(low, set.y0);
      high = std::min(high, set.y1);
      // An empty row range or column range skips the frame without reading it.
      if (low > high || set.x0 > set.x1) continue;
      FrameRows rows;
      if (!ReadRows(set, f, low, high - low + 1, rows, scratch)) continue;
      events += AccumulateFrame(settings_, set, frame, rows, low, high, *additions, scratch);
    }
    // The block's sums go into the map after those of the blocks before it.
    DoubleMap& map = map_;
    // The shared pointer keeps the block's additions alive until merge_ runs the closure.
    merge_.Deliver(start / kFrameBlock, [additions, &map] {
      for (const CellAddition& a : *additions) map.AddAt(a.value, a.weight, a.cell);
    });
    events_.fetch_add(events, std::memory_order_relaxed);
  }
}

void LdetRun::FinishMerge() { merge_.Flush(); }

}  // namespace kestrel
