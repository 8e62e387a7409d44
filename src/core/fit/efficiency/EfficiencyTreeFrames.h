#pragma once
// The counts of the efficiency calculation straight from a document's tree:
// every area detector whose data are frames (frames x rows x columns), read
// a block of frames at a time, with the frame's monitor as the reference of
// every pixel, as the copy of all detectors into one map lays them out
// (frames whose monitor is not above 0 and the pixels beyond a smaller
// detector are EMPTY). No map of every frame is made.

#include <memory>
#include <string>
#include <vector>

#include "fit/efficiency/CT_Efficiency.h"
#include "geometry/projection/NodeElements.h"

namespace kestrel {

class ExperimentParameterLayer;
class NXattribute;
class NexusTree;

class EfficiencyTreeFrames : public EfficiencyFrames {
 public:
  // `monitor` may be null (every frame gets the reference 1). Detectors
  // whose data are no frames are left out and named in Skipped(); those
  // whose frames must not be walked (an absurd size, far more frames
  // claimed than stored) are left out and told in Refused().
  EfficiencyTreeFrames(NexusTree& tree, const ExperimentParameterLayer& layer, NXattribute* monitor);
  ~EfficiencyTreeFrames() override;

  int Columns() const override { return columns_; }
  int Rows() const override { return rows_; }
  int Frames() const override { return frames_; }
  int Detectors() const override { return static_cast<int>(used_.size()); }
  bool Read(int detector, int first, int count, std::vector<double>& values, std::vector<double>& references) override;

  const std::vector<std::string>& Skipped() const { return skipped_; }
  // "ADET2: \"Root/entry_1/Q4/ADET2/data\" of run.nxs cannot be read: it
  // claims 1048576 frames but stores data for at most 2".
  const std::vector<std::string>& Refused() const { return refused_; }
  // Why the last Read failed because frames could not be read (Read then
  // stops the calculation: a detector's frames left out would change every
  // pixel's efficiency): "ADET2: \"Root/entry_1/Q4/ADET2/data\" of run.nxs
  // cannot be read: REASON"; empty while every frame was read.
  const std::string& Failure() const { return failure_; }

 private:
  struct Used {
    NXattribute* data;
    FrameLayout layout;
    std::string name;
  };
  NexusTree& tree_;
  NXattribute* monitor_;
  std::vector<Used> used_;
  std::vector<std::unique_ptr<NodeUse>> uses_;
  std::vector<std::string> skipped_;
  std::vector<std::string> refused_;
  std::string failure_;
  int columns_ = 0, rows_ = 0, frames_ = 0;
  std::vector<double> scratch_;
};

}  // namespace kestrel
