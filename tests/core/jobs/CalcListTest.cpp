#include <gtest/gtest.h>

#include <set>

#include "JobTestUtil.h"
#include "jobs/CalcList.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

using namespace kestrel;
using namespace kestrel::testing;

namespace {

// A worker that reports its index through its record.
class IndexWorker : public CalcThread {
 public:
  explicit IndexWorker(int index, std::atomic<int>* runs) : index_(index), runs_(runs) {}
  bool Calculate() override {
    runs_[index_].fetch_add(1);
    Record()->index = index_;
    return true;
  }

 private:
  int index_;
  std::atomic<int>* runs_;
};

// A manager that counts the OnWorkerDone calls per worker.
class CountingManager : public CalcList {
 public:
  std::vector<int> doneIndices;
  void OnWorkerDone(WorkerNode& node) override {
    doneIndices.push_back(node.record->index);
    CalcList::OnWorkerDone(node);
  }
};

class JobsCalcList : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    queue_ = ThreadQ::Create();
    queue_->SetRefreshTime(0.005);
    SetJobQueue(queue_);
  }
  void TearDown() override {
    EXPECT_TRUE(queue_->WaitIdle(std::chrono::seconds(20)));
    SetJobQueue(nullptr);
  }
  std::shared_ptr<ThreadQ> queue_;
};

}  // namespace

// Workers started at once (false) or through the queue (true): every worker
// runs once and is merged once.
TEST_P(JobsCalcList, EveryWorkerRunsAndIsMergedOnce) {
  constexpr int kWorkers = 60;
  std::atomic<int> runs[kWorkers] = {};
  CountingManager manager;
  manager.SetQueueWorkers(GetParam());
  for (int i = 0; i < kWorkers; ++i)
    ASSERT_TRUE(manager.AddWorker(std::make_shared<IndexWorker>(i, runs), i % 10 == 0));
  manager.WaitForWorkers(std::chrono::milliseconds(1));
  std::set<int> merged(manager.doneIndices.begin(), manager.doneIndices.end());
  EXPECT_EQ(manager.doneIndices.size(), static_cast<std::size_t>(kWorkers));
  EXPECT_EQ(merged.size(), static_cast<std::size_t>(kWorkers));
  for (int i = 0; i < kWorkers; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  for (const auto& node : manager.Workers()) {
    EXPECT_EQ(node.waitState, kWaitSeen);
    EXPECT_EQ(node.record->state.load(), kStateFinish);
  }
}

INSTANTIATE_TEST_SUITE_P(Jobs, JobsCalcList, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Queued" : "AtOnce"; });

TEST(JobsCalcListWorkers, NewWorkerRecordAndNodeOrder) {
  CalcList manager;
  manager.SetQueueWorkers(false);
  auto gate = std::make_shared<Gate>();
  auto first = MakeJob(gate);
  auto second = MakeJob(gate);
  ASSERT_TRUE(manager.AddWorker(first, false));
  ASSERT_TRUE(manager.AddWorker(second, false));
  ASSERT_EQ(manager.Workers().size(), 2u);
  EXPECT_EQ(manager.Workers().front().record.get(), second->Record());  // newest first
  EXPECT_EQ(first->Record()->phase.load(), 1);
  EXPECT_EQ(first->Record()->index, -1);
  EXPECT_FALSE(manager.Workers().front().borrowed);
  gate->Open();
  manager.WaitForWorkers(std::chrono::milliseconds(1));
  // At-once workers run below normal priority.
  EXPECT_EQ(first->nice.load(), NiceForPriority(kPriorityBelowNormal));
  first->WaitUntilEnded();
  second->WaitUntilEnded();
}

TEST(JobsCalcListWorkers, FailedAndRefusedWorkersDoNotBlockTheManager) {
  CalcList manager;
  manager.SetQueueWorkers(false);
  auto failing = MakeJob();
  failing->finalizeResult = false;
  ASSERT_TRUE(manager.AddWorker(failing, false));
  // A worker that already runs elsewhere is refused but still counted as done.
  auto gate = std::make_shared<Gate>();
  auto busy = MakeJob(gate);
  ASSERT_TRUE(busy->StartThread(kPriorityNormal));
  EXPECT_FALSE(manager.AddWorker(busy, false));
  // A borrowed record is used as given.
  auto own = std::make_shared<WorkerRecord>();
  ASSERT_TRUE(manager.AddWorker(MakeJob(), false, own));
  EXPECT_TRUE(manager.Workers().front().borrowed);
  EXPECT_FALSE(manager.AddWorker(nullptr, false));
  manager.WaitForWorkers(std::chrono::milliseconds(1));
  EXPECT_EQ(failing->Record()->state.load(), kStateError);
  EXPECT_EQ(own->state.load(), kStateFinish);
  gate->Open();
  busy->WaitUntilEnded();
  failing->WaitUntilEnded();
}

TEST(JobsCalcListWorkers, MoreWorkersOnlyWithinTheLoadLimitAndThreadCount) {
  auto queue = ThreadQ::Create();
  queue->SetRefreshTime(0.005);
  SetJobQueue(queue);
  queue->SetMaxThreads(3);
  queue->MeasureLoad();

  // Workers that can take more work, held at a gate until the manager has
  // added as many as it may.
  struct Manager : CThreadBasic {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::atomic<int> more{0};
    std::atomic<bool> workLeft{true};
    bool StartMoreWorkers(int, void*) override {
      if (!workLeft.load()) return true;
      more.fetch_add(1);
      auto worker = MakeJob(gate);
      AddWorker(worker, true);
      worker->Record()->phase.store(kPhaseMoreWork);
      return true;
    }
  };

  // Without a load limit no further worker is added.
  {
    Manager manager;
    auto first = MakeJob();
    ASSERT_TRUE(manager.AddWorker(first, true));
    first->Record()->phase.store(kPhaseMoreWork);
    manager.WaitForWorkers(std::chrono::milliseconds(1));
    EXPECT_EQ(manager.more.load(), 0);
  }
  // With a limit above the load: workers are added until 3 are unfinished.
  {
    Manager manager;
    manager.SetLoadLimit(1000.0f);
    auto first = MakeJob(manager.gate);
    ASSERT_TRUE(manager.AddWorker(first, true));
    first->Record()->phase.store(kPhaseMoreWork);
    int added = 0;
    std::thread opener([&] {
      Eventually([&] { return manager.more.load() >= 2; });
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      // No more work from here on; workers that end now would make room.
      manager.workLeft.store(false);
      added = manager.more.load();
      manager.gate->Open();
    });
    manager.WaitForWorkers(std::chrono::milliseconds(1));
    opener.join();
    EXPECT_EQ(added, 2);  // 1 + 2 = MaxThreads unfinished
  }
  // A busy loader thread holds further workers back.
  {
    SetLoaderBusyProbe([] { return true; });
    Manager manager;
    manager.SetLoadLimit(1000.0f);
    auto first = MakeJob(manager.gate);
    ASSERT_TRUE(manager.AddWorker(first, true));
    first->Record()->phase.store(kPhaseMoreWork);
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      manager.gate->Open();
    });
    manager.WaitForWorkers(std::chrono::milliseconds(1));
    opener.join();
    EXPECT_EQ(manager.more.load(), 0);
    SetLoaderBusyProbe(nullptr);
  }
  EXPECT_TRUE(queue->WaitIdle(std::chrono::seconds(20)));
  SetJobQueue(nullptr);
}
