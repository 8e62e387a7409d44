#pragma once
// The copy worker: copies one frame of a three-dimensional detector dataset
// [frames, rows, columns] into its slice of a map of (columns, rows, frames)
// or (columns, rows, frames, detectors) cells, times an optional per-pixel
// factor, with the frame's monitor as reference.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "jobs/CalcThread.h"

namespace kestrel {

class DoubleMap;
class NXattribute;
class NexusTree;

struct CopyWindow {
  int xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;  // -1: no limit; the ends are exclusive
};

class CT_Copy2DoubleMap : public CalcThread {
 public:
  CT_Copy2DoubleMap() { SetName("Copy2DoubleMap"); }
  const char* ClassName() const override { return "CT_Copy2DoubleMap"; }

  void Setup(int frame, int detector, DoubleMap* target, bool swap, NXattribute* source, NXattribute* factor,
             double reference, const CopyWindow& window, NexusTree* tree);

  bool Calculate() override;

  // The frame's slice in the target when it is not the frame's number (a
  // target that holds a block of frames from `frame - slot` on).
  void SetTargetSlice(int slot) { slot_ = slot; }

  // Counted up when the worker ends, whatever the outcome (the manager's
  // progress).
  void SetDoneCounter(std::shared_ptr<std::atomic<std::int64_t>> counter) { done_ = std::move(counter); }

  // Counted up when the frame (or the factor) cannot be read: the slice
  // stays empty and the copy is incomplete.
  void SetUnreadCounter(std::shared_ptr<std::atomic<std::int64_t>> counter) { unread_ = std::move(counter); }

  // The layouts the worker can copy: a rank-3 source into a swapped map.
  static bool Supports(NXattribute* source, bool swap);

  // After Calculate: every cell of the worker's slice was written (a frame
  // that could not be read as empty cells). Otherwise the cells outside
  // its window, or all of them, are as they were.
  bool WroteWholeSlice() const { return wroteWholeSlice_; }

 private:
  int frame_ = 0;
  int detector_ = 0;
  int slot_ = -1;  // -1: the frame's number
  DoubleMap* target_ = nullptr;
  bool swap_ = true;
  NXattribute* source_ = nullptr;
  NXattribute* factor_ = nullptr;
  double reference_ = 1.0;
  CopyWindow window_;
  NexusTree* tree_ = nullptr;
  bool firstCall_ = true;
  bool wroteWholeSlice_ = false;
  std::shared_ptr<std::atomic<std::int64_t>> done_;
  std::shared_ptr<std::atomic<std::int64_t>> unread_;
};

}  // namespace kestrel
