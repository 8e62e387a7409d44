// The thread queue's commands: what the buttons and lists of its dialog do.

#include <cmath>
#include <iterator>
#include <cstdio>
#include <random>

#include "support/Hooks.h"
#include "jobs/TestThread.h"
#include "jobs/ThreadQ.h"

namespace kestrel {
namespace {

std::string IdText(const char* format, int id) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, id);
  return buffer;
}

}  // namespace

// Final items are ignored. A job that never started ends itself as Destroyed, or as Canceled for
// any other request, and is put into active_ so that the next short round reaps it. A started job
// gets the request in its state cell unless it is already final.
void ThreadQ::RequestStop(QueueItem& item, int request) {
  if (IsFinalState(item.state->Load())) return;
  if (!item.started && item.job) {
    // A job that never ran is ended here, so that nobody waits for it.
    item.job->EndWithoutRun(request == kStateDestroyed ? kStateDestroyed : kStateCanceled);
    MarkActive(item);
    return;
  }
  // A halted job wakes up and sees the request.
  item.state->StoreUnlessFinal(request);
}

// Unknown IDs are skipped silently, but found ones are logged even if they are already final. Tick
// runs after the lock is released because the round takes listMutex_ itself.
void ThreadQ::FinishThreads(const std::vector<int>& ids) {
  {
    std::lock_guard lock(listMutex_);
    for (int id : ids) {
      QueueItem* item = Find(id);
      if (!item) continue;
      RequestStop(*item, kStateTryStop);
      Log(IdText("ID %d try to finsh.", id));
    }
  }
  Tick();
}

void ThreadQ::StopThreads(const std::vector<int>& ids) {
  {
    std::lock_guard lock(listMutex_);
    for (int id : ids) {
      QueueItem* item = Find(id);
      if (!item) continue;
      RequestStop(*item, kStateStopNow);
      Log(IdText("ID %d try to stop directly.", id));
    }
  }
  Tick();
}

// The job's pointer leaves the item, and the item stays listed until its state is final and a reap
// removes it. Pointers are dropped outside the lock, as in Reap.
void ThreadQ::DestroyThreads(const std::vector<int>& ids) {
  std::vector<std::shared_ptr<CalcThread>> released;
  {
    std::lock_guard lock(listMutex_);
    for (int id : ids) {
      QueueItem* item = Find(id);
      if (!item) continue;
      if (!IsFinalState(item->state->Load())) {
        RequestStop(*item, kStateDestroyed);
        MarkActive(*item);
        // The queue lets go of the job; a running job holds itself until its
        // thread has ended.
        released.push_back(std::move(item->job));
      }
      Log(IdText("ID %d try to destroy.", id));
    }
  }
  released.clear();
  Tick();
}

void ThreadQ::PositionUp(int id) {
  {
    std::lock_guard lock(listMutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->id != id) continue;
      // Moving nodes keeps every item where it is in memory.
      if (it != items_.begin()) items_.splice(std::prev(it), items_, it);
      break;
    }
  }
  Tick();
}

// Splicing before the item after next swaps the item with its successor. Example: in A B C, moving
// A gives B A C. The last item stays where it is.
void ThreadQ::PositionDown(int id) {
  {
    std::lock_guard lock(listMutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->id != id) continue;
      auto after = std::next(it);
      if (after != items_.end()) items_.splice(std::next(after), items_, it);
      break;
    }
  }
  Tick();
}

// The call toggles. A halted item gets its saved state back. Otherwise the loop retries with each
// value a failed exchange returns, until it halts the item, meets a final state or finds another
// halt. Example: Running becomes Halt with Running saved, and the next call restores Running.
void ThreadQ::HaltRestart(const std::vector<int>& ids) {
  {
    std::lock_guard lock(listMutex_);
    for (int id : ids) {
      QueueItem* item = Find(id);
      if (!item) continue;
      int current = kStateHalt;
      if (item->state->CompareExchange(current, item->savedState)) {
        item->savedState = kStateEmptyItem;
        Log(IdText("ID %d resumed.", id));
        continue;
      }
      // A job that has ended cannot be halted any more.
      while (!IsFinalState(current) && current != kStateHalt) {
        if (item->state->CompareExchange(current, kStateHalt)) {
          item->savedState = current;
          Log(IdText("ID %d suspended.", id));
          break;
        }
      }
    }
  }
  Tick();
}

// The new priority is stored even if applying it fails, and an item without a job counts as
// applied.
void ThreadQ::SetThreadPriority(const std::vector<int>& ids, int priority) {
  {
    std::lock_guard lock(listMutex_);
    for (int id : ids) {
      QueueItem* item = Find(id);
      if (!item || IsFinalState(item->state->Load())) continue;
      item->threadPriority = priority;
      std::string why;
      bool applied = !item->job || item->job->SetThreadPriority(priority, &why);
      Log(IdText("ID %d new Thread Priority: ", id) + PriorityText(priority));
      if (!applied)
        Log(IdText("ID %d Thread Priority ", id) + PriorityText(priority) + " not applied (" +
            why + ")");
    }
  }
  Tick();
}

// Final items are not skipped here; the new priority orders the next StartReady.
void ThreadQ::SetStartPriority(const std::vector<int>& ids, int priority) {
  {
    std::lock_guard lock(listMutex_);
    for (int id : ids) {
      QueueItem* item = Find(id);
      if (!item) continue;
      item->startPriority = priority;
      Log(IdText("ID %d new Start Priority: ", id) + PriorityText(priority));
    }
  }
  Tick();
}

void ThreadQ::Test(std::chrono::milliseconds step) {
  // Start priorities as the old rand()/6553 - 2 gave them: -2 ... 3.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 32767);
  // Example: drawing 13106 gives 13106 / 6553 - 2 = 0. The jobs are added without refresh, and one
  // Tick follows.
  for (int i = 0; i < 10; ++i)
    Add(std::make_shared<TestThread>(step), kPriorityNormal, draw(random) / 6553 - 2, nullptr,
        nullptr, 0, 0, false);
  Tick();
}

// NaN and infinite values are rejected. An unchanged value returns before the restart. A running
// timer counts its next tick from now, and the notify makes the loop wait for that new deadline.
bool ThreadQ::SetRefreshTime(double seconds) {
  if (!std::isfinite(seconds) || seconds <= 0) {
    ShowMessage("The refresh time must be a number of seconds above 0.");
    return false;
  }
  {
    std::lock_guard lock(serviceMutex_);
    if (seconds == refreshSeconds_) return true;
    refreshSeconds_ = seconds;
    if (timerRunning_)
      nextTimerTick_ = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds));
  }
  serviceWake_.notify_all();
  return true;
}

double ThreadQ::RefreshTime() const {
  std::lock_guard lock(serviceMutex_);
  return refreshSeconds_;
}

// There is no Tick here, so the new limit applies from the next round.
bool ThreadQ::SetMaxThreads(int count) {
  if (count < 0) {
    ShowMessage("The maximum number of threads must not be negative.");
    return false;
  }
  maxThreads_.store(count);
  return true;
}

// Calling this again restarts the countdown from now.
void ThreadQ::StartTimer() {
  {
    std::lock_guard lock(serviceMutex_);
    timerRunning_ = true;
    nextTimerTick_ = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(refreshSeconds_));
  }
  serviceWake_.notify_all();
}

void ThreadQ::StopTimer() {
  {
    std::lock_guard lock(serviceMutex_);
    timerRunning_ = false;
  }
  serviceWake_.notify_all();
}

}  // namespace kestrel
