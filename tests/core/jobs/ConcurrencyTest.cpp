/*
 * Stress tests for the job queue under several threads. In them, threads add jobs while another
 * thread ticks and reads rows, managers queue their own workers in parallel, and stop, halt,
 * destroy and finish commands race with jobs that end by themselves. CountedJob records for each
 * job how often it ran. Through the shared Tally it also records the most Calculate calls in
 * progress at once. The checks then demand that no job ran twice and that jobs which could not be
 * cancelled ran exactly once. The fixture installs a fresh queue with a short refresh time as the
 * global job queue and removes it in TearDown.
 */
#include <gtest/gtest.h>

#include <thread>

#include "JobTestUtil.h"
#include "jobs/CThreadBasic.h"
#include "jobs/JobContext.h"
#include "jobs/JobNotices.h"
#include "jobs/ThreadQ.h"

using namespace kestrel;
using namespace kestrel::testing;

namespace {

// Counts its runs and how many jobs of its kind run at the same time.
struct Tally {
  // Number of Calculate calls in progress right now.
  std::atomic<int> current{0};
  // Highest value current has reached.
  std::atomic<int> peak{0};
};

class CountedJob : public CalcThread {
 public:
  CountedJob(std::atomic<int>* runs, Tally* tally) : runs_(runs), tally_(tally) {}
  bool Calculate() override {
    // fetch_add returns the old value, so adding 1 gives the count that includes this call.
    int now = tally_->current.fetch_add(1) + 1;
    int peak = tally_->peak.load();
    // The compare-exchange raises peak only while now exceeds it. On failure peak is reloaded, so
    // if another thread stores a higher value first, the loop stops (for example peak 2 and now 3,
    // but another thread wrote 4).
    while (now > peak && !tally_->peak.compare_exchange_weak(peak, now)) {
    }
    runs_->fetch_add(1);
    // Yielding widens the overlap between concurrent runs, so that they show up in peak.
    std::this_thread::yield();
    tally_->current.fetch_sub(1);
    return true;
  }

 private:
  std::atomic<int>* runs_;
  Tally* tally_;
};

class JobsConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    queue_ = ThreadQ::Create();
    // A 5 ms refresh makes the queue's timer tick often during the stress.
    queue_->SetRefreshTime(0.005);
    SetJobQueue(queue_);
  }
  void TearDown() override { SetJobQueue(nullptr); }
  std::shared_ptr<ThreadQ> queue_;
};

}  // namespace

TEST_F(JobsConcurrency, ManyAddersNoJobLostOrRunTwice) {
  constexpr int kAdders = 4;
  constexpr int kPerAdder = 150;
  // One counter per job, indexed by a * kPerAdder + i, so no two adders share a slot.
  std::vector<std::atomic<int>> runs(kAdders * kPerAdder);
  Tally tally;
  std::atomic<int> ended{0};
  int listener = JobNotices::Subscribe([&](const JobNotice& n) {
    if (n.kind == JobNotice::kJobEnded && n.state == kStateFinish) ended.fetch_add(1);
  });
  queue_->SetMaxThreads(2);
  std::vector<std::thread> adders;
  for (int a = 0; a < kAdders; ++a) {
    adders.emplace_back([&, a] {
      for (int i = 0; i < kPerAdder; ++i) {
        auto job = std::make_shared<CountedJob>(&runs[a * kPerAdder + i], &tally);
        // Start priorities cycle through -1, 0 and 1, and every seventh job passes true as the
        // last argument, so the different kinds of items are mixed in one list.
        int id = queue_->Add(job, kPriorityNormal, (i % 3) - 1, nullptr, nullptr, 0, 0, i % 7 == 0);
        EXPECT_GT(id, 0);
      }
    });
  }
  // The user-interface side ticks and reads the list meanwhile.
  std::thread ui([&] {
    // Ticks and Rows from another thread race with the adders' Add calls on the same list.
    for (int i = 0; i < 200; ++i) {
      queue_->Tick();
      (void)queue_->Rows();
    }
  });
  for (auto& t : adders) t.join();
  ui.join();
  EXPECT_TRUE(queue_->WaitIdle(std::chrono::seconds(60)));
  // End notices may trail the empty list, so their count is polled.
  EXPECT_TRUE(Eventually([&] { return ended.load() == kAdders * kPerAdder; }));
  JobNotices::Unsubscribe(listener);
  for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  // A pass may start one job beyond the maximum, so with a maximum of 2 at most 3 jobs may
  // overlap.
  EXPECT_LE(tally.peak.load(), 3);  // running <= maximum admits one more
}

TEST_F(JobsConcurrency, ManagersInParallelEachGetAllTheirWorkers) {
  // Managers run on their own threads (not through the queue, so they do
  // not take the places their workers need) and queue their workers.
  constexpr int kManagers = 3;
  constexpr int kWorkers = 80;
  struct Manager : CThreadBasic {
    std::vector<std::atomic<int>> runs = std::vector<std::atomic<int>>(kWorkers);
    Tally tally;
    int merged = 0;
    bool Calculate() override {
      for (int i = 0; i < kWorkers; ++i)
        if (!AddWorker(std::make_shared<CountedJob>(&runs[i], &tally), i % 5 == 0)) return false;
      // Waits for all of its workers, polling every 1 ms.
      WaitForWorkers(std::chrono::milliseconds(1));
      return true;
    }
    void OnWorkerDone(WorkerNode& node) override {
      ++merged;
      // Calling the base keeps its handling of the finished worker; only the count is added.
      CalcList::OnWorkerDone(node);
    }
  };
  std::vector<std::shared_ptr<Manager>> managers;
  for (int m = 0; m < kManagers; ++m) {
    managers.push_back(std::make_shared<Manager>());
    ASSERT_TRUE(managers.back()->StartThread(kPriorityNormal));
  }
  for (auto& m : managers) {
    m->WaitUntilEnded();
    EXPECT_EQ(m->State(), kStateFinish);
    // Each of a manager's workers must be merged back exactly once, and none may be lost to
    // another manager.
    EXPECT_EQ(m->merged, kWorkers);
    for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(m->runs[i].load(), 1);
  }
  EXPECT_TRUE(queue_->WaitIdle(std::chrono::seconds(60)));
}

TEST_F(JobsConcurrency, CommandsRaceWithRunningJobs) {
  // Stop, halt and destroy requests against jobs that end on their own at the
  // same time: every job ends exactly once and the list empties.
  constexpr int kJobs = 120;
  std::vector<std::atomic<int>> runs(kJobs);
  Tally tally;
  std::vector<int> ids;
  for (int i = 0; i < kJobs; ++i)
    ids.push_back(queue_->Add(std::make_shared<CountedJob>(&runs[i], &tally), 0, 0, nullptr,
                              nullptr, 0, 0, false));
  // One tick first, so that some jobs are already running when the commands arrive.
  queue_->Tick();
  for (int i = 0; i < kJobs; i += 4) {
    // Each group of four gets a different command. Halting twice halts and then restarts, so that
    // job must still end normally.
    queue_->StopThreads({ids[i]});
    queue_->HaltRestart({ids[i + 1]});
    queue_->HaltRestart({ids[i + 1]});
    queue_->DestroyThreads({ids[i + 2]});
    queue_->FinishThreads({ids[i + 3]});
  }
  EXPECT_TRUE(queue_->WaitIdle(std::chrono::seconds(60)));
  // Stopped, destroyed or finished jobs may have been cancelled before they ran, so these may be 0
  // but never 2.
  for (int i = 0; i < kJobs; ++i) EXPECT_LE(runs[i].load(), 1) << i;
  // Only the halted-and-restarted jobs are certain to run exactly once.
  for (int i = 1; i < kJobs; i += 4) EXPECT_EQ(runs[i].load(), 1) << i;  // only halted
}
