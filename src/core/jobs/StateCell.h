#pragma once
// The int that holds a job's state. A job and its queue item share one cell;
// every write wakes a job that waits out a halt.

#include <atomic>

#include "jobs/JobStates.h"

namespace kestrel {

class StateCell {
 public:
  explicit StateCell(int state = 0) : value_(state) {}
  StateCell(const StateCell&) = delete;
  StateCell& operator=(const StateCell&) = delete;

  int Load() const { return value_.load(std::memory_order_acquire); }

  void Store(int state) {
    value_.store(state, std::memory_order_release);
    value_.notify_all();
  }

  // Replaces `expected` by `desired`; on failure `expected` receives the value.
  bool CompareExchange(int& expected, int desired) {
    if (!value_.compare_exchange_strong(expected, desired, std::memory_order_acq_rel)) return false;
    value_.notify_all();
    return true;
  }

  // Writes `state` unless the cell already holds a final state; returns the
  // state that was replaced, or the final state that was kept.
  int StoreUnlessFinal(int state) {
    int current = Load();
    while (!IsFinalState(current)) {
      if (CompareExchange(current, state)) return current;
    }
    return current;
  }

  // Blocks while the cell holds `state`.
  void WaitWhile(int state) const { value_.wait(state, std::memory_order_acquire); }

 private:
  std::atomic<int> value_;
};

}  // namespace kestrel
