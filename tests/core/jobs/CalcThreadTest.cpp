/*
 * Tests the life cycle of one calculation job: how the results of its two phases map to a final
 * state, and how stop or destroy requests written into its state while Calculate runs change which
 * phases run. It also covers how the end is announced to subscribed listeners and to a waiting
 * worker record, and how a started thread keeps the job alive. Later cases cover the fraction
 * sequence of CThreadBasic, starting through the global queue installed by SetJobQueue (both
 * immediately and queued), and TestThread's reaction to a second run. Jobs come from MakeJob and
 * wait at a Gate when a case must act while Calculate is still running.
 */
#include <gtest/gtest.h>

#include "JobTestUtil.h"
#include "jobs/CThreadTrafo.h"
#include "jobs/JobContext.h"
#include "jobs/JobNotices.h"
#include "jobs/TestThread.h"
#include "jobs/ThreadQ.h"

using namespace kestrel;
using namespace kestrel::testing;

// Run returns the final state and also leaves it in State(). Finalize is expected exactly once in
// all four cases, so a false Calculate does not skip the second phase. For example, calculate
// false with finalize true still ends in kStateFinish.
TEST(JobsCalcThread, RunEndsInTheMappedFinalState) {
  const struct {
    bool calculate;
    bool finalize;
    int final;
  } cases[] = {
      {true, true, kStateFinish},
      {false, true, kStateFinish},  // only the second phase decides
      {true, false, kStateError},
      {false, false, kStateError},
  };
  for (const auto& c : cases) {
    auto job = MakeJob();
    job->calculateResult = c.calculate;
    job->finalizeResult = c.finalize;
    // The streamed flags identify which case failed.
    EXPECT_EQ(job->Run(), c.final) << c.calculate << c.finalize;
    EXPECT_EQ(job->State(), c.final);
    EXPECT_EQ(job->finalizeCalls.load(), 1);
  }
}

TEST(JobsCalcThread, StopRequestsDuringCalculate) {
  // 242 skips Finalize, 241 runs it; both end "Canceled". 252 (destroyed
  // from the queue) skips Finalize and ends "Destoryed". The job's own state
  // changes must not overwrite the request.
  const struct {
    int request;
    int finalizeCalls;
    int final;
  } cases[] = {{kStateStopNow, 0, kStateCanceled},
               {kStateTryStop, 1, kStateCanceled},
               {kStateDestroyed, 0, kStateDestroyed}};
  for (const auto& c : cases) {
    auto gate = std::make_shared<Gate>();
    auto job = MakeJob(gate);
    ASSERT_TRUE(job->StartThread(kPriorityNormal));
    // Waiting for inCalculate makes the request land inside the gate loop, where StopRequested is
    // polled. A request stored earlier would test the before-Run path instead.
    ASSERT_TRUE(Eventually([&] { return job->inCalculate.load(); }));
    // StateRef writes the job's state cell directly, the same way a queue command would.
    job->StateRef().Store(c.request);
    job->WaitUntilEnded();
    EXPECT_EQ(job->finalizeCalls.load(), c.finalizeCalls) << c.request;
    EXPECT_EQ(job->State(), c.final) << c.request;
  }
}

// A stop stored before Run means neither phase is entered, yet Run still maps the request to
// kStateCanceled.
TEST(JobsCalcThread, StopBeforeRunSkipsTheMainWork) {
  auto job = MakeJob();
  job->StateRef().Store(kStateStopNow);
  EXPECT_EQ(job->Run(), kStateCanceled);
  EXPECT_EQ(job->calculateCalls.load(), 0);
  EXPECT_EQ(job->finalizeCalls.load(), 0);
}

// The exception from Calculate must not leave Run. It becomes kStateError, and Finalize is not
// called afterwards.
TEST(JobsCalcThread, ThrowingCalculateEndsInError) {
  auto job = MakeJob();
  job->throwInCalculate = true;
  EXPECT_EQ(job->Run(), kStateError);
  EXPECT_EQ(job->finalizeCalls.load(), 0);
}

TEST(JobsCalcThread, FailingFinalizeSignalsTheWorkerRecord) {
  auto job = MakeJob();
  job->finalizeResult = false;
  auto record = std::make_shared<WorkerRecord>();
  job->SetWorkerRecord(record);
  ASSERT_TRUE(job->StartThread(kPriorityNormal));
  // The wait is bounded, so a record that is never signalled fails the case instead of hanging it.
  // The record must carry the final state kStateError.
  EXPECT_TRUE(record->event.WaitFor(std::chrono::seconds(10)));
  EXPECT_EQ(record->state.load(), kStateError);
  job->WaitUntilEnded();
}

TEST(JobsCalcThread, EndNoticeReachesListenersUntilUnsubscribed) {
  std::mutex mutex;
  std::vector<JobNotice> seen;
  int id = JobNotices::Subscribe([&](const JobNotice& n) {
    std::lock_guard lock(mutex);
    // The listener is called from the job's thread, so the vector is guarded by the mutex, and
    // only end notices are kept.
    if (n.kind == JobNotice::kJobEnded) seen.push_back(n);
  });
  ASSERT_GT(id, 0);
  int view = 0;
  auto job = MakeJob(nullptr, "Noticed");
  // The name given to MakeJob and this view pointer are what the end notice must carry back.
  job->SetView(&view);
  ASSERT_TRUE(job->StartThread(kPriorityNormal));
  job->WaitUntilEnded();
  JobNotices::Unsubscribe(id);
  // This job ends after Unsubscribe, so its notice must not reach the vector and the count stays
  // at one.
  MakeJob()->Run();
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "Noticed");
  EXPECT_EQ(seen[0].className, "ScriptedJob");
  EXPECT_EQ(seen[0].state, kStateFinish);
  EXPECT_EQ(seen[0].view, &view);
}

TEST(JobsCalcThread, ListenerMayUnsubscribeItself) {
  int id = 0;
  int calls = 0;
  id = JobNotices::Subscribe([&](const JobNotice&) {
    ++calls;
    // Unsubscribing from inside the callback must be allowed. The second Run then reaches no
    // listener, so calls stays at 1.
    JobNotices::Unsubscribe(id);
  });
  MakeJob()->Run();
  MakeJob()->Run();
  EXPECT_EQ(calls, 1);
}

TEST(JobsCalcThread, RunningJobOutlivesEveryOtherReference) {
  auto gate = std::make_shared<Gate>();
  auto job = MakeJob(gate);
  std::weak_ptr<ScriptedJob> weak = job;
  ASSERT_TRUE(job->StartThread(kPriorityNormal));
  EXPECT_FALSE(job->StartThread(kPriorityNormal));  // one thread per job
  ASSERT_TRUE(Eventually([&] { return job->inCalculate.load(); }));
  // Once the test drops its only strong reference, the running thread must still own the job. The
  // weak pointer may expire only after the gate opens and the thread ends.
  job.reset();
  EXPECT_FALSE(weak.expired());
  gate->Open();
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

TEST(JobsCalcThread, JobNotOwnedBySharedPtrCannotStartAThread) {
  ScriptedJob job;
  // StartThread is refused for a job that no shared_ptr owns, but Run still works synchronously on
  // the caller's thread.
  EXPECT_FALSE(job.StartThread(kPriorityNormal));
  EXPECT_EQ(job.Run(), kStateFinish);  // it can still run in the calling thread
}

TEST(JobsCalcThread, NextFractionSequence) {
  CThreadBasic job;
  // After 0, each denominator n from 2 upward yields its odd numerators below n in order. So 3/6
  // repeats 0.5, and 2/3 and 2/5 never appear.
  const float expected[] = {0.0f, 0.5f, 1.0f / 3, 0.25f, 0.75f, 0.2f, 0.6f, 1.0f / 6, 0.5f, 5.0f / 6, 1.0f / 7};
  for (float e : expected) EXPECT_FLOAT_EQ(job.NextFraction(), e);
}

TEST(JobsCalcThread, StartPriority16RunsInsideStartWithoutQueue) {
  auto queue = ThreadQ::Create();
  SetJobQueue(queue);
  struct Immediate : CThreadBasic {
    std::thread::id ranOn;
    bool Calculate() override {
      ranOn = std::this_thread::get_id();
      return true;
    }
  };
  auto job = std::make_shared<Immediate>();
  // kStartImmediately as the start priority makes Start run the job synchronously instead of
  // queueing it.
  job->SetPriorities(kPriorityNormal, kStartImmediately);
  int argument = 0;
  EXPECT_TRUE(job->Start("", &argument));
  // Calculate ran on the caller's thread, the queue stayed empty, no "was started" line was
  // logged, and the argument pointer was kept unchanged.
  EXPECT_EQ(job->ranOn, std::this_thread::get_id());
  EXPECT_EQ(job->State(), kStateFinish);
  EXPECT_EQ(job->StartArgument(), &argument);
  EXPECT_EQ(queue->Count(), 0);
  EXPECT_EQ(queue->Protocol().find("was started"), std::string::npos);
  // Removing the global queue keeps later cases from seeing this one.
  SetJobQueue(nullptr);
}

TEST(JobsCalcThread, StartQueuesTheJobAndTrafoTakesItsMode) {
  auto queue = ThreadQ::Create();
  SetJobQueue(queue);
  struct Trafo : CThreadTrafo {
    Gate gate;
    // Start passes its mode name to this lookup, and Mode() must then hold the returned index; 8
    // is simply the value chosen for "HK".
    int ModeIndexOf(const std::string& name) const override { return name == "HK" ? 8 : -1; }
    bool Calculate() override {
      // Blocking here keeps the job queued or running while the second Start is tried.
      gate.open.wait(false);
      return true;
    }
  };
  auto job = std::make_shared<Trafo>();
  job->SetName("Trafo");
  EXPECT_TRUE(job->Start("HK", nullptr));
  EXPECT_EQ(job->Mode(), 8);
  // A job that is already queued or running cannot be started again.
  EXPECT_FALSE(job->Start("HK", nullptr));  // already queued or running
  job->gate.Open();
  EXPECT_TRUE(queue->WaitIdle(std::chrono::seconds(10)));
  job->WaitUntilEnded();
  EXPECT_EQ(job->State(), kStateFinish);
  // The protocol line names both the class and the job name given by SetName.
  EXPECT_NE(queue->Protocol().find("(CThreadTrafo::Trafo) was started."), std::string::npos);
  SetJobQueue(nullptr);
}

TEST(JobsCalcThread, TestThreadComplainsWhenEnteredTwice) {
  MessageCapture messages;
  auto job = std::make_shared<TestThread>(std::chrono::milliseconds(1));
  EXPECT_EQ(job->Name(), "TestThread");
  // The first Run must produce no message. The second Run of the same object still ends in
  // kStateFinish but produces exactly one message.
  EXPECT_EQ(job->Run(), kStateFinish);
  EXPECT_TRUE(messages.Messages().empty());
  EXPECT_EQ(job->Run(), kStateFinish);
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"Doppelaufruf von TestThread!"});
}
