/*
 * Limits how many workers run on their own threads. ReapFinishedWorkers polls each worker without
 * blocking, hands each finished one to the manager exactly once (kWaitSeen marks it as handled)
 * and counts the rest. WaitForFreeSlot repeats that poll, pumping events and sleeping 1 ms between
 * rounds, until the count drops below the limit.
 */
#include "geometry/projection/WorkerSlots.h"

#include <algorithm>
#include <thread>

#include "support/Hooks.h"

namespace kestrel {

int DirectWorkerLimit() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may report 0, and then the limit is 4.
  return std::max(4, 2 * cores);
}

int ReapFinishedWorkers(CalcList& manager) {
  int unfinished = 0;
  for (WorkerNode& node : manager.Workers()) {
    if (node.waitState == kWaitSeen) continue;
    // A worker with no record counts as finished straight away.
    if (!node.record || node.record->event.TryWait()) {
      node.waitState = kWaitSeen;
      manager.OnWorkerDone(node);
    } else {
      ++unfinished;
    }
  }
  return unfinished;
}

void WaitForFreeSlot(CalcList& manager, int limit) {
  while (ReapFinishedWorkers(manager) >= limit) PumpAndSleep(std::chrono::milliseconds(1));
}

}  // namespace kestrel
