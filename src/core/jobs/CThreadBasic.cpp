#include "jobs/CThreadBasic.h"

#include <algorithm>

#include "support/Hooks.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

namespace kestrel {

// The job runs inline on the caller's thread in three cases: the start priority says so, there is
// no queue, or no shared_ptr owns it. BindState(nullptr) first puts the job back on its own state
// cell. A queued start succeeds only when the queue returns a positive id.
bool CThreadBasic::Start(const std::string& /*argument*/, void* startArgument) {
  if (IsRunning() || IsQueued()) return false;
  SetStartArgument(startArgument);
  auto queue = JobQueue();
  auto self = weak_from_this().lock();
  if (StartPriority() == kStartImmediately || !queue || !self) {
    BindState(nullptr);
    Run();
    return true;
  }
  int id = queue->Add(self, QueuedThreadPriority(), StartPriority(), View(), Document(), 0, 0, true);
  Pump();
  return id > 0;
}

void CThreadBasic::WaitForWorkers(std::chrono::milliseconds pause, int dataSet, void* data) {
  WaitLoop(pause, [&](int unfinished) {
    float limit = LoadLimit();
    // Written as !(limit > 0) so that a NaN limit also blocks adding workers.
    if (!(limit > 0)) return false;
    if (!(MachineLoad() < limit)) return false;
    if (unfinished < 1 || unfinished >= MaxParallelThreads()) return false;
    if (LoaderBusy()) return false;
    for (const auto& node : Workers())
      if (node.record && node.record->phase.load() != kPhaseMoreWork) return false;
    // When no worker was added the round sleeps as usual instead of spinning.
    std::size_t before = Workers().size();
    StartMoreWorkers(dataSet, data);
    return Workers().size() != before;
  });
}

// The first call, or any call after the denominator dropped to 0 or below, returns 0 and sets 1/1.
// Numerators then step by 2, and when one reaches the denominator, the denominator grows by one.
// For example, after 3/4, the numerator 5 ≥ 4 gives 1/5.
float CThreadBasic::NextFraction() {
  std::lock_guard lock(fractionMutex_);
  int& a = numerator_;
  int& b = denominator_;
  if (b <= 0) {
    a = b = 1;
    return 0.0f;
  }
  if (b == 1) {
    b = 2;
    a = 1;
  } else {
    a += 2;
    if (a >= b) {
      b += 1;
      a = 1;
    }
  }
  return static_cast<float>(a) / static_cast<float>(b);
}

int CThreadBasic::MaxParallelThreads() const {
  auto queue = JobQueue();
  return queue ? queue->MaxThreads() : 1;
}

// With 100 returned when there is no queue, any load limit of 100 or less keeps WaitForWorkers
// from adding workers.
float CThreadBasic::MachineLoad() {
  auto queue = JobQueue();
  return queue ? std::max(queue->MemoryUsage(), queue->CpuUsage()) : 100.0f;
}

}  // namespace kestrel
