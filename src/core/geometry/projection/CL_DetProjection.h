#pragma once
// The projection manager: creates the view's map for the mode, starts one
// CT_DetProjection worker per frame and detector (through the thread queue
// when there is one) and waits for them, keeping the caller's user interface
// alive. Runs on the view's thread.
//
// Modes: 0 column sums, 1 column sums per frame, 2 row sums, 3 row sums per
// frame, 4 angles only (no map), 5 powder diffractogram, 6 one
// diffractogram per detector, 7 2theta against the run variable, 8 the
// flat-cone reciprocal plane ("HK Transformation"), 9 2theta against the
// frame number.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/projection/CT_DetProjection.h"
#include "geometry/projection/CalcViewLink.h"
#include "geometry/projection/PowderParameter.h"
#include "geometry/projection/ProjectionRecord.h"
#include "jobs/CalcList.h"

namespace kestrel {

class ExperimentParameterLayer;
class NexusTree;

// Three bytes per detector set: [0] use it, [1] use its active window,
// [2] not used by the projection.
using DetectorFlags = std::array<std::uint8_t, 3>;

class CL_DetProjection : public CalcList {
 public:
  CL_DetProjection() { SetName("DetProjection"); }
  const char* ClassName() const override { return "CL_DetProjection"; }

  // --- settings (before Run) ---
  void SetViewLink(CalcViewLink* view) { view_ = view; }
  void SetDataTree(NexusTree* tree) { tree_ = tree; }
  // The view's parameter sheet: its detector sets and its Beam set are used.
  void SetParameters(ExperimentParameterLayer* sheet) { sheet_ = sheet; }
  void SetMode(int mode) { mode_ = mode; }
  // -1: every frame of the data.
  void SetFrame(int frame) { frame_ = frame; }
  void SetDetectorFlags(std::vector<DetectorFlags> flags) { flags_ = std::move(flags); }
  void SetRowLimits(double p0, double p1, double p2, double p3) { p_[0] = p0, p_[1] = p1, p_[2] = p2, p_[3] = p3; }
  // Row limits from a powder parameter record (upper slope, upper offset,
  // lower slope, lower offset).
  void SetRowLimits(const PowderParameter& powder) {
    SetRowLimits(powder.upperSlope, powder.upperOffset, powder.lowerSlope, powder.lowerOffset);
  }
  void SetPowderParameter(const PowderParameter* powder) { powder_ = powder; }
  void SetMapRecord(const ProjectionMapRecord* record) { record_ = record; }

  // Runs the projection. -1 when a required setting, the first detector's
  // data or (modes 5 to 9) an NXentry group is missing, or the map cannot be
  // made (the map is then unchanged; 0 for a tree without root); otherwise
  // the final state of the manager's job run.
  int Run() override;
  void OnWorkerDone(WorkerNode& node) override;

  // --- after Run ---
  // Why Run failed, and what was skipped (one line each).
  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  int WorkersStarted() const { return workersStarted_; }
  int FramesFailed() const { return run_ ? run_->failedFrames.load() : 0; }
  // Frames whose detector data could not be read, and detectors (per entry)
  // left out for data or a monitor they lack: a result without them is
  // incomplete.
  int FramesUnread() const { return run_ ? run_->unreadFrames.load() : 0; }
  int DetectorsSkipped() const { return detectorsSkipped_; }
  // Pixels the workers computed (events of the rate measurements).
  std::int64_t PixelEvents() const { return run_ ? run_->pixels.load() : 0; }
  // Frames whose workers have finished (workers may take blocks of frames).
  std::int64_t FramesDone() const { return run_ ? run_->framesDone.load() : 0; }

 private:
  int Fail(const std::string& why);
  bool CreateMap(int maxX, int maxY, int frames, const std::vector<std::string>& entries);
  void SetAxes();
  void ReapFinished();

  CalcViewLink* view_ = nullptr;
  NexusTree* tree_ = nullptr;
  ExperimentParameterLayer* sheet_ = nullptr;
  int mode_ = 5;
  int frame_ = -1;
  std::vector<DetectorFlags> flags_;
  double p_[4] = {0, 0, 0, 0};
  const PowderParameter* powder_ = nullptr;
  const ProjectionMapRecord* record_ = nullptr;

  std::shared_ptr<ProjectionRun> run_;
  double binWidth_ = 0.1;
  std::string error_;
  std::vector<std::string> notes_;
  // One note per detector whose frames could not be read.
  void NoteUnreadableFrames();
  int workersStarted_ = 0;
  int detectorsSkipped_ = 0;
};

}  // namespace kestrel
