/*
 * Reads each detector's frames from the measurement one run at a time and passes them to
 * CombineQ4Runs, so at most one run's frames are held at once. Open records each detector that has
 * frames × rows × columns data, with its dataset, sizes and active window, and sizes the shared
 * map by the largest of them. Read supplies the runs through a callback, which ReadRun fills by
 * copying the window's counts into map-sized planes, one plane per frame, with the frame's monitor
 * as reference. The raw, value and reference buffers are members that are reused between runs and
 * freed when Read ends.
 */
#include "fit/Q4FitFrames.h"

#include <algorithm>
#include <new>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CT_Copy2DoubleMap.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/ValueAccess.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

// All state is reset first, so a failed Open leaves no detectors and a later Read fails.
bool Q4FitFrames::Open(NexusTree& tree, const ExperimentParameterLayer& layer, NXattribute* monitor) {
  tree_ = &tree;
  monitor_ = monitor;
  used_.clear();
  notes_.clear();
  error_.clear();
  shape_ = Q4MapShape();
  for (int k = 0; k < layer.DetectorCount(); ++k) {
    const ExperimentParameterDetector* set = layer.Detector(k);
    if (!set) continue;
    NXattribute* data = FindFrameData(&tree, set->GroupPath() + "/data", "");
    const FrameLayout layout = LayoutOf(data);
    // Missing data, data without the three axes, or data that cannot be copied into a map only
    // skips this detector, with a note.
    if (!data || !layout.valid || !CT_Copy2DoubleMap::Supports(data, true)) {
      notes_.push_back(set->DetectorName() + ": skipped, no data of frames x rows x columns");
      continue;
    }
    // Frames that must not be walked (an absurd size, far more frames
    // claimed than stored) end the fit at once: it would lack a detector.
    if (const std::string problem = FrameWalkProblem(tree, data); !problem.empty()) {
      error_ = set->DetectorName() + ": " + DatasetOfFile(tree, data) + " cannot be read: " + problem;
      // Clearing the detectors also makes a later Read fail, rather than fit without this one.
      used_.clear();
      return false;
    }
    Detector d;
    d.name = set->DetectorName();
    d.data = data;
    d.frames = layout.frames;
    d.rows = layout.rows;
    d.columns = layout.columns;
    d.xStart = static_cast<int>(set->WindowX1());
    d.xEnd = static_cast<int>(set->WindowX2());
    d.yStart = static_cast<int>(set->WindowY1());
    d.yEnd = static_cast<int>(set->WindowY2());
    used_.push_back(d);
    // The map takes the largest detector on each axis; the cells of a smaller detector beyond its
    // own size stay empty.
    shape_.nx = std::max(shape_.nx, layout.columns);
    shape_.ny = std::max(shape_.ny, layout.rows);
    shape_.frames = std::max(shape_.frames, layout.frames);
  }
  shape_.detectors = static_cast<int>(used_.size());
  shape_.fourDims = true;
  if (used_.empty()) {
    error_ = "no detector with data to copy";
    return false;
  }
  return true;
}

// Each run ends at the next run's first frame, and the last run ends at the map's frames. Example:
// runs {0, 4, 10} with 12 frames are 4, 6 and 2 frames long, so 6 frames count.
std::uint64_t Q4FitFrames::RunBytes(const std::vector<int>& runs) const {
  int longest = 0;
  for (std::size_t c = 0; c < runs.size(); ++c)
    longest = std::max(longest, (c + 1 < runs.size() ? runs[c + 1] : shape_.frames) - runs[c]);
  std::uint64_t pixels = 0;
  for (const Detector& d : used_) pixels = std::max<std::uint64_t>(pixels, static_cast<std::uint64_t>(d.rows) * d.columns);
  const std::uint64_t plane = static_cast<std::uint64_t>(shape_.nx) * static_cast<std::uint64_t>(shape_.ny);
  // Per frame, this is the raw buffer of the largest detector plus the value and reference planes
  // of the map. Example: 6 frames, a 100 × 200 detector and a 200 × 100 map give 6 · 8 · (20000 +
  // 40000) = 2,880,000 bytes.
  return static_cast<std::uint64_t>(longest) * sizeof(double) * (pixels + 2 * plane);
}

bool Q4FitFrames::ReadRun(const Detector& d, int from, int to) {
  const int nx = shape_.nx, ny = shape_.ny;
  const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
  // Each buffer holds to - from planes of nx · ny cells, frame after frame, in the layout
  // CombineQ4Runs reads; cells that are never written stay EMPTY.
  const std::size_t cells = static_cast<std::size_t>(plane * (to - from));
  try {
    values_.assign(cells, EMPTY);
    references_.assign(cells, EMPTY);
  } catch (const std::bad_alloc&) {
    error_ = "the memory for " + std::to_string(to - from) + " frames cannot be had";
    return false;
  }
  // Frames beyond the detector's own stay empty.
  const int last = std::min(to, d.frames);
  // When the detector ends before the run starts, the whole run stays empty.
  if (last <= from) return true;
  // The window as the copy of the frames into a map takes it.
  const int y1 = std::max(d.yStart, 0);
  // A negative window end means no limit; the ends are exclusive and are kept inside both the map
  // and the detector's own rows and columns.
  const int y2 = std::min(d.yEnd < 0 ? ny : std::min(d.yEnd, ny), d.rows);
  const int x1 = std::max(d.xStart, 0);
  const int x2 = std::min((d.xEnd < 0 || d.xEnd >= nx) ? nx : d.xEnd, d.columns);
  std::vector<double> weights;
  bool any = false;
  for (int f = from; f < last; ++f) {
    const double weight = monitor_ ? ValueAsDouble(monitor_, f, true, request::kNoChange) : 1.0;
    weights.push_back(weight);
    any = any || weight > 0.0;
  }
  // When no frame has a weight above 0, the dataset is not read at all and the run stays empty.
  if (!any) return true;
  std::vector<int> unreadable;
  try {
    ReadFrames(tree_, d.data, from, last - from, pixels_, &unreadable);
  } catch (const std::bad_alloc&) {
    error_ = "the memory for " + std::to_string(last - from) + " frames cannot be had";
    return false;
  }
  const std::int64_t framePixels = static_cast<std::int64_t>(d.rows) * d.columns;
  // A short read marks every frame of the run unreadable; Read then turns any newly unreadable
  // frame into an error.
  if (static_cast<std::int64_t>(pixels_.size()) < framePixels * (last - from)) {
    for (int f = from; f < last; ++f) unreadable_.push_back(f);
    return true;
  }
  unreadable_.insert(unreadable_.end(), unreadable.begin(), unreadable.end());
  for (int f = from; f < last; ++f) {
    // EMPTY, 0 or negative: the frame is not taken.
    const double weight = weights[static_cast<std::size_t>(f - from)];
    if (!(weight > 0.0)) continue;
    // Source rows are d.columns wide and map rows are nx wide, so each pixel is placed by its own
    // row index in both.
    const double* source = pixels_.data() + framePixels * (f - from);
    double* value = values_.data() + plane * (f - from);
    double* reference = references_.data() + plane * (f - from);
    for (int y = y1; y < y2; ++y)
      for (int x = x1; x < x2; ++x) {
        const std::int64_t at = static_cast<std::int64_t>(y) * nx + x;
        value[at] = source[static_cast<std::int64_t>(y) * d.columns + x];
        reference[at] = weight;
      }
  }
  return true;
}

bool Q4FitFrames::Read(const std::vector<int>& runs, double a, const std::function<double(double, double)>& sigma,
                       DoubleMap& out, CombinedPoints* points) {
  error_.clear();
  if (used_.empty() || !tree_) {
    error_ = "no detector with data to copy";
    return false;
  }
  std::vector<std::unique_ptr<NodeUse>> uses;
  if (monitor_) uses.push_back(std::make_unique<NodeUse>(monitor_, tree_));
  int current = -1;
  // CombineQ4Runs calls this once per detector and run, finishing one detector before the next.
  // The returned pointers stay valid only until the next call, which overwrites the buffers.
  const Q4RunSource source = [&](int d, int from, int to, const double*& values, const double*& references) {
    const Detector& detector = used_[static_cast<std::size_t>(d)];
    // The monitor's use, first in the list, is kept for the whole read; only the detector's use is
    // replaced when the detector changes.
    if (d != current) {
      // One detector's data in use at a time.
      uses.resize(monitor_ ? 1 : 0);
      uses.push_back(std::make_unique<NodeUse>(detector.data, tree_));
      current = d;
    }
    const std::size_t before = unreadable_.size();
    if (!ReadRun(detector, from, to)) return false;
    if (unreadable_.size() > before) {
      std::string frames;
      // At most ten frame numbers are named. With 12 unreadable frames, the first ten are listed,
      // followed by "...".
      for (std::size_t k = before; k < unreadable_.size() && k < before + 10; ++k)
        frames += (frames.empty() ? "" : ", ") + std::to_string(unreadable_[k]);
      if (unreadable_.size() > before + 10) frames += ", ...";
      error_ = detector.name + ": " + std::to_string(unreadable_.size() - before) + " frame" +
               (unreadable_.size() - before == 1 ? "" : "s") + " could not be read (" + frames + ")";
      return false;
    }
    values = values_.data();
    references = references_.data();
    return true;
  };
  unreadable_.clear();
  const bool ok = CombineQ4Runs(shape_, a, runs, sigma, source, out, points);
  // This releases the monitor and the last detector's data once every run is combined.
  uses.clear();
  // The buffers of a run go with it.
  std::vector<double>().swap(pixels_);
  // Swapping with an empty vector also frees the capacity, which clear() would keep.
  std::vector<double>().swap(values_);
  std::vector<double>().swap(references_);
  // A failure that set no message came from CombineQ4Runs itself and is reported as lack of
  // memory.
  if (!ok && error_.empty()) error_ = "the memory for the combined frames cannot be had";
  return ok;
}

}  // namespace kestrel
