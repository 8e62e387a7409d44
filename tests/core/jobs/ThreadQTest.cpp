/*
 * Tests ThreadQ directly with its timer stopped, so that each case drives the queue itself through
 * StartReady, Tick, Reap or AdjustLoadLimits. The fixture's AddHeld queues a ScriptedJob that
 * loops at its own Gate. TearDown later opens every gate, waits for the list to empty and waits
 * for each job to end. The cases cover how many and which ready items a pass starts, and item IDs,
 * rows and texts. They also cover the full list, the protocol log and its length cut, and the
 * stop, halt, destroy and position commands. Priority changes, settings checks, the timer, the
 * test command, load limits and load measurement are covered too.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "JobTestUtil.h"
#include "jobs/JobContext.h"
#include "jobs/QueueTexts.h"
#include "jobs/ThreadQ.h"

using namespace kestrel;
using namespace kestrel::testing;

namespace {

class JobsThreadQ : public ::testing::Test {
 protected:
  // The tests tick themselves; the timer would start jobs behind their back.
  void SetUp() override {
    queue_ = ThreadQ::Create();
    queue_->StopTimer();
  }
  void TearDown() override {
    // Gates must open first, otherwise held jobs never end and WaitIdle times out.
    for (auto& gate : gates_) gate->Open();
    EXPECT_TRUE(queue_->WaitIdle(std::chrono::seconds(20)));
    for (auto& job : jobs_) job->WaitUntilEnded();
  }

  // Adds a job held at its own gate; returns its ID.
  int AddHeld(int startPriority, std::shared_ptr<ScriptedJob>* out = nullptr,
              int threadPriority = kPriorityNormal) {
    auto gate = std::make_shared<Gate>();
    auto job = MakeJob(gate, "Held" + std::to_string(jobs_.size()));
    gates_.push_back(gate);
    jobs_.push_back(job);
    if (out) *out = job;
    // With no view announced, the item is ready at once.
    return queue_->Add(job, threadPriority, startPriority, nullptr, nullptr, 0, 0, false);
  }

  int CountInState(int state) {
    int n = 0;
    // The comparison adds 1 for each row in the state.
    for (const auto& row : queue_->Rows()) n += row.state == state;
    return n;
  }

  std::shared_ptr<ThreadQ> queue_;
  std::vector<std::shared_ptr<Gate>> gates_;
  std::vector<std::shared_ptr<ScriptedJob>> jobs_;
};

}  // namespace

TEST_F(JobsThreadQ, StartReadyStartsOneMoreThanTheMaximum) {
  queue_->SetMaxThreads(2);
  for (int i = 0; i < 5; ++i) AddHeld(kPriorityNormal);
  queue_->StartReady();
  // With a maximum of 2, one pass starts three of the five items, since a start is allowed while
  // the running count does not exceed the maximum.
  EXPECT_EQ(5 - CountInState(kStateReady), 3);
  // Once they run, a second pass starts none: 3 running > 2.
  ASSERT_TRUE(Eventually([&] { return CountInState(kStateRunning) == 3; }));
  // Three running is more than 2, so this pass starts nothing.
  queue_->StartReady();
  EXPECT_EQ(CountInState(kStateReady), 2);
}

TEST_F(JobsThreadQ, NegativeStartPrioritiesWaitForAllOthers) {
  // Each job notes its start priority when it runs; one runs at a time.
  struct OrderJob : CalcThread {
    OrderJob(int p, std::mutex* m, std::vector<int>* o) : priority(p), mutex(m), order(o) {}
    bool Calculate() override {
      std::lock_guard lock(*mutex);
      order->push_back(priority);
      return true;
    }
    int priority;
    std::mutex* mutex;
    std::vector<int>* order;
  };
  std::mutex mutex;
  std::vector<int> order;
  // A maximum of 0 still admits one job, so the jobs run one after another and their order is
  // observable.
  queue_->SetMaxThreads(0);
  for (int p : {-1, 2, -15, 15, 0, 1, -2, 3})
    queue_->Add(std::make_shared<OrderJob>(p, &mutex, &order), 0, p, nullptr, nullptr, 0, 0, false);
  queue_->Tick();
  ASSERT_TRUE(queue_->WaitIdle(std::chrono::seconds(20)));
  // List order within each pass; every start priority is started some time.
  std::lock_guard lock(mutex);
  // Non-negative start priorities start in list order first, then the negative ones in list order,
  // not sorted by value.
  EXPECT_EQ(order, (std::vector<int>{2, 15, 0, 1, 3, -1, -15, -2}));
}

TEST_F(JobsThreadQ, ItemIdsCountsAndRows) {
  int view = 0;
  auto a = MakeJob(nullptr, "A");
  auto b = MakeJob(nullptr, "B");
  auto c = MakeJob(nullptr, "C");
  // The last argument seeds the IDs, so the items get 42, 43 and 44.
  int idA = queue_->Add(a, kPriorityLow, kPriorityHigh, &view, nullptr, 0, 0, false, 41);
  // Two views are announced but none is given, so the item stays in Prepare.
  int idB = queue_->Add(b, kPriorityNormal, kPriorityNormal, nullptr, nullptr, 2, 0, false);
  int idC = queue_->Add(c, kPriorityNormal, 7, nullptr, nullptr, 0, 0, false);
  EXPECT_EQ(idA, 42);
  EXPECT_EQ(idB, 43);
  EXPECT_EQ(idC, 44);
  EXPECT_EQ(queue_->ItemState(idA), kStateReady);
  EXPECT_EQ(queue_->ItemState(idB), kStatePrepare);  // two views announced, none given
  EXPECT_EQ(a->State(), kStateReady);                // the job reads its item's state
  // A job that is already in the list is refused with ID 0, and so is a null job.
  EXPECT_EQ(queue_->Add(a, 0, 0, nullptr, nullptr, 0, 0, false), 0);  // already queued
  EXPECT_EQ(queue_->Add(nullptr, 0, 0, nullptr, nullptr, 0, 0, false), 0);

  auto rows = queue_->Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].position, 1);
  EXPECT_EQ(rows[0].id, 42);
  EXPECT_EQ(rows[0].startPriorityText, "High");
  EXPECT_EQ(rows[0].window, "<Nicht vorhanden>");
  EXPECT_EQ(rows[0].type, "A");
  EXPECT_EQ(rows[0].stateText, "Ready to start");
  EXPECT_EQ(rows[0].threadPriorityText, "Low");
  EXPECT_EQ(rows[1].stateText, "Prepare Thread");
  // Start priority 7 has no text, so the column is empty.
  EXPECT_EQ(rows[2].startPriorityText, "");
  // This item would never become ready, so it is removed here rather than left for TearDown to
  // wait on.
  queue_->DestroyThreads({idB});  // never becomes ready by itself
}

TEST_F(JobsThreadQ, FullListRefusesWithTheMessage) {
  MessageCapture messages;
  std::shared_ptr<ScriptedJob> held;
  // Seeding at INT_MAX - 1 gives this item INT_MAX. The next Add has no ID left and is refused
  // with the message, and so is an explicit INT_MAX seed; that makes two messages.
  EXPECT_EQ(queue_->Add(MakeJob(std::make_shared<Gate>()), 0, 0, nullptr, nullptr, 0, 0, false,
                        INT_MAX - 1),
            INT_MAX);
  EXPECT_EQ(queue_->Add(MakeJob(), 0, 0, nullptr, nullptr, 0, 0, false), 0);
  EXPECT_EQ(queue_->Add(MakeJob(), 0, 0, nullptr, nullptr, 0, 0, false, INT_MAX), 0);
  ASSERT_EQ(messages.Messages().size(), 2u);
  EXPECT_EQ(messages.Messages()[0],
            "Es können keine weiteren Aufträge\n angenommen werden, solange nicht alle "
            "Aufträge abgearbeitet sind.");
  EXPECT_EQ(queue_->Count(), 1);
  // The held job's gate is not in gates_, so it is stopped here so that TearDown can finish.
  queue_->StopThreads({INT_MAX});
}

TEST_F(JobsThreadQ, ReapLogsAndRemovesFinishedItems) {
  auto job = MakeJob(nullptr, "Quick");
  std::weak_ptr<ScriptedJob> weak = job;
  int id = queue_->Add(job, 0, 0, nullptr, nullptr, 0, 0, true);
  // From here on the queue holds the only strong reference, and reaping must release it.
  job.reset();
  ASSERT_TRUE(queue_->WaitIdle(std::chrono::seconds(10)));
  std::string protocol = queue_->Protocol();
  char line[64];
  std::snprintf(line, sizeof line, "Thread ID=%d finished: Finish  (", id);
  EXPECT_NE(protocol.find(line), std::string::npos) << protocol;
  // Newer lines come first, so the finish line precedes the start line.
  EXPECT_LT(protocol.find(line), protocol.find("was started."));  // newest first
  // The "Protokollbegin: " line is present but not at the very start of the protocol.
  EXPECT_EQ(protocol.rfind("Protokollbegin: ", 0), std::string::npos);
  EXPECT_NE(protocol.find("Protokollbegin: "), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

TEST_F(JobsThreadQ, ProtocolKeepsTheNewestLineAndCutsTheRest) {
  // Multi-byte characters count as one character each.
  std::string name(100, 'x');
  name += "\xC3\xA4";  // ä
  std::string before;
  while ((before = queue_->Protocol()).size() <= 10240 + 200) queue_->Log(name);
  queue_->Log("newest");
  std::string after = queue_->Protocol();
  // The newest line ends at the first CRLF; everything after it is the kept older text.
  std::size_t lineEnd = after.find("\r\n") + 2;
  EXPECT_EQ(after.rfind("newest  (", 0), 0u);
  std::string rest = after.substr(lineEnd);
  // The older text is cut to its first 10240 characters, not bytes.
  EXPECT_EQ(rest, QueueProtocol::Prefix(before, 10240));
  std::size_t characters = 0;
  // Only bytes that are not UTF-8 continuation bytes are counted, so each character counts once.
  for (unsigned char ch : rest) characters += (ch & 0xC0) != 0x80;
  EXPECT_EQ(characters, 10240u);
  // A prefix of two characters keeps the two-byte ä whole, giving three characters' worth of four
  // bytes.
  EXPECT_EQ(QueueProtocol::Prefix("a\xC3\xA4" "b", 2), "a\xC3\xA4");
}

TEST_F(JobsThreadQ, StopCommandsOnWaitingRunningAndFinalItems) {
  // With a maximum of 0, one item runs and the second stays waiting.
  queue_->SetMaxThreads(0);
  std::shared_ptr<ScriptedJob> running, waiting;
  int idRunning = AddHeld(0, &running);
  int idWaiting = AddHeld(0, &waiting);
  auto record = std::make_shared<WorkerRecord>();
  waiting->SetWorkerRecord(record);
  queue_->StartReady();
  ASSERT_TRUE(Eventually([&] { return running->inCalculate.load(); }));

  // A waiting job is canceled at once, and whoever waits for it hears of it.
  queue_->FinishThreads({idWaiting});
  EXPECT_EQ(waiting->State(), kStateCanceled);
  // Cancelling a waiting item signals its worker record at once, without the job ever running.
  EXPECT_TRUE(record->event.TryWait());
  EXPECT_EQ(waiting->calculateCalls.load(), 0);

  // A running job stops at its next check, skipping its second phase.
  queue_->StopThreads({idRunning});
  running->WaitUntilEnded();
  EXPECT_EQ(running->State(), kStateCanceled);
  EXPECT_EQ(running->finalizeCalls.load(), 0);

  // "Thread finishing" on a finished item changes nothing.
  auto done = MakeJob();
  int idDone = queue_->Add(done, 0, 0, nullptr, nullptr, 0, 0, false);
  // The state is set to final directly, so the finish command meets an item that has already
  // ended.
  done->StateRef().Store(kStateFinish);
  queue_->FinishThreads({idDone});
  EXPECT_EQ(done->State(), kStateFinish);
  std::string protocol = queue_->Protocol();
  // Each command writes its own protocol line.
  EXPECT_NE(protocol.find("try to finsh."), std::string::npos);
  EXPECT_NE(protocol.find("try to stop directly."), std::string::npos);
}

TEST_F(JobsThreadQ, DestroyOfARunningJobDefersTheRelease) {
  auto gate = std::make_shared<Gate>();
  gates_.push_back(gate);
  auto job = MakeJob(gate, "Victim");
  std::weak_ptr<ScriptedJob> weak = job;
  int id = queue_->Add(job, 0, 0, nullptr, nullptr, 0, 0, false);
  queue_->StartReady();
  ASSERT_TRUE(Eventually([&] { return job->inCalculate.load(); }));
  // The job reads its state through a cell it shares with the item; hold
  // the job only through the weak reference from here on.
  job.reset();
  queue_->DestroyThreads({id});
  queue_->Reap();
  // The item leaves the list right away, while the running thread keeps the job until it sees the
  // request and ends.
  EXPECT_EQ(queue_->Count(), 0);
  // The thread still runs: the job must still exist and see the request.
  ASSERT_TRUE(Eventually([&] { return weak.expired(); }));
  EXPECT_NE(queue_->Protocol().find("try to destroy."), std::string::npos);
}

TEST_F(JobsThreadQ, DestroyOfAWaitingJobSignalsItsRecord) {
  // The running held item with a maximum of 0 keeps the next item waiting.
  queue_->SetMaxThreads(0);
  AddHeld(0);
  queue_->StartReady();
  auto worker = MakeJob();
  std::weak_ptr<ScriptedJob> weak = worker;
  auto record = std::make_shared<WorkerRecord>();
  worker->SetWorkerRecord(record);
  int id = queue_->Add(worker, 0, 0, nullptr, nullptr, 0, 0, false);
  worker.reset();
  queue_->DestroyThreads({id});
  EXPECT_TRUE(record->event.TryWait());
  EXPECT_EQ(record->state.load(), kStateDestroyed);
  // A destroyed item that never ran is released during the command itself.
  EXPECT_TRUE(weak.expired());  // never ran: released at once
}

TEST_F(JobsThreadQ, HaltAndRestart) {
  std::shared_ptr<ScriptedJob> job;
  int id = AddHeld(0, &job);
  queue_->StartReady();
  ASSERT_TRUE(Eventually([&] { return job->inCalculate.load(); }));
  queue_->HaltRestart({id});
  EXPECT_EQ(queue_->ItemState(id), kStateHalt);
  EXPECT_EQ(CountInState(kStateHalt), 1);
  // The job blocks at its next state check: its loop stops counting.
  int loops = 0;
  // Halting is reached once the loop counter stays unchanged over 20 ms.
  ASSERT_TRUE(Eventually([&] {
    int before = job->loops.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loops = job->loops.load();
    return loops == before;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // A further 30 ms must not advance the counter either, proving the job is blocked rather than
  // slow.
  EXPECT_EQ(job->loops.load(), loops);
  queue_->HaltRestart({id});
  EXPECT_EQ(queue_->ItemState(id), kStateRunning);
  EXPECT_TRUE(Eventually([&] { return job->loops.load() > loops; }));
  EXPECT_NE(queue_->Protocol().find("suspended."), std::string::npos);
  EXPECT_NE(queue_->Protocol().find("resumed."), std::string::npos);

  // A halted job that is told to stop wakes up and ends.
  queue_->HaltRestart({id});
  queue_->StopThreads({id});
  job->WaitUntilEnded();
  EXPECT_EQ(job->State(), kStateCanceled);
  // A final item cannot be halted.
  queue_->HaltRestart({id});
  EXPECT_EQ(job->State(), kStateCanceled);
}

TEST_F(JobsThreadQ, HaltedWaitingItemIsNotStartedUntilRestarted) {
  int id = AddHeld(0);
  queue_->HaltRestart({id});
  // StartReady skips a halted item that is still waiting, and restarting it lets it run.
  queue_->StartReady();
  EXPECT_EQ(queue_->ItemState(id), kStateHalt);
  queue_->HaltRestart({id});
  EXPECT_TRUE(Eventually([&] { return queue_->ItemState(id) == kStateRunning; }));
}

TEST_F(JobsThreadQ, PositionUpAndDown) {
  int a = AddHeld(0), b = AddHeld(0), c = AddHeld(0);
  auto ids = [&] {
    std::vector<int> v;
    for (const auto& row : queue_->Rows()) v.push_back(row.id);
    return v;
  };
  // Each move swaps the item with its neighbour.
  queue_->PositionUp(c);
  EXPECT_EQ(ids(), (std::vector<int>{a, c, b}));
  queue_->PositionDown(a);
  EXPECT_EQ(ids(), (std::vector<int>{c, a, b}));
  // Moves past either end, and unknown IDs, leave the order unchanged.
  queue_->PositionUp(c);    // already first
  queue_->PositionDown(b);  // already last
  queue_->PositionUp(999);  // no such item
  EXPECT_EQ(ids(), (std::vector<int>{c, a, b}));
  EXPECT_EQ(queue_->Rows()[0].position, 1);
}

TEST_F(JobsThreadQ, ThreadAndStartPriorityCommands) {
  std::shared_ptr<ScriptedJob> job;
  int id = AddHeld(0, &job, kPriorityBelowNormal);
  queue_->StartReady();
  ASSERT_TRUE(Eventually([&] { return job->inCalculate.load(); }));
  // Calculate reads the thread's nice value, which must match the one derived from the thread
  // priority the item was added with.
  EXPECT_EQ(job->nice.load(), NiceForPriority(kPriorityBelowNormal));
  queue_->SetThreadPriority({id}, kPriorityIdle);  // lowering is always allowed
  EXPECT_EQ(queue_->Rows()[0].threadPriorityText, "Idle");
  EXPECT_EQ(job->ThreadPriority(), kPriorityIdle);
  queue_->SetStartPriority({id}, kPriorityLow);
  EXPECT_EQ(queue_->Rows()[0].startPriorityText, "Low");
  std::string protocol = queue_->Protocol();
  EXPECT_NE(protocol.find("new Thread Priority: Idle"), std::string::npos);
  EXPECT_NE(protocol.find("new Start Priority: Low"), std::string::npos);
}

TEST_F(JobsThreadQ, SettingsRejectBadInput) {
  MessageCapture messages;
  EXPECT_FALSE(queue_->SetRefreshTime(0));
  EXPECT_FALSE(queue_->SetRefreshTime(std::nan("")));
  EXPECT_FALSE(queue_->SetMaxThreads(-1));
  // Each of the three rejected settings reports one message and keeps the default refresh time of
  // 1.0.
  EXPECT_EQ(messages.Messages().size(), 3u);
  EXPECT_DOUBLE_EQ(queue_->RefreshTime(), 1.0);
  EXPECT_TRUE(queue_->SetRefreshTime(0.01));
  EXPECT_DOUBLE_EQ(queue_->RefreshTime(), 0.01);
}

TEST_F(JobsThreadQ, TimerTicksTheQueue) {
  queue_->SetRefreshTime(0.005);
  queue_->StartTimer();
  int id = queue_->Add(MakeJob(), 0, 0, nullptr, nullptr, 0, 0, false);
  EXPECT_GT(id, 0);
  // With the timer running every 5 ms, the job is started and reaped without any manual tick.
  EXPECT_TRUE(Eventually([&] { return queue_->Count() == 0; }));
  queue_->StopTimer();
}

TEST_F(JobsThreadQ, TestCommandRunsTenTestThreads) {
  MessageCapture messages;
  queue_->Test(std::chrono::milliseconds(1));
  EXPECT_TRUE(queue_->WaitIdle(std::chrono::seconds(20)));
  std::string protocol = queue_->Protocol();
  int started = 0;
  // Counts each start line of the ten TestThreads; no duplicate-call message may appear.
  for (std::size_t at = 0; (at = protocol.find("(TestThread::TestThread) was started.", at)) !=
                           std::string::npos;
       ++at)
    ++started;
  EXPECT_EQ(started, 10);
  EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(JobsThreadQ, LoadLimitsRiseStepByStep) {
  std::shared_ptr<ScriptedJob> a, b;
  AddHeld(0, &a);
  queue_->StartReady();
  ASSERT_TRUE(Eventually([&] { return a->inCalculate.load(); }));
  // StartReady adjusts once, but only if the job ran already by then.
  if (a->LoadLimit() < 0) queue_->AdjustLoadLimits();
  std::vector<float> limits{a->LoadLimit()};
  for (int i = 0; i < 6; ++i) {
    queue_->AdjustLoadLimits();
    limits.push_back(a->LoadLimit());
  }
  // Each pass raises the limit by 10 until it reaches 100, and the next pass wraps it back to 50.
  EXPECT_EQ(limits, (std::vector<float>{50, 60, 70, 80, 90, 100, 50}));
  // A running job with start priority 1 or more gets 80 in its item, 100 itself.
  AddHeld(kPriorityAboveNormal, &b);
  queue_->StartReady();
  ASSERT_TRUE(Eventually([&] { return b->inCalculate.load(); }));
  queue_->AdjustLoadLimits();
  // A start priority of 1 or more gives the job itself a limit of 100.
  EXPECT_EQ(b->LoadLimit(), 100);
}

TEST_F(JobsThreadQ, LoadValuesArePercentages) {
  // Memory usage reads as 100 percent until the first measurement.
  EXPECT_EQ(queue_->MemoryUsage(), 100);  // until measured
  queue_->MeasureLoad();
  EXPECT_GT(queue_->MemoryUsage(), 0);
  EXPECT_LE(queue_->MemoryUsage(), 100);
  EXPECT_GE(queue_->CpuUsage(), 0);
  EXPECT_LE(queue_->CpuUsage(), 100);
  EXPECT_EQ(queue_->GpuLoad(), 0);
}

TEST_F(JobsThreadQ, WithTheIdleLookReadyJobsStartWithoutATick) {
  // The window's timer stands still while its thread waits for workers that
  // were added without a refresh: the queue starts them by itself.
  AddHeld(kPriorityNormal);
  // With the idle look on, the second item starts without any StartReady or Tick.
  queue_->SetIdleLook(true);
  AddHeld(kPriorityNormal);
  ASSERT_TRUE(Eventually([&] { return CountInState(kStateRunning) == 2; }));
}
