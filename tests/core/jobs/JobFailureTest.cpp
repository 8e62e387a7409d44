// Jobs that fail the hard way: nothing leaves a job's thread (a job whose
// own Run throws ends as an error, memory running out is counted), parts
// run side by side hand their exception back, and a manager passes a stop
// on to the work its workers share.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "JobTestUtil.h"
#include "support/MemoryShortage.h"
#include "jobs/CalcList.h"
#include "numeric/ParallelParts.h"

using namespace kestrel;
using namespace kestrel::testing;

namespace {

// A job whose own Run (not Calculate) throws, as a manager's Run may when an
// allocation fails.
class ThrowingRunJob : public CalcThread {
 public:
  bool outOfMemory = true;
  int Run() override {
    if (outOfMemory) throw std::bad_alloc();
    throw std::runtime_error("broken");
  }
};

// A manager whose worker loops until the manager's stop reaches it.
class StoppingManager : public CalcList {
 public:
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

 protected:
  void OnStopRequested() override { stop->store(true); }
};

class LoopUntilStopped : public CalcThread {
 public:
  explicit LoopUntilStopped(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  bool Calculate() override {
    // Bounded, so that a stop that never comes fails the test instead of hanging it.
    Eventually([this] { return stop_->load(); }, std::chrono::seconds(30));
    return stop_->load();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace

TEST(JobsFailure, ExceptionOfARunEndsTheJobAsAnError) {
  for (const bool outOfMemory : {true, false}) {
    SCOPED_TRACE(outOfMemory);
    auto job = std::make_shared<ThrowingRunJob>();
    job->outOfMemory = outOfMemory;
    const int before = MemoryShortages();
    ASSERT_TRUE(job->StartThread(kPriorityNormal));
    job->WaitUntilEnded();
    EXPECT_EQ(job->State(), kStateError);
    EXPECT_EQ(MemoryShortages() - before, outOfMemory ? 1 : 0);
  }
}

TEST(JobsFailure, MemoryRunningOutInCalculateIsCounted) {
  class NoMemoryJob : public CalcThread {
    bool Calculate() override { throw std::bad_alloc(); }
  };
  auto job = std::make_shared<NoMemoryJob>();
  const int before = MemoryShortages();
  EXPECT_EQ(job->Run(), kStateError);
  EXPECT_EQ(MemoryShortages() - before, 1);
}

TEST(JobsFailure, PartsHandTheirExceptionBackAfterAllHaveEnded) {
  std::atomic<int> ended{0};
  EXPECT_THROW(RunParts(4,
                        [&](int w) {
                          ended.fetch_add(1);
                          if (w == 2) throw std::bad_alloc();
                        }),
               std::bad_alloc);
  EXPECT_EQ(ended.load(), 4);
  std::atomic<int> sum{0};
  RunParts(3, [&](int w) { sum.fetch_add(w + 1); });
  EXPECT_EQ(sum.load(), 6);
}

TEST(JobsFailure, ManagerPassesItsStopOnToTheWork) {
  auto manager = std::make_shared<StoppingManager>();
  manager->SetQueueWorkers(false);
  auto worker = std::make_shared<LoopUntilStopped>(manager->stop);
  ASSERT_TRUE(manager->AddWorker(worker, false));
  manager->SetState(kStateStopNow);
  manager->WaitForWorkers(std::chrono::milliseconds(1));
  worker->WaitUntilEnded();
  EXPECT_TRUE(manager->stop->load());
  EXPECT_EQ(worker->State(), kStateFinish);
}
