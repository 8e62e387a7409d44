#pragma once
// The linear-detector transformation: one queued job that checks the
// transformation view's record, opens the data sets of its detector process
// list, creates the view's map and its axes, and then keeps adding workers
// (CCalcLDET) while the machine has room, until the map is complete.
//
// Types and modes: "Angle Space (Linear Det)" 7, "Reciprocal Space (Linear
// Det)" 8, "TTH-Step Plot (Linear Det)" 9, "Reciprocal Space (3D)" 11,
// "Oscillating (Rotation) Cystal" 12, "Angle Space (3D)" 13, "TTH-Channel
// Plot (3D)" 14, "Angle Space (Debye)" 15. How the work is shared among the
// workers is described in LdetRun.h and docs/transform-engine.md.
//
// A start is refused, with a message and before anything is created, for a
// wavelength of 0 or less, a map without cells on an axis (types 7 to 9
// need two cells on each axis), a map that does not fit into the memory,
// and correction datasets that do not fit either.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "jobs/CThreadTrafo.h"
#include "regions/Region.h"
#include "transform/LdetViewLink.h"

namespace kestrel {

class LdetRun;
class NexusTree;

class CThreadLDET : public CThreadTrafo {
 public:
  CThreadLDET();
  const char* ClassName() const override { return "CThreadLDET"; }

  // Takes the view: not a graphic view gives "Wrong ViewClass:
  // CThreadLDET!=CViewGraphic", not a transformation view "Wrong ViewClass:
  // CThreadLDET!=CViewATrafo" (messages; false). Builds the record's
  // detector process list from the tree when it is empty.
  bool Setup(LdetViewLink* view, NexusTree* tree);
  // The delete list to use instead of the application's. Without it the
  // engine takes a snapshot of the application's region list when it starts
  // (Start, on the user-interface thread; Run when the job is run without
  // Start), so later edits of the list do not reach a running calculation.
  void SetRegions(RegionSnapshot regions) {
    regions_ = std::move(regions);
    regionsGiven_ = true;
  }
  // Whether deleted pixels are kept in the tree's "factor" datasets (the
  // default: the document reads them in later calculations and saves them).
  // A caller that drops the tree after the run (kestrel-cli) turns it off:
  // the regions then leave the same pixels out of the map, but no factor
  // dataset of frames x pixels doubles is created or written.
  void SetKeepDeletions(bool keep) { keepDeletions_ = keep; }
  // A fixed number of workers (0, the default: as many as the machine
  // allows, more joining while its load permits).
  void SetWorkerCount(int count) { workerCount_ = count; }
  // Slabs the 3-D map is cut into (0: the default, four per core and at
  // least sixteen).
  void SetSlabCount(int count) { slabCount_ = count; }
  // Frames per block where the frames are read from the file (0: about
  // 32 MB of frames).
  void SetFrameBlock(int frames) { frameBlock_ = frames; }

  void ListModes(std::vector<TrafoMode>& list) const override;
  int ModeIndexOf(const std::string& name) const override;

  // Sets the mode of the type and the view's titles, checks the record and
  // hands the job to the thread queue (or runs it at once, see
  // CThreadBasic::Start). False, with the reason shown, when the start is
  // refused.
  bool Start(const std::string& typeName, void* startArgument) override;

  // Checks, opens the data sets, creates the map and the correction
  // datasets, then runs the job (Calculate). -1 when document, view or
  // record is missing or the start is refused (the job then ends with
  // "Error").
  int Run() override;
  bool Calculate() override;
  bool StartMoreWorkers(int dataSet, void* data) override;

  // --- after (or while) running ---
  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  int WorkersStarted() const { return workersStarted_.load(); }
  // Data sets left out (data not found or not usable) and reads of
  // detector data that failed: the map lacks what they held.
  int DataSetsSkipped() const { return dataSetsSkipped_; }
  std::int64_t ReadsFailed() const;
  std::int64_t PixelEvents() const;
  // Fraction of the work done, 0 .. 1.
  double Progress() const;
  // The settings of the last run (axes included); null before a run.
  const LdetRun* LastRun() const { return run_.get(); }

 protected:
  void OnStopRequested() override;

 private:
  int Refuse(const std::string& why);
  bool RefuseStart(const std::string& why);
  void TakeRegions();
  bool Prepare();
  void SetViewTitles();
  void FinishView();

  LdetViewLink* view_ = nullptr;
  NexusTree* tree_ = nullptr;
  RegionSnapshot regions_;
  bool regionsGiven_ = false;  // SetRegions was called
  bool regionsTaken_ = false;  // the application's snapshot is in regions_
  bool keepDeletions_ = true;
  int workerCount_ = 0;
  int slabCount_ = 0;
  int frameBlock_ = 0;
  bool firstCall_ = true;
  std::shared_ptr<LdetRun> run_;
  std::string error_;
  std::vector<std::string> notes_;
  std::atomic<int> workersStarted_{0};
  int dataSetsSkipped_ = 0;
};

}  // namespace kestrel
