#pragma once
// One calculation job: its state, its two-phase run and its worker thread.
//
// Jobs are always owned through std::shared_ptr (create them with
// std::make_shared). A running job keeps itself alive until its thread has
// ended, so dropping every other reference -- the queue's "Destroy", a view
// letting go of its job -- never frees a job whose thread still runs.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/JobStates.h"
#include "jobs/StateCell.h"
#include "jobs/WorkerRecord.h"

namespace kestrel {

class CalcThread : public std::enable_shared_from_this<CalcThread> {
 public:
  CalcThread();
  virtual ~CalcThread();
  CalcThread(const CalcThread&) = delete;
  CalcThread& operator=(const CalcThread&) = delete;

  // The class name the queue's protocol shows.
  virtual const char* ClassName() const { return "CalcThread"; }

  // Called on the job's thread before Run; false ends the job with "Error".
  virtual bool InitInstance() { return true; }

  // The state machine of every job; returns the final state. Runs on the
  // job's thread, or in the calling thread for jobs started at once.
  virtual int Run();

  // The main work; true on success.
  virtual bool Calculate() { return true; }

  // The second phase; true on success.
  virtual bool Finalize() { return true; }

  // --- state ---------------------------------------------------------------

  // The current state (a plain read; never blocks).
  int State() const;

  // Writes the state and mirrors it into the worker record.
  void SetState(int state);

  // The state check of a job's loops: waits while the job is halted, then
  // returns the state.
  int CheckState();

  // CheckState, and true when the job is asked to stop (above 240, not 255).
  bool StopRequested() { return IsStoppingState(CheckState()); }

  // Points the job's state at `cell` (its queue item's); nullptr points it
  // back at the job's own cell. Only while the job does not run.
  void BindState(std::shared_ptr<StateCell> cell);

  // True while the job's state is a queue item's that is not final: the job
  // waits in the queue or runs from it.
  bool IsQueued() const {
    StateCell* cell = state_.load(std::memory_order_acquire);
    return cell != ownCell_.get() && !IsFinalState(cell->Load());
  }

  // The cell the state lives in right now.
  StateCell& StateRef() const { return *state_.load(std::memory_order_acquire); }

  // Ends a job that will not run (stopped or destroyed before it started):
  // writes the final state unless it is already final, mirrors and signals
  // the worker record and sends the end notice.
  void EndWithoutRun(int finalState);
  // Ends the job as an error after an exception left its work.
  void EndAfterException() noexcept;

  // --- worker record (set by a manager's AddWorker before the job starts) --

  void SetWorkerRecord(std::shared_ptr<WorkerRecord> record) { record_ = std::move(record); }
  WorkerRecord* Record() const { return record_.get(); }

  // --- thread --------------------------------------------------------------

  // Starts the job's thread with the given thread priority. `onEnd` runs on
  // that thread after Run. False when the job already runs, is not owned by
  // a shared_ptr, or no thread can be created.
  bool StartThread(int threadPriority, std::function<void()> onEnd = {});

  bool IsRunning() const { return running_.load(std::memory_order_acquire); }

  // Blocks until the job's thread has ended (returns at once when none runs).
  void WaitUntilEnded() const;

  // Sets the priority of the job's thread (at once when it runs, else when it
  // starts). False when the system refuses it; the priority is kept anyway.
  bool SetThreadPriority(int priority, std::string* error = nullptr);
  int ThreadPriority() const;

  // True once when the priority could not be applied as the thread started.
  bool TakePriorityFailure(std::string* error);

  // True on the thread of a running job.
  static bool OnJobThread();

  // --- what the job works for (set before it starts; not owned) ------------

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  void* Document() const { return document_; }
  void SetDocument(void* document) { document_ = document; }
  void* View() const { return view_; }
  void SetView(void* view) { view_ = view; }
  void* Tree() const { return tree_; }
  void SetTree(void* tree) { tree_ = tree; }
  void* StartArgument() const { return startArgument_; }
  void SetStartArgument(void* argument) { startArgument_ = argument; }

  // Load limit in percent; -1 until the queue assigns one.
  float LoadLimit() const { return loadLimit_.load(std::memory_order_relaxed); }
  void SetLoadLimit(float percent) { loadLimit_.store(percent, std::memory_order_relaxed); }

 protected:
  // Moves the state on, unless a request from outside (halt, stop, destroy)
  // is pending: waits out a halt, keeps a pending request and returns false.
  bool AdvanceState(int next);

  // Writes the final state for the state reached, mirrors and signals it and
  // sends the end notice; returns the final state.
  int EndRun(bool failed);

 private:
  void ThreadMain();
  void Mirror(int state);

  std::atomic<StateCell*> state_;
  std::shared_ptr<StateCell> ownCell_;
  std::mutex cellsMutex_;
  std::vector<std::shared_ptr<StateCell>> cells_;  // every cell ever bound

  std::shared_ptr<WorkerRecord> record_;

  std::string name_;
  void* document_ = nullptr;
  void* view_ = nullptr;
  void* tree_ = nullptr;
  void* startArgument_ = nullptr;
  std::atomic<float> loadLimit_{-1.0f};

  std::mutex threadMutex_;  // StartThread
  std::thread thread_;
  std::atomic<bool> running_{false};
  mutable std::mutex tidMutex_;  // the thread id while it is valid
  int tid_ = 0;
  int threadPriority_ = kPriorityNormal;
  std::atomic<bool> priorityFailed_{false};
  std::string priorityError_;
};

}  // namespace kestrel
