#pragma once
// What a manager job keeps about each of its workers.

#include <atomic>
#include <memory>

#include "jobs/AutoResetEvent.h"
#include "jobs/JobStates.h"

namespace kestrel {

// One per worker. The worker mirrors its state here and signals the event when
// it has ended; it may leave its result here for the manager's OnWorkerDone.
// Managers may derive their own record and pass it to AddWorker.
struct WorkerRecord {
  virtual ~WorkerRecord() = default;

  // Signals the worker's end (the event, and the manager's wake-up).
  void Signal() {
    event.Set();
    if (auto w = wake.lock()) w->Set();
  }

  AutoResetEvent event;                         // auto-reset, initially not signalled
  std::atomic<int> state{kStateEmptyItem};      // mirrored state of the worker
  std::atomic<int> phase{1};                    // 3: the worker can take more work
  std::shared_ptr<void> result;                 // the worker's result, when it has one
  int value = 0;
  int index = -1;
  std::weak_ptr<AutoResetEvent> wake;           // the manager's wake-up, set by AddWorker
};

// A node of a manager's worker list (newest first).
struct WorkerNode {
  std::shared_ptr<WorkerRecord> record;   // null: counts as phase 3
  bool borrowed = false;                  // the record was handed in by the manager
  int waitState = 0;                      // 4 once the event has been seen
  bool done = false;                      // set by OnWorkerDone
};

// Phase a worker sets when the manager may add further workers.
inline constexpr int kPhaseMoreWork = 3;
// Wait state of a node whose event has been seen.
inline constexpr int kWaitSeen = 4;

}  // namespace kestrel
