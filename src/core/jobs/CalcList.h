#pragma once
// A manager job: registers worker jobs, starts or queues them and waits for
// them, merging each one's result in OnWorkerDone.

#include <chrono>
#include <functional>
#include <list>
#include <memory>

#include "jobs/CalcThread.h"

namespace kestrel {

class CalcList : public CalcThread {
 public:
  CalcList();
  const char* ClassName() const override { return "CalcList"; }

  // Registers `worker` and starts it: through the application's thread queue
  // when the queue-workers flag is set and a queue exists (pump: refresh the
  // queue at once), else at once on a thread of its own with below-normal
  // priority. `record` lets the manager supply a record of its own (it is
  // then marked borrowed); otherwise a new one is created. False when the
  // worker could not be started; its record is then signalled all the same,
  // so WaitForWorkers never waits for it.
  bool AddWorker(std::shared_ptr<CalcThread> worker, bool pump,
                 std::shared_ptr<WorkerRecord> record = nullptr);

  // Waits until every worker has signalled and been passed to OnWorkerDone,
  // keeping the user interface alive; `pause` is the sleep after a round
  // without progress.
  void WaitForWorkers(std::chrono::milliseconds pause = std::chrono::milliseconds(10));

  // Called once a worker's end has been seen (and again in later rounds as
  // long as its done flag stays clear). Overrides merge the worker's result
  // and call this (or set node.done) when they are through.
  virtual void OnWorkerDone(WorkerNode& node) { node.done = true; }

  // Notification hook: forwards a non-null argument to NotifyNext.
  virtual bool Notify(void* argument) { return argument ? (NotifyNext(argument), true) : false; }
  virtual int NotifyNext(void* /*argument*/) { return 0; }

  // The worker list, newest first (the manager's own thread only).
  std::list<WorkerNode>& Workers() { return workers_; }

  // Thread and start priority of the workers this manager queues (and of
  // the manager itself when it is started through the queue).
  int QueuedThreadPriority() const { return threadPriority_; }
  int StartPriority() const { return startPriority_; }
  void SetPriorities(int threadPriority, int startPriority) {
    threadPriority_ = threadPriority;
    startPriority_ = startPriority;
  }

  bool QueueWorkers() const { return queueWorkers_; }
  void SetQueueWorkers(bool queue) { queueWorkers_ = queue; }

 protected:
  // Called once on the manager's thread while it waits for its workers, as
  // soon as the manager is asked to stop: passes the stop on to the work the
  // workers share, so that they end within a block of frames.
  virtual void OnStopRequested() {}
  // The wait loop; `idleRound(unfinished)` is asked after a round in which
  // no worker finished and returns true when it ended the round itself.
  void WaitLoop(std::chrono::milliseconds pause, const std::function<bool(int)>& idleRound);

 private:
  std::list<WorkerNode> workers_;
  std::shared_ptr<AutoResetEvent> wake_;  // set whenever a worker ends
  int threadPriority_ = kPriorityNormal;
  int startPriority_ = kPriorityNormal;
  bool queueWorkers_ = true;
};

}  // namespace kestrel
