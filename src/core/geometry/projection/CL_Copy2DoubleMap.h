#pragma once
// Copies of raw detector data into a view's map, frame by frame, with the
// frame's monitor as reference.
//
// CL_Copy2DoubleMap copies one dataset: rank 3 [frames, rows, columns] into
// a map of (columns, rows, frames) cells through one CT_Copy2DoubleMap
// worker per frame (queued); rank 1 and 2 directly. CL_Copy2MultiDoubleMap
// copies the data of every used area detector into one map of (columns,
// rows, frames, detectors) cells, with the detector's efficiency as factor
// and its active window when asked for.
//
// A rank-3 copy is only made with the first-axis choice that swaps the axes
// (the view's first axis is not "Last Index"); other layouts are refused
// before any worker starts.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "geometry/projection/CT_Copy2DoubleMap.h"
#include "geometry/projection/NodeElements.h"
#include "geometry/projection/CalcViewLink.h"
#include "jobs/CalcList.h"

namespace kestrel {

class DoubleMap;
class ExperimentParameterLayer;
class NXattribute;
class NexusTree;

// Where a streamed copy hands its frames: the view's map then holds a block
// of frames at a time (all detectors of a multi-detector copy), never the
// whole run.
class CopyBlockSink {
 public:
  virtual ~CopyBlockSink() = default;
  // The whole map's sizes (first axis fastest; the frames are axis 3),
  // before any block. Answers how many frames a block holds (at least 1),
  // or 0 to give the copy up.
  virtual int Begin(const std::vector<int>& sizes) = 0;
  // The frames first .. first + n - 1, n being the block's size along axis
  // 3, after their workers have ended. False stops the copy. The sink may
  // go on reading `block` after it returns, until its next Block or End
  // returns: the copy fills another map meanwhile.
  virtual bool Block(const DoubleMap& block, int first) = 0;
  // After the last block: returns once every block has been taken in.
  // False stops the copy.
  virtual bool End() { return true; }
  // Why Begin or Block gave up.
  virtual std::string Error() const = 0;
};

class CL_Copy2DoubleMap : public CalcList {
 public:
  CL_Copy2DoubleMap() { SetName("Copy2DoubleMap"); }
  ~CL_Copy2DoubleMap() override;
  const char* ClassName() const override { return "CL_Copy2DoubleMap"; }

  // The source's sizes come from its dims. Takes a use of every node given;
  // the destructor releases them. factor and monitor may be null.
  void Setup(CalcViewLink* view, NexusTree* tree, NXattribute* source, NXattribute* factor, NXattribute* monitor);

  // -1 without view or source, or for a layout that cannot be copied (the
  // map is then unchanged); otherwise the final state of the manager's run.
  int Run() override;

  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  // Streams a rank-3 copy through `sink` (not owned; null: the whole map).
  void StreamTo(CopyBlockSink* sink) { sink_ = sink; }
  // Frames whose workers have ended (of a three-dimensional source), while
  // Run runs: for progress shown from the waits.
  std::int64_t FramesDone() const { return framesDone_->load(); }
  // Frames whose data (or factors) could not be read: their slices are
  // empty, the copy is incomplete.
  std::int64_t FramesUnread() const { return framesUnread_->load(); }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> framesDone_ = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> framesUnread_ = std::make_shared<std::atomic<std::int64_t>>(0);
  CalcViewLink* view_ = nullptr;
  CopyBlockSink* sink_ = nullptr;
  NexusTree* tree_ = nullptr;
  NXattribute* nodes_[3] = {nullptr, nullptr, nullptr};  // source, factor, monitor
  std::vector<std::unique_ptr<NodeUse>> uses_;
  std::string error_;
  std::vector<std::string> notes_;
};

class CL_Copy2MultiDoubleMap : public CalcList {
 public:
  CL_Copy2MultiDoubleMap();
  const char* ClassName() const override { return "CL_Copy2MultiDoubleMap"; }

  // flags: three bytes per detector set: [0] use, [1] use its active window,
  // [2] apply its efficiency. frame -1: all frames.
  void Setup(CalcViewLink* view, NexusTree* tree, ExperimentParameterLayer* sheet,
             std::vector<std::array<std::uint8_t, 3>> flags, NXattribute* monitor, int frame = -1);

  int Run() override;

  const std::string& Error() const { return error_; }
  const std::vector<std::string>& Notes() const { return notes_; }
  // Streams the copy through `sink` (not owned; null: the whole map).
  void StreamTo(CopyBlockSink* sink) { sink_ = sink; }
  // The flags after Run ([2] cleared where the efficiency was missing).
  const std::vector<std::array<std::uint8_t, 3>>& Flags() const { return flags_; }
  // Frames whose data (or efficiency) could not be read, and detectors left
  // out for data that are not frames: the copy is incomplete.
  std::int64_t FramesUnread() const { return framesUnread_->load(); }
  int DetectorsSkipped() const { return detectorsSkipped_; }

 private:
  std::shared_ptr<std::atomic<std::int64_t>> framesUnread_ = std::make_shared<std::atomic<std::int64_t>>(0);
  int detectorsSkipped_ = 0;
  CalcViewLink* view_ = nullptr;
  CopyBlockSink* sink_ = nullptr;
  NexusTree* tree_ = nullptr;
  ExperimentParameterLayer* sheet_ = nullptr;
  std::vector<std::array<std::uint8_t, 3>> flags_;
  NXattribute* monitor_ = nullptr;
  int frame_ = -1;
  std::string error_;
  std::vector<std::string> notes_;
};

}  // namespace kestrel
