/*
 * Keeps a list of worker nodes, each holding a shared record with the worker's state, an end event
 * and a link to the manager's shared wake event. AddWorker puts the node in the list before
 * starting the worker, so even a failed start leaves a signalled record. WaitLoop polls the
 * records and calls OnWorkerDone until every node is done.
 */
#include "jobs/CalcList.h"

#include "support/Hooks.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

namespace kestrel {

CalcList::CalcList() : wake_(std::make_shared<AutoResetEvent>()) {}

bool CalcList::AddWorker(std::shared_ptr<CalcThread> worker, bool pump,
                         std::shared_ptr<WorkerRecord> record) {
  // A null worker, or the manager itself, is refused before any node exists, so nothing is left to
  // wait for.
  if (!worker || worker.get() == this) return false;
  WorkerNode node;
  node.borrowed = record != nullptr;
  node.record = record ? std::move(record) : std::make_shared<WorkerRecord>();
  node.record->event.TryWait();  // a reused record starts unsignalled
  node.record->wake = wake_;
  workers_.push_front(node);
  WorkerRecord& rec = *workers_.front().record;

  if (worker->IsRunning() || worker->IsQueued()) {
    // Running it a second time would race with the first run.
    rec.state.store(kStateError);
    rec.Signal();
    return false;
  }
  worker->SetWorkerRecord(workers_.front().record);
  rec.state.store(worker->State());

  auto queue = queueWorkers_ ? JobQueue() : nullptr;
  if (!queue) {
    if (worker->StartThread(kPriorityBelowNormal)) return true;
    worker->EndWithoutRun(kStateError);
    return false;
  }
  // If the queue refuses the worker, EndWithoutRun marks it destroyed and signals its record.
  int id = queue->Add(worker, threadPriority_, startPriority_, worker->View(), worker->Document(), 0,
                      0, pump);
  Pump();
  if (id > 0) return true;
  worker->EndWithoutRun(kStateDestroyed);
  return false;
}

void CalcList::WaitForWorkers(std::chrono::milliseconds pause) { WaitLoop(pause, {}); }

// Each round passes on a stop request once. It consumes each pending record's event with TryWait;
// a node without a record counts as ended at once. OnWorkerDone is called until the node's done
// flag is set. After a round with progress, the loop starts again at once; otherwise idleRound is
// asked before sleeping.
void CalcList::WaitLoop(std::chrono::milliseconds pause, const std::function<bool(int)>& idleRound) {
  bool stopPassed = false;
  for (;;) {
    if (!stopPassed && IsStoppingState(StateRef().Load())) {
      stopPassed = true;
      OnStopRequested();
    }
    bool progress = false;
    bool open = false;
    int unfinished = 0;
    for (auto& node : workers_) {
      if (node.waitState != kWaitSeen) {
        if (!node.record || node.record->event.TryWait()) {
          node.waitState = kWaitSeen;
          OnWorkerDone(node);
          progress = true;
        }
      } else if (!node.done) {
        OnWorkerDone(node);
        progress = true;
      }
      // Workers whose end is not yet seen count as unfinished. Nodes that are seen but not yet
      // done keep the loop open without counting.
      if (node.waitState != kWaitSeen) ++unfinished;
      if (node.waitState != kWaitSeen || !node.done) open = true;
      Pump();
    }
    if (!open) return;
    if (progress) continue;
    if (idleRound && idleRound(unfinished)) continue;
    // A worker that ends during the pause cuts it short.
    Pump();
    wake_->WaitFor(pause);
  }
}

}  // namespace kestrel
