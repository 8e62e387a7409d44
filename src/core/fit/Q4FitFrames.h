#pragma once
// The frames of an alignment fit read from the measurement itself, one run
// of frames at a time: per detector the counts inside its active window
// with the frame's monitor as reference (frames whose monitor is not above
// 0 stay empty), combined run by run (Q4FrameCombination.h) as they arrive.
// The whole run is never held: what stays is the combined map and its
// means, and one run's frames while they are combined.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fit/CombinedPoints.h"
#include "fit/Q4FrameCombination.h"

namespace kestrel {

class DoubleMap;
class ExperimentParameterLayer;
class NXattribute;
class NexusTree;

class Q4FitFrames {
 public:
  // Finds the frame data ([frames, rows, columns]) of every detector set
  // of `layer`; sets without such data are left out (Notes). False, with
  // Error, when no detector has frames. `monitor` (one value per frame)
  // may be null: every frame then has the reference 1.
  bool Open(NexusTree& tree, const ExperimentParameterLayer& layer, NXattribute* monitor);

  // The map the frames make: the largest columns, rows and frames of the
  // detectors found, one plane per detector.
  const Q4MapShape& Shape() const { return shape_; }
  int Detectors() const { return static_cast<int>(used_.size()); }

  // Bytes a read of these runs takes besides its result: the frames of the
  // longest run as read and as laid out for the combination.
  std::uint64_t RunBytes(const std::vector<int>& runs) const;

  // Reads the runs (first frame of each) and combines them into `out`
  // (CombineQ4Runs); `points` null keeps the frames as they are. False,
  // with Error, when frames cannot be read (naming the detector and the
  // frames) or the memory cannot be had.
  bool Read(const std::vector<int>& runs, double referenceMonitor,
            const std::function<double(double, double)>& sigma, DoubleMap& out, CombinedPoints* points);

  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Notes() const { return notes_; }

 private:
  struct Detector {
    std::string name;
    NXattribute* data = nullptr;
    int frames = 0, rows = 0, columns = 0;
    int xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;  // -1: no limit; the ends are exclusive
  };
  bool ReadRun(const Detector& d, int from, int to);

  NexusTree* tree_ = nullptr;
  NXattribute* monitor_ = nullptr;
  std::vector<Detector> used_;
  Q4MapShape shape_;
  std::vector<double> pixels_, values_, references_;
  std::vector<int> unreadable_;
  std::string error_;
  std::vector<std::string> notes_;
};

}  // namespace kestrel
