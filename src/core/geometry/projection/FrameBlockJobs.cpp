/*
 * Reads a dataset's frames in blocks of at most about 16 MB and hands each block to a subclass:
 * WholeMapJob writes the blocks into one DoubleMap, and FrameSumJob sums each frame inside a
 * window. Calculate runs Prepare once, then for each block reads, pads, calls TakeBlock and
 * records progress. The outcome, error text and unreadable frames are stored under the mutex, so
 * the accessors can be called from another thread. A cancel or stop request ends the loop and
 * leaves the job unsucceeded.
 */
#include "geometry/projection/FrameBlockJobs.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "jobs/RunningJob.h"
#include "nexus/NXattribute.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

namespace {
// 2 << 20 = 2,097,152 doubles of 8 bytes each.
constexpr std::int64_t kBlockDoubles = std::int64_t{2} << 20;  // 16 MB
}  // namespace

FrameBlockJob::FrameBlockJob(NexusTree* tree, NXattribute* node, std::atomic<int>* running)
    : tree_(tree), node_(node), running_(running), layout_(LayoutOf(node)) {
  SetName("Frames of " + (node ? node->GetPath() : std::string()));
}

FrameBlockJob::~FrameBlockJob() = default;

int FrameBlockJob::BlockFrames(std::int64_t framePixels) {
  if (framePixels <= 0) return 1;
  // For example, 512 x 512 pixels per frame gives 8 frames per block; a frame larger than the
  // budget still gets a block of 1.
  return static_cast<int>(std::max<std::int64_t>(1, kBlockDoubles / framePixels));
}

bool FrameBlockJob::Calculate() {
  // Cancelled before it started: the window (and maybe its document) may
  // be gone, so nothing of theirs is touched.
  if (cancelled_.load()) return false;
  RunningJob counted(running_);
  std::string error;
  std::vector<int> unreadable;
  bool through = false;
  try {
    if (!layout_.valid || layout_.frames < 1) {
      error = "the dataset holds no frames";
    } else if (Prepare(error)) {
      const int block = BlockFrames(layout_.FramePixels());
      std::vector<double> pixels;
      int first = 0;
      for (; first < layout_.frames; first += block) {
        if (cancelled_.load() || StopRequested()) break;
        const int count = std::min(block, layout_.frames - first);
        ReadFrames(tree_, node_, first, count, pixels, &unreadable, FramesFromFile::Shown);
        // Short reads are padded with EMPTY, so TakeBlock can index all count frames.
        pixels.resize(static_cast<std::size_t>(count * layout_.FramePixels()), EMPTY);
        TakeBlock(first, count, pixels);
        framesDone_.store(first + count);
      }
      // True only when the loop ran out rather than breaking early.
      through = first >= layout_.frames;
    }
  } catch (const std::bad_alloc&) {
    error = "not enough memory";
    through = false;
  }
  std::lock_guard lock(mutex_);
  // A cancel that arrives after the last block still counts as failure.
  succeeded_ = through && !cancelled_.load();
  error_ = std::move(error);
  unreadable_ = std::move(unreadable);
  return succeeded_;
}

bool FrameBlockJob::Succeeded() const {
  std::lock_guard lock(mutex_);
  return succeeded_;
}

std::string FrameBlockJob::Error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::vector<int> FrameBlockJob::UnreadableFrames() const {
  std::lock_guard lock(mutex_);
  return unreadable_;
}

// ---- WholeMapJob ----

WholeMapJob::~WholeMapJob() = default;

std::unique_ptr<DoubleMap> WholeMapJob::TakeMap() {
  // The map is handed out once, after success. The move leaves map_ null, so later calls return
  // null.
  if (!Succeeded() || IsRunning()) return nullptr;
  return std::move(map_);
}

bool WholeMapJob::Prepare(std::string& error) {
  const FrameLayout& layout = Layout();
  map_ = std::make_unique<DoubleMap>();
  if (!map_->Create(layout.columns, layout.rows, layout.frames)) {
    map_.reset();
    error = "the map cannot be created";
    return false;
  }
  return true;
}

void WholeMapJob::TakeBlock(int first, int count, const std::vector<double>& pixels) {
  if (!map_) return;
  // The dataset's stored order is the map's linear order; the map takes a
  // block at a time (a large map keeps its tiles). Plain counts: every
  // reference is 1.
  const std::int64_t cells = Layout().FramePixels() * count;
  // Only grows, and is reused across blocks; the last block is no larger than the first.
  if (static_cast<std::int64_t>(ones_.size()) < cells) ones_.assign(static_cast<std::size_t>(cells), 1.0);
  // A block's cells start at first x FramePixels in linear order.
  if (!map_->WriteCells(Layout().FramePixels() * first, cells, pixels.data(), ones_.data())) {
    map_.reset();  // the memory ran out: no map (the window says so)
  }
}

// ---- FrameSumJob ----

FrameSumJob::FrameSumJob(NexusTree* tree, NXattribute* node, FrameWindow window, std::atomic<int>* running)
    : FrameBlockJob(tree, node, running), window_(window) {}

// Empty unless the job succeeded.
std::vector<double> FrameSumJob::Sums() const { return Succeeded() ? sums_ : std::vector<double>{}; }

bool FrameSumJob::Prepare(std::string&) {
  sums_.assign(static_cast<std::size_t>(Layout().frames), 0.0);
  return true;
}

void FrameSumJob::TakeBlock(int first, int count, const std::vector<double>& pixels) {
  const FrameLayout& layout = Layout();
  // The window is clamped to the frame; an empty window leaves a sum of 0.
  const int i0 = std::max(0, window_.i0);
  const int i1 = std::min(window_.i1, layout.columns);
  const int j0 = std::max(0, window_.j0);
  const int j1 = std::min(window_.j1, layout.rows);
  for (int f = 0; f < count; ++f) {
    const double* frame = pixels.data() + f * layout.FramePixels();
    double sum = 0.0;
    for (int j = j0; j < j1; ++j) {
      const double* row = frame + static_cast<std::int64_t>(j) * layout.columns;
      // EMPTY and non-finite pixels are skipped, so padded frames add nothing.
      for (int i = i0; i < i1; ++i)
        if (row[i] != EMPTY && std::isfinite(row[i])) sum += row[i];
    }
    sums_[static_cast<std::size_t>(first + f)] = sum;
  }
}

}  // namespace kestrel
