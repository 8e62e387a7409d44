#pragma once
// The worker of the older area-detector transformation: walks a block of
// frames of one detector of one entry and collects the additions of every
// pixel of the detector's window; the block's additions go into the view's
// map in block order (OrderedMerge), so that the map's bits do not depend on
// how many workers run or in which order they end.
//
// Cells follow the older rules: index = int((coordinate - origin) / step
// + 0.5) with the fraction cut towards zero, so that cell 0 also takes
// coordinates down to one and a half steps below the origin; an axis of one
// cell (step 0) puts every value into cell 0. The window is half open:
// columns int(X1) .. min(pixels X, int(X2)) - 1, rows likewise.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/HklTransform.h"
#include "geometry/projection/CT_DetProjection.h"
#include "jobs/CalcThread.h"
#include "numeric/OrderedMerge.h"

namespace kestrel {

class DoubleMap;
class NXattribute;
class NexusTree;

// What the manager and its workers share for one run; fixed while workers run.
struct OlderTrafoRun {
  int mode = 11;
  NexusTree* tree = nullptr;
  DoubleMap* map = nullptr;  // the view's map
  double origin[3] = {0, 0, 0};
  double step[3] = {0, 0, 0};
  int size[3] = {1, 1, 1};
  HklSettings hkl;  // mode 11
  int copies = 1;
  double omegaOffset = 0.0;
  std::string runVariablePath;
  std::string flatConePath;
  // Progress and counters.
  mutable std::atomic<std::int64_t> framesDone{0};
  std::int64_t framesTotal = 0;
  mutable std::atomic<std::int64_t> pixels{0};
  mutable std::atomic<int> skippedFrames{0};
  // The workers' blocks of frames, added into the map in the order they
  // were cut.
  mutable OrderedMerge merge;
};

// The cell of a coordinate on an axis by the older rule; -1 outside below.
// The caller checks the upper end.
inline int OlderCellIndex(double coordinate, double origin, double step) {
  if (step == 0.0) return 0;
  const double v = (coordinate - origin) / step + 0.5;
  if (!(v > -1.0 && v < 2.0e9)) return -1;
  return static_cast<int>(v);
}

// The node of a path below an entry; a path that lies outside every entry
// (such as the unsaved positions under "Root/unsavedValues") as it is.
NXattribute* FindEntryOrTreeNode(NexusTree& tree, const std::string& path, const std::string& entry);

class CT_DetTransformation : public CalcThread {
 public:
  CT_DetTransformation() { SetName("DetTransformation"); }
  const char* ClassName() const override { return "CT_DetTransformation"; }

  // Frames firstFrame .. firstFrame + frameCount - 1 (frameCount -1: to the
  // last frame); `block` is the worker's number in the run's merge (-1: the
  // additions go into the map at once).
  void Setup(std::shared_ptr<const OlderTrafoRun> run, const ProjectionDetector& detector, const std::string& entry,
             NXattribute* monitor, int firstFrame = 0, int frameCount = -1, std::int64_t block = -1);

  // Modes 11 to 15; any other mode does nothing. True. The block is handed
  // to the merge in every case, empty when nothing was added.
  bool Calculate() override;

 private:
  void Work();
  void AddPixel(double value, double weight, double c1, double c2, double c3);
  void Deliver();

  std::shared_ptr<const OlderTrafoRun> run_;
  ProjectionDetector detector_;
  std::string entry_;
  NXattribute* monitor_ = nullptr;
  int firstFrame_ = 0;
  int frameCount_ = -1;
  std::int64_t block_ = -1;
  std::shared_ptr<std::vector<CellAddition>> additions_;
};

}  // namespace kestrel
