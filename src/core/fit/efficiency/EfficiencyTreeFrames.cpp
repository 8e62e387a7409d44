/*
 * Feeds the efficiency calculation blocks of frames read directly from the tree. The constructor
 * sorts each detector of the layer into used, skipped (no frame data) or refused (frames cannot be
 * walked). It keeps a NodeUse for the monitor and for each used detector, and takes the largest
 * columns, rows and frames over the used detectors as the common frame shape. Read then copies one
 * detector's block into that shape, with each copied pixel's reference set to the frame's monitor
 * value. When frames cannot be read, Read records the reason in failure_.
 */
#include "fit/efficiency/EfficiencyTreeFrames.h"

#include <algorithm>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CT_Copy2DoubleMap.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/ValueAccess.h"
#include "numeric/Empty.h"

namespace kestrel {

EfficiencyTreeFrames::EfficiencyTreeFrames(NexusTree& tree, const ExperimentParameterLayer& layer,
                                           NXattribute* monitor)
    : tree_(tree), monitor_(monitor) {
  // The monitor gets a NodeUse too, since Read takes a value from it for every frame.
  if (monitor_) uses_.push_back(std::make_unique<NodeUse>(monitor_, &tree_));
  for (int k = 0; k < layer.DetectorCount(); ++k) {
    const ExperimentParameterDetector* set = layer.Detector(k);
    NXattribute* data = FindFrameData(&tree_, set->GroupPath() + "/data", "");
    if (!data || !CT_Copy2DoubleMap::Supports(data, true)) {
      skipped_.push_back(set->DetectorName());
      continue;
    }
    if (const std::string problem = FrameWalkProblem(tree_, data); !problem.empty()) {
      refused_.push_back(set->DetectorName() + ": " + DatasetOfFile(tree_, data) + " cannot be read: " + problem);
      continue;
    }
    const FrameLayout layout = LayoutOf(data);
    used_.push_back({data, layout, set->DetectorName()});
    uses_.push_back(std::make_unique<NodeUse>(data, &tree_));
    // The maxima give one common frame shape, and a smaller detector leaves EMPTY cells in Read.
    columns_ = std::max(columns_, layout.columns);
    rows_ = std::max(rows_, layout.rows);
    frames_ = std::max(frames_, layout.frames);
  }
}

EfficiencyTreeFrames::~EfficiencyTreeFrames() { uses_.clear(); }

bool EfficiencyTreeFrames::Read(int detector, int first, int count, std::vector<double>& values,
                                std::vector<double>& references) {
  if (detector < 0 || detector >= Detectors() || first < 0 || count < 1) return false;
  const Used& u = used_[static_cast<std::size_t>(detector)];
  const std::size_t frame = static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_);
  values.assign(frame * static_cast<std::size_t>(count), EMPTY);
  references.assign(values.size(), EMPTY);
  // Frames beyond this detector's own count stay EMPTY: with 100 frames, first 90 and count 20,
  // have is 10.
  const int have = std::clamp(u.layout.frames - first, 0, count);
  std::vector<int> unreadable;
  if (have > 0 && !ReadFrames(&tree_, u.data, first, have, scratch_, &unreadable)) {
    NXdaten* node = AsNode(u.data);
    std::string reason;
    if (node != nullptr && node->LoadFailed() && !node->LoadFailure().empty()) {
      reason = node->LoadFailure();
    } else {
      // At most ten frame numbers are listed, followed by ", ..." when there are more.
      std::string frames;
      for (std::size_t k = 0; k < unreadable.size() && k < 10; ++k)
        frames += (frames.empty() ? "" : ", ") + std::to_string(unreadable[k]);
      if (unreadable.size() > 10) frames += ", ...";
      reason = unreadable.empty() ? std::string("its frames cannot be read")
                                  : (unreadable.size() == 1 ? "frame " : "frames ") + frames + " cannot be read";
    }
    failure_ = u.name + ": " + DatasetOfFile(tree_, u.data) + " cannot be read: " + reason;
    return false;
  }
  // own is the size of one of this detector's frames in scratch_, which can be smaller than the
  // common frame.
  const std::size_t own = static_cast<std::size_t>(u.layout.columns) * static_cast<std::size_t>(u.layout.rows);
  for (int k = 0; k < have; ++k) {
    const int f = first + k;
    const double weight = monitor_ ? ValueAsDouble(monitor_, f, true, request::kNoChange) : 1.0;
    if (!(weight > 0.0)) continue;  // EMPTY, 0 or negative: the frame is not counted
    const double* in = scratch_.data() + own * static_cast<std::size_t>(k);
    double* v = values.data() + frame * static_cast<std::size_t>(k);
    double* r = references.data() + frame * static_cast<std::size_t>(k);
    // Copies row by row, moving from the detector's column stride to the common one. A pixel gets
    // the frame's monitor weight as its reference only where it is copied, so cells outside the
    // detector keep EMPTY in both vectors.
    for (int y = 0; y < std::min(rows_, u.layout.rows); ++y)
      for (int x = 0; x < std::min(columns_, u.layout.columns); ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(columns_) + static_cast<std::size_t>(x);
        v[at] = in[static_cast<std::size_t>(y) * static_cast<std::size_t>(u.layout.columns) + static_cast<std::size_t>(x)];
        r[at] = weight;
      }
  }
  return true;
}

}  // namespace kestrel
