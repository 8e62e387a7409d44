#pragma once
// The older area-detector transformation ("_Old: " types 11 to 15): creates
// the view's three-dimensional map and its axes from the extremes of the
// measured angles and run values, starts one CT_DetTransformation worker per
// entry and detector set, and waits for them on the calling (view's) thread,
// keeping its user interface alive.
//
// Modes: 11 (h, k, l), 12 oscillating crystal (2theta_h, height, run
// variable), 13 (2theta_h, run variable, vertical angle), 14 (2theta_h, run
// variable, detector row), 15 (2theta, run variable, vertical angle).
// A map size Z below 1 counts as one plane.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/projection/CalcViewLink.h"
#include "jobs/CalcList.h"
#include "transform/older/CT_DetTransformation.h"

namespace kestrel {

class ExperimentParameterLayer;
class NexusTree;
class Para_LDET_Trafo;

class CL_DetTransformation : public CalcList {
 public:
  CL_DetTransformation() { SetName("DetTransformation"); }
  const char* ClassName() const override { return "CL_DetTransformation"; }

  // --- settings (before Run) ---
  void SetViewLink(CalcViewLink* view) { view_ = view; }
  void SetDataTree(NexusTree* tree) { tree_ = tree; }
  // The view's parameter sheet: its detector sets and its Beam set (monitor).
  void SetParameters(ExperimentParameterLayer* sheet) { sheet_ = sheet; }
  void SetMode(int mode) { mode_ = mode; }
  void SetRecord(const Para_LDET_Trafo* record) { record_ = record; }

  // Runs the transformation. -1 when a setting is missing, the file has no
  // NXentry group, the mode is not 11 to 15, the wavelength of mode 11 is
  // not above 0 or the map cannot be made (Error() says why; the map is
  // then left as it was or as created); 0 without a data tree; otherwise
  // the final state of the manager's job run.
  int Run() override;
  void OnWorkerDone(WorkerNode& node) override { node.done = true; }

  // --- while and after running ---
  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  int WorkersStarted() const { return workersStarted_; }
  // Frames done and frames to do (0 before the workers are started).
  std::int64_t FramesDone() const { return run_ ? run_->framesDone.load() : 0; }
  std::int64_t FramesTotal() const { return run_ ? run_->framesTotal : 0; }
  std::int64_t PixelEvents() const { return run_ ? run_->pixels.load() : 0; }
  // The axes of the last run (null before).
  const OlderTrafoRun* LastRun() const { return run_.get(); }

 private:
  int Fail(const std::string& why);
  bool MakeAxes(const std::vector<std::string>& entries);

  CalcViewLink* view_ = nullptr;
  NexusTree* tree_ = nullptr;
  ExperimentParameterLayer* sheet_ = nullptr;
  int mode_ = 11;
  const Para_LDET_Trafo* record_ = nullptr;
  std::shared_ptr<OlderTrafoRun> run_;
  std::string error_;
  std::vector<std::string> notes_;
  int workersStarted_ = 0;
};

}  // namespace kestrel
