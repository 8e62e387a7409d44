#include "jobs/CalcThread.h"

#include <new>
#include <system_error>

#include "support/MemoryShortage.h"
#include "jobs/JobNotices.h"
#include "jobs/ThreadNice.h"

namespace kestrel {
namespace {

thread_local bool t_onJobThread = false;

// States written from outside the job that the job must not overwrite.
bool IsRequest(int state) {
  return state == kStateTryHalt || state == kStateTryStop || state == kStateStopNow ||
         state == kStateDestroyed;
}

}  // namespace

CalcThread::CalcThread() : ownCell_(std::make_shared<StateCell>(0)) {
  state_.store(ownCell_.get(), std::memory_order_release);
}

CalcThread::~CalcThread() {
  // The thread released its own reference as its last act, so it has ended
  // or is about to; when that release was the last one, we are on it.
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

int CalcThread::State() const { return StateRef().Load(); }

void CalcThread::SetState(int state) {
  StateRef().Store(state);
  Mirror(state);
}

void CalcThread::Mirror(int state) {
  if (record_) record_->state.store(state, std::memory_order_release);
}

int CalcThread::CheckState() {
  StateCell& cell = StateRef();
  int state = cell.Load();
  while (state == kStateHalt) {
    cell.WaitWhile(kStateHalt);
    state = cell.Load();
  }
  return state;
}

void CalcThread::BindState(std::shared_ptr<StateCell> cell) {
  std::lock_guard lock(cellsMutex_);
  if (!cell) {
    state_.store(ownCell_.get(), std::memory_order_release);
    return;
  }
  // Cells are kept for the job's life: a reader may still hold the old one.
  cells_.push_back(cell);
  state_.store(cell.get(), std::memory_order_release);
}

bool CalcThread::AdvanceState(int next) {
  StateCell& cell = StateRef();
  int current = cell.Load();
  for (;;) {
    if (current == kStateHalt) {
      cell.WaitWhile(kStateHalt);
      current = cell.Load();
      continue;
    }
    if (IsRequest(current)) {
      Mirror(current);
      return false;
    }
    if (cell.CompareExchange(current, next)) {
      Mirror(next);
      return true;
    }
  }
}

int CalcThread::Run() {
  bool failed = false;
  try {
    // A stop or destroy request that came before the job got here skips the
    // main work; a finishing request still runs the second phase below.
    if (AdvanceState(kStateRunning)) {
      if (Calculate()) AdvanceState(kStateFinalFunction);
    }
    int state = CheckState();
    if (state != kStateStopNow && state != kStateDestroyed)
      AdvanceState(Finalize() ? kStateFinalComplete : kStateFinalFunction);
  } catch (const std::bad_alloc&) {
    NoteMemoryShortage();
    failed = true;
  } catch (...) {
    failed = true;
  }
  return EndRun(failed);
}

int CalcThread::EndRun(bool failed) {
  StateCell& cell = StateRef();
  int current = cell.Load();
  int final = 0;
  for (;;) {
    if (current == kStateHalt) {
      cell.WaitWhile(kStateHalt);
      current = cell.Load();
      continue;
    }
    final = failed ? kStateError : FinalStateFor(current);
    if (cell.CompareExchange(current, final)) break;
  }
  Mirror(final);
  if (record_) record_->Signal();
  JobNotices::Notify({JobNotice::kJobEnded, name_, ClassName(), final, view_, document_});
  return final;
}

void CalcThread::EndAfterException() noexcept {
  try {
    EndWithoutRun(kStateError);
  } catch (...) {
    // Not even the end could be told (no memory left): the state at least
    // says that the job is over.
    StateRef().StoreUnlessFinal(kStateError);
    if (record_) record_->Signal();
  }
}

void CalcThread::EndWithoutRun(int finalState) {
  int kept = StateRef().StoreUnlessFinal(finalState);
  int final = IsFinalState(kept) ? kept : finalState;
  Mirror(final);
  if (record_) record_->Signal();
  JobNotices::Notify({JobNotice::kJobEnded, name_, ClassName(), final, view_, document_});
}

bool CalcThread::StartThread(int threadPriority, std::function<void()> onEnd) {
  auto self = weak_from_this().lock();
  if (!self) return false;
  std::lock_guard lock(threadMutex_);
  if (running_.load(std::memory_order_acquire)) return false;
  if (thread_.joinable()) thread_.join();  // the previous run has ended
  {
    std::lock_guard tidLock(tidMutex_);
    threadPriority_ = threadPriority;
  }
  running_.store(true, std::memory_order_release);
  try {
    thread_ = std::thread([self = std::move(self), onEnd = std::move(onEnd)]() mutable {
      self->ThreadMain();
      try {
        if (onEnd) onEnd();
      } catch (...) {
        // The job has ended either way; nothing may leave its thread.
      }
      self.reset();  // may free the job; nothing of it is touched afterwards
    });
  } catch (...) {  // no thread (std::system_error) or no memory for one
    running_.store(false, std::memory_order_release);
    return false;
  }
  return true;
}

void CalcThread::ThreadMain() {
  t_onJobThread = true;
  {
    std::lock_guard lock(tidMutex_);
    tid_ = CurrentThreadId();
    std::string error;
    if (!ApplyThreadPriority(tid_, threadPriority_, &error)) {
      priorityError_ = error;
      priorityFailed_.store(true);
    }
  }
  // Nothing leaves the job's thread: an exception that escapes a job's own
  // Run still ends the job, as an error.
  try {
    if (InitInstance())
      Run();
    else
      EndWithoutRun(kStateError);
  } catch (const std::bad_alloc&) {
    NoteMemoryShortage();
    EndAfterException();
  } catch (...) {
    EndAfterException();
  }
  {
    std::lock_guard lock(tidMutex_);
    tid_ = 0;
  }
  running_.store(false, std::memory_order_release);
  running_.notify_all();
}

void CalcThread::WaitUntilEnded() const {
  while (running_.load(std::memory_order_acquire)) running_.wait(true, std::memory_order_acquire);
}

bool CalcThread::SetThreadPriority(int priority, std::string* error) {
  std::lock_guard lock(tidMutex_);
  threadPriority_ = priority;
  if (tid_ == 0) return true;  // applied when the thread starts
  return ApplyThreadPriority(tid_, priority, error);
}

int CalcThread::ThreadPriority() const {
  std::lock_guard lock(tidMutex_);
  return threadPriority_;
}

bool CalcThread::TakePriorityFailure(std::string* error) {
  if (!priorityFailed_.load()) return false;
  std::lock_guard lock(tidMutex_);
  if (!priorityFailed_.exchange(false)) return false;
  if (error) *error = priorityError_;
  return true;
}

bool CalcThread::OnJobThread() { return t_onJobThread; }

}  // namespace kestrel
