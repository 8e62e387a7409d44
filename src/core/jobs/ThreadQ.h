#pragma once
// The scheduler of all queued calculation jobs.
//
// Jobs are added as items; the queue starts them by start priority while no
// more than its thread limit run, lets the user stop, halt, destroy and
// reorder them, removes finished items and keeps a protocol. It also
// measures the machine's memory and CPU load for the jobs.
//
// Create it with ThreadQ::Create(). Tick() runs one scheduling round; a
// service thread of the queue runs one whenever a queued job ends and, while
// its timer runs (from creation on; see StopTimer), every refresh time. Rows() and Protocol() give
// what the dialog shows; the commands below are the dialog's buttons. Each
// command acts on the items with the given IDs, logs, then runs Tick.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jobs/CalcThread.h"
#include "jobs/LoadMeter.h"
#include "jobs/QueueProtocol.h"

namespace kestrel {

// One queued job.
struct QueueItem;

struct QueueItem {
  std::shared_ptr<CalcThread> job;      // released by Destroy and Reap
  std::shared_ptr<StateCell> state;     // the job's state lives here
  int savedState = kStateEmptyItem;     // the state before a halt
  int id = 0;
  int documentCount = 0;
  int viewCount = 0;
  void* document = nullptr;             // not owned
  void* view = nullptr;                 // not owned
  int threadPriority = kPriorityNormal;
  int startPriority = kPriorityNormal;
  float loadLimit = -1.0f;
  std::string name;
  std::string className;
  bool started = false;                 // its thread was created
  bool active = false;                  // in the queue's list of started or ended items
  std::list<QueueItem>::iterator where; // its place in the queue's list
};

// One row of the queue's list as the dialog shows it.
struct QueueRow {
  int position = 0;                     // from 1
  int id = 0;
  int startPriority = 0;
  std::string startPriorityText;
  std::string window;                   // "<Nicht vorhanden>"
  std::string type;                     // the job's name
  int state = 0;
  std::string stateText;
  int threadPriority = 0;
  std::string threadPriorityText;
};

class ThreadQ : public std::enable_shared_from_this<ThreadQ> {
 public:
  static std::shared_ptr<ThreadQ> Create();
  ~ThreadQ();
  ThreadQ(const ThreadQ&) = delete;
  ThreadQ& operator=(const ThreadQ&) = delete;

  // Appends an item for `job` and returns its ID, or 0 when the job is null,
  // already queued or running, or no ID is left (the user is told). The job's
  // state then lives in the item. Counts of 0 with a view or document given
  // become 1; with consistent counts the item is "Ready to start", else it
  // stays "Prepare Thread". With `refresh` the queue ticks at once. IDs are
  // one more than the largest in the list, and above `minimumId`.
  int Add(std::shared_ptr<CalcThread> job, int threadPriority, int startPriority, void* view,
          void* document, int viewCount, int documentCount, bool refresh, int minimumId = 0);

  // One scheduling round: measure the load, reap, start, reap (twice), then
  // tell the listeners. A round asked for while one runs is run by it once
  // more. On a job's thread the round is handed to the service thread.
  // Rounds after a job's end only look at the items that were started; the
  // timer's rounds and Tick() look at every item.
  void Tick();
  // Asks the service thread for a round.
  void RequestTick();

  // Starts ready items while no more than MaxThreads are running (items
  // "Started" to "Final Complete" count): first those with a start priority
  // of 0 and above, then the negative ones; then AdjustLoadLimits.
  void StartReady();
  // Logs and removes every item in a final state.
  void Reap() { Reap(true); }
  // Raises the load limits of running jobs step by step.
  void AdjustLoadLimits();
  // Measures the memory and CPU usage.
  void MeasureLoad();
  // Tells the listeners that the list changed (JobNotice::kQueueChanged).
  void Refresh();

  // --- commands ------------------------------------------------------------
  void Update() { Tick(); }
  void FinishThreads(const std::vector<int>& ids);     // "Thread finishing"
  void StopThreads(const std::vector<int>& ids);       // "Immediately Stop"
  void DestroyThreads(const std::vector<int>& ids);    // "Destroy"
  void PositionUp(int id);                             // "Position up"
  void PositionDown(int id);                           // "Position down"
  void HaltRestart(const std::vector<int>& ids);       // "Halt/Restart"
  void SetThreadPriority(const std::vector<int>& ids, int priority);
  void SetStartPriority(const std::vector<int>& ids, int priority);
  // "Test": adds ten TestThread jobs (the step is their waiting step).
  void Test(std::chrono::milliseconds step = std::chrono::seconds(1));

  // --- settings --------------------------------------------------------------
  // Refresh time in seconds (> 0); restarts the timer when it runs.
  bool SetRefreshTime(double seconds);
  double RefreshTime() const;
  // Maximum number of threads (>= 0; with 0 one job runs at a time).
  bool SetMaxThreads(int count);
  int MaxThreads() const { return maxThreads_.load(); }
  // Ticks every refresh time on the service thread (runs from creation on).
  void StartTimer();
  void StopTimer();
  // With the timer stopped, the service thread still starts ready jobs a
  // fifth of a second after the last tick when this is on: for owners whose
  // own ticks stop while their thread waits for the queue's jobs.
  void SetIdleLook(bool on) {
    idleLook_.store(on);
    serviceWake_.notify_all();
  }

  // --- reading -----------------------------------------------------------------
  std::vector<QueueRow> Rows() const;
  // The state of the item with that ID; kStateEmptyItem when there is none.
  int ItemState(int id) const;
  int Count() const;
  std::string Protocol() const { return protocol_.Text(); }
  void Log(const std::string& message) { protocol_.Add(message); }
  float MemoryUsage() const;
  float CpuUsage() const;
  float GpuLoad() const { return 0.0f; }

  // Ticks until the list is empty; false when `timeout` passed first.
  bool WaitIdle(std::chrono::milliseconds timeout);

 private:
  ThreadQ();
  void StartService();
  void ServiceLoop();
  bool HasReadyItems() const;
  void TickNow(bool full);
  void Reap(bool full);
  void MarkActive(QueueItem& item);
  int AddItem(std::shared_ptr<CalcThread> job, int threadPriority, int startPriority, void* view,
              void* document, int viewCount, int documentCount, int minimumId, bool* full);
  void StartItem(QueueItem& item);
  void AdjustLoadLimitsLocked();
  void RequestStop(QueueItem& item, int request);
  QueueItem* Find(int id);
  const QueueItem* Find(int id) const;

  mutable std::mutex listMutex_;  // guards items_ and active_
  std::list<QueueItem> items_;
  // Items that were started, or ended by the queue before they started: the
  // only ones a job's end can change. Rounds after a job's end look at these.
  std::vector<QueueItem*> active_;
  int largestId_ = 0;             // of the items in the list
  bool largestIdStale_ = false;   // the item with it was removed

  std::mutex tickMutex_;          // held while a round runs
  std::atomic<bool> runAgain_{false};
  std::atomic<bool> fullAgain_{false};

  std::atomic<int> maxThreads_;
  QueueProtocol protocol_;

  mutable std::mutex loadMutex_;  // guards the two usage values
  float memoryUsage_ = 100.0f;
  float cpuUsage_ = 100.0f;
  CpuUsageMeter cpuMeter_;
  std::chrono::steady_clock::time_point memoryMeasured_{};
  std::atomic<bool> measuringMemory_{false};

  mutable std::mutex serviceMutex_;  // guards the service thread's fields
  std::condition_variable serviceWake_;
  std::thread service_;
  bool stopService_ = false;
  bool tickRequested_ = false;
  bool fullTickRequested_ = false;
  bool timerRunning_ = false;
  std::atomic<bool> idleLook_{false};
  double refreshSeconds_ = 1.0;
  std::chrono::steady_clock::time_point nextTimerTick_{};
};

}  // namespace kestrel
