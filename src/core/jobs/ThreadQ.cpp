/*
 * Schedules queued calculation jobs. Add appends an item under listMutex_ and gives the job a
 * StateCell that it shares with its item. A round in TickNow measures load, reaps final items,
 * starts ready ones by start priority and reaps again, all twice, then notifies listeners. Rounds
 * come from callers, from the service thread's timer, or from a job's end through RequestTick, and
 * tickMutex_ with runAgain_ folds overlapping requests into the round already running.
 */
#include "jobs/ThreadQ.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <iterator>

#include "support/Hooks.h"
#include "jobs/JobNotices.h"
#include "jobs/QueueTexts.h"

namespace kestrel {
namespace {

// How often the service thread looks for ready jobs when no timer drives it.
constexpr std::chrono::milliseconds kIdleLook{200};

// Writes the ID and up to two strings into a 512-byte buffer, and snprintf cuts off anything
// longer. The format must start with %d and may have at most two %s; arguments the format does not
// use are ignored.
std::string Format(const char* format, int id, const std::string& a = {},
                   const std::string& b = {}) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, id, a.c_str(), b.c_str());
  return buffer;
}

// This test relies on the numeric order of the states: every state from Started to Final Complete,
// both included, counts against the thread limit.
bool CountsAsRunning(int state) { return state >= kStateStarted && state <= kStateFinalComplete; }

}  // namespace

// The queue must be owned by a shared_ptr, because StartItem takes weak_from_this to build each
// job's end callback.
std::shared_ptr<ThreadQ> ThreadQ::Create() {
  std::shared_ptr<ThreadQ> queue(new ThreadQ());
  queue->StartService();
  queue->StartTimer();
  return queue;
}

ThreadQ::ThreadQ() : maxThreads_(0) {
  maxThreads_.store(cpuMeter_.Processors() + 1);
}

// The stop flag is set under serviceMutex_ so the loop cannot miss it between its check and its
// wait. If the last owner lets go on the service thread itself, that thread cannot join itself, so
// it is detached.
ThreadQ::~ThreadQ() {
  {
    std::lock_guard lock(serviceMutex_);
    stopService_ = true;
  }
  serviceWake_.notify_all();
  if (service_.joinable()) {
    if (service_.get_id() == std::this_thread::get_id())
      service_.detach();
    else
      service_.join();
  }
  // Jobs still in the list are asked to stop; running ones keep themselves
  // alive until their threads end.
  std::lock_guard lock(listMutex_);
  // Items that are already final are left alone. Started jobs are told to stop at once, and jobs
  // that never started end themselves as Canceled.
  for (auto& item : items_) {
    if (IsFinalState(item.state->Load())) continue;
    if (item.started)
      item.state->StoreUnlessFinal(kStateStopNow);
    else if (item.job)
      item.job->EndWithoutRun(kStateCanceled);
  }
  active_.clear();
  items_.clear();
  largestId_ = 0;
}

void ThreadQ::StartService() {
  service_ = std::thread([this] { ServiceLoop(); });
}

// Both request flags are copied and cleared before the unlock. A request that arrives during the
// round sets them again and gets a round of its own on the next pass.
void ThreadQ::ServiceLoop() {
  std::unique_lock lock(serviceMutex_);
  while (!stopService_) {
    if (tickRequested_) {
      bool full = fullTickRequested_;
      tickRequested_ = fullTickRequested_ = false;
      lock.unlock();
      // Nothing may leave the service thread: a round that failed (memory
      // ran out while it started or reaped jobs) is simply run again at the
      // next tick.
      try {
        TickNow(full);
      } catch (...) {
      }
      lock.lock();
      continue;
    }
    if (timerRunning_) {
      // The wait can also end through a notify, so the deadline is checked again afterwards. The
      // next deadline counts from now. Example: with a refresh time of 1.0, the next tick comes
      // one second after this wake, whatever the old deadline was.
      serviceWake_.wait_until(lock, nextTimerTick_);
      if (timerRunning_ && std::chrono::steady_clock::now() >= nextTimerTick_) {
        tickRequested_ = fullTickRequested_ = true;
        nextTimerTick_ = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(refreshSeconds_));
      }
    } else {
      // Ticks come from outside (the window's timer). When that source may
      // fall silent -- its thread busy waiting for these very jobs -- jobs
      // that are ready must still start: with the idle look, look again now
      // and then.
      if (!idleLook_.load()) {
        serviceWake_.wait(lock);
      } else if (serviceWake_.wait_for(lock, kIdleLook) == std::cv_status::timeout && !stopService_ &&
                 !tickRequested_) {
        // The scan runs without serviceMutex_, so callers of RequestTick do not wait behind
        // listMutex_. A round is asked for only if nothing arrived in the meantime and some item
        // is Ready.
        lock.unlock();
        bool waiting = false;
        try {
          waiting = HasReadyItems();
        } catch (...) {
        }
        lock.lock();
        if (waiting) tickRequested_ = fullTickRequested_ = true;
      }
    }
  }
}

bool ThreadQ::HasReadyItems() const {
  std::lock_guard lock(listMutex_);
  for (const auto& item : items_)
    if (item.state->Load() == kStateReady) return true;
  return false;
}

// This sets tickRequested_ only, not fullTickRequested_, so the round it causes reaps active_
// alone.
void ThreadQ::RequestTick() {
  {
    std::lock_guard lock(serviceMutex_);
    tickRequested_ = true;
  }
  serviceWake_.notify_all();
}

void ThreadQ::Tick() {
  // Threads inherit their creator's priority: a job's thread, which may run
  // at a lowered priority, leaves the starting of jobs to the service thread.
  if (CalcThread::OnJobThread()) {
    {
      std::lock_guard lock(serviceMutex_);
      tickRequested_ = fullTickRequested_ = true;
    }
    serviceWake_.notify_all();
    return;
  }
  TickNow(true);
}

// fullAgain_ is set before runAgain_, so whichever round picks up runAgain_ also sees the full
// request. Example: thread A is in a round when B calls. B fails to get tickMutex_, measures load
// and returns, and A's inner loop runs once more for B.
void ThreadQ::TickNow(bool full) {
  if (full) fullAgain_.store(true);
  runAgain_.store(true);
  while (runAgain_.load()) {
    std::unique_lock round(tickMutex_, std::try_to_lock);
    if (!round.owns_lock()) {
      // The round in progress sees runAgain_ and runs once more.
      MeasureLoad();
      return;
    }
    while (runAgain_.exchange(false)) {
      bool all = fullAgain_.exchange(false);
      // Running the sequence twice lets a job that ended in the first pass be reaped and its place
      // filled in the same round.
      for (int i = 0; i < 2; ++i) {
        MeasureLoad();
        Reap(all);
        StartReady();
        Reap(false);
      }
      Refresh();
    }
    // A request that came after the last exchange but before the unlock is
    // caught by the outer loop.
  }
}

// CPU is measured on every call. Memory is measured at most every 250 ms, and only by the caller
// that wins measuringMemory_; the others keep the last value. The default time point means the
// first winner always measures.
void ThreadQ::MeasureLoad() {
  float cpu = cpuMeter_.Measure();
  std::optional<float> memory;
  if (!measuringMemory_.exchange(true)) {
    auto now = std::chrono::steady_clock::now();
    if (memoryMeasured_ == std::chrono::steady_clock::time_point{} ||
        now - memoryMeasured_ > std::chrono::milliseconds(250)) {
      memory = MeasureMemoryUsage();
      memoryMeasured_ = now;
    }
    measuringMemory_.store(false);
  }
  std::lock_guard lock(loadMutex_);
  cpuUsage_ = cpu;
  if (memory) memoryUsage_ = *memory;
}

float ThreadQ::MemoryUsage() const {
  std::lock_guard lock(loadMutex_);
  return memoryUsage_;
}

float ThreadQ::CpuUsage() const {
  std::lock_guard lock(loadMutex_);
  return cpuUsage_;
}

// The queue-full message is shown only after listMutex_ is released. With refresh, a job's thread
// hands the round to the service thread, and any other caller runs a short round at once.
int ThreadQ::Add(std::shared_ptr<CalcThread> job, int threadPriority, int startPriority,
                 void* view, void* document, int viewCount, int documentCount, bool refresh,
                 int minimumId) {
  if (!job) return 0;
  bool full = false;
  int id;
  {
    std::lock_guard lock(listMutex_);
    id = AddItem(std::move(job), threadPriority, startPriority, view, document, viewCount,
                 documentCount, minimumId, &full);
  }
  if (full) ShowMessage(std::string(kQueueFullMessage));
  if (id > 0 && refresh) {
    if (CalcThread::OnJobThread())
      RequestTick();
    else
      TickNow(false);
  }
  return id;
}

int ThreadQ::AddItem(std::shared_ptr<CalcThread> job, int threadPriority, int startPriority,
                     void* view, void* document, int viewCount, int documentCount, int minimumId,
                     bool* full) {
  if (job->IsRunning() || job->IsQueued()) {
    Log("Thread " + job->Name() + " is already queued or running.");
    return 0;
  }
  // largestId_ is recomputed only after the item holding it was reaped. Example: with IDs 3, 7 and
  // 9, if 9 is reaped the next Add finds 7 and gives the new item 8.
  if (largestIdStale_) {
    largestId_ = 0;
    for (const auto& item : items_) largestId_ = std::max(largestId_, item.id);
    largestIdStale_ = false;
  }
  int largest = largestId_;
  if (largest == INT_MAX) {
    *full = true;
    return 0;
  }
  // Example: largest 7 and minimumId 20 give base 20 and ID 21. Both INT_MAX checks keep base + 1
  // from overflowing.
  int base = std::max(largest, minimumId);
  if (base >= INT_MAX) {
    *full = true;
    return 0;
  }
  QueueItem& item = items_.emplace_back();
  // Reap erases the item through this stored iterator. List nodes never move, so the pointers in
  // active_ stay valid.
  item.where = std::prev(items_.end());
  item.job = job;
  item.state = std::make_shared<StateCell>(kStateInitItem);
  item.threadPriority = threadPriority;
  item.startPriority = startPriority;
  item.id = base + 1;
  item.name = job->Name();
  item.className = job->ClassName();
  if (viewCount == 0 && view) viewCount = 1;
  if (documentCount == 0 && document) documentCount = 1;
  item.viewCount = viewCount;
  item.documentCount = documentCount;
  item.view = view;
  item.document = document;

  job->BindState(item.state);
  item.state->Store(kStatePrepare);
  // The counts are consistent if nothing is needed, or if exactly one is needed and given.
  // Example: documentCount 2 with one document leaves the item in Prepare, and StartReady never
  // picks it.
  bool documentsComplete = documentCount == 0 || (documentCount == 1 && document);
  bool viewsComplete = viewCount == 0 || (viewCount == 1 && view);
  if (documentsComplete && viewsComplete) item.state->Store(kStateReady);
  largestId_ = item.id;
  return item.id;
}

void ThreadQ::StartReady() {
  std::lock_guard lock(listMutex_);
  // Only started items can be running.
  int running = 0;
  for (const QueueItem* item : active_) running += CountsAsRunning(item->state->Load());
  int limit = maxThreads_.load();
  // Each pass walks the list in order, so position decides between items of the same sign.
  auto pass = [&](bool negative) {
    for (auto& item : items_) {
      // The limit is checked before each start. Example: with a limit of 0, zero running passes,
      // one job is started, and 1 > 0 then ends both passes.
      if (running > limit) return;
      if (item.state->Load() != kStateReady) continue;
      if ((item.startPriority < 0) != negative) continue;
      StartItem(item);
      ++running;
    }
  };
  pass(false);
  pass(true);
  AdjustLoadLimitsLocked();
}

void ThreadQ::MarkActive(QueueItem& item) {
  if (item.active) return;
  item.active = true;
  active_.push_back(&item);
}

// State and active_ are set before the thread starts, so a job that ends at once is still seen by
// the next short round. The callback holds only a weak_ptr, so it does nothing once the queue is
// gone.
void ThreadQ::StartItem(QueueItem& item) {
  item.state->Store(kStateStarted);
  item.started = true;
  MarkActive(item);
  Log(Format("Thread ID=%d (%s::%s) was started.", item.id, item.className, item.name));
  std::weak_ptr<ThreadQ> queue = weak_from_this();
  bool ok = item.job && item.job->StartThread(item.threadPriority, [queue] {
    if (auto q = queue.lock()) q->RequestTick();
  });
  if (!ok) {
    Log(Format("Thread ID=%d could not be started.", item.id));
    if (item.job) item.job->EndWithoutRun(kStateError);
    else item.state->StoreUnlessFinal(kStateError);
  }
}

void ThreadQ::AdjustLoadLimits() {
  std::lock_guard lock(listMutex_);
  AdjustLoadLimitsLocked();
}

// Only one item changes per call. A running item with start priority 1 or more and no limit gets
// 80, while its job gets 100. Otherwise the first limit below 100 is raised by 10, and otherwise
// the first running item gets 50. Example: a lone job gets 50, then 60, 70, and so on up to 100.
void ThreadQ::AdjustLoadLimitsLocked() {
  QueueItem* q = nullptr;  // first running with start priority 1 or higher
  QueueItem* r = nullptr;  // first running with a limit assigned
  QueueItem* s = nullptr;  // first running
  // In list order; only started items run, so the walk ends after the last.
  std::size_t left = active_.size();
  for (auto it = items_.begin(); left > 0 && it != items_.end(); ++it) {
    QueueItem& item = *it;
    if (!item.active) continue;
    --left;
    if (item.state->Load() != kStateRunning) continue;
    if (!s) s = &item;
    if (!q && item.startPriority >= 1) q = &item;
    if (!r && item.loadLimit > -1) r = &item;
  }
  auto assign = [](QueueItem* item, float itemLimit, float jobLimit) {
    item->loadLimit = itemLimit;
    if (item->job) item->job->SetLoadLimit(jobLimit);
  };
  if (q && q->loadLimit < 0)
    assign(q, 80, 100);
  else if (r && r->loadLimit < 100)
    assign(r, r->loadLimit + 10, r->loadLimit + 10);
  else if (s)
    assign(s, 50, 50);
}

// A full reap looks at every item. A short one looks only at active_, which holds the started
// items and those the queue ended before their start. Ended items leave active_ before their nodes
// are erased.
void ThreadQ::Reap(bool full) {
  std::vector<std::shared_ptr<CalcThread>> released;
  {
    std::lock_guard lock(listMutex_);
    std::vector<QueueItem*> ended;
    auto look = [&](QueueItem& item) {
      std::string why;
      if (item.started && item.job && item.job->TakePriorityFailure(&why))
        Log(Format("ID %d Thread Priority %s not applied (%s)", item.id,
                   PriorityText(item.threadPriority), why));
      int state = item.state->Load();
      if (IsFinalState(state)) {
        Log(Format("Thread ID=%d finished: %s", item.id, StateText(state)));
        ended.push_back(&item);
      }
    };
    if (full) {
      for (auto& item : items_) look(item);
    } else {
      for (QueueItem* item : active_) look(*item);
    }
    if (!ended.empty()) {
      auto isEnded = [&](const QueueItem* item) {
        return std::find(ended.begin(), ended.end(), item) != ended.end();
      };
      active_.erase(std::remove_if(active_.begin(), active_.end(), isEnded), active_.end());
      for (QueueItem* item : ended) {
        released.push_back(std::move(item->job));
        if (item->id == largestId_) largestIdStale_ = true;
        items_.erase(item->where);
      }
    }
  }
  // Jobs are released outside the lock: a job's destructor may wait for its
  // thread's last instructions.
  released.clear();
}

void ThreadQ::Refresh() { JobNotices::Notify({JobNotice::kQueueChanged, {}, {}, 0, nullptr, nullptr}); }

std::vector<QueueRow> ThreadQ::Rows() const {
  std::lock_guard lock(listMutex_);
  std::vector<QueueRow> rows;
  rows.reserve(items_.size());
  int position = 0;
  for (const auto& item : items_) {
    QueueRow row;
    row.position = ++position;
    row.id = item.id;
    row.startPriority = item.startPriority;
    row.startPriorityText = PriorityText(item.startPriority);
    row.window = std::string(kQueueWindowText);
    row.type = item.name;
    row.state = item.state->Load();
    row.stateText = StateText(row.state);
    row.threadPriority = item.threadPriority;
    row.threadPriorityText = PriorityText(item.threadPriority);
    rows.push_back(std::move(row));
  }
  return rows;
}

int ThreadQ::ItemState(int id) const {
  std::lock_guard lock(listMutex_);
  const QueueItem* item = Find(id);
  return item ? item->state->Load() : kStateEmptyItem;
}

int ThreadQ::Count() const {
  std::lock_guard lock(listMutex_);
  return static_cast<int>(items_.size());
}

QueueItem* ThreadQ::Find(int id) {
  for (auto& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

const QueueItem* ThreadQ::Find(int id) const {
  for (const auto& item : items_)
    if (item.id == id) return &item;
  return nullptr;
}

// Round 0 and every hundredth round after it look at every item. Count is checked before the
// deadline, so an empty queue gives true even with a zero timeout.
bool ThreadQ::WaitIdle(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (int round = 0;; ++round) {
    TickNow(round % 100 == 0);  // now and then a look at every item
    if (Count() == 0) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    PumpAndSleep(std::chrono::milliseconds(1));
  }
}

}  // namespace kestrel
