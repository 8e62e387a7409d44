#pragma once
// A manager job that is itself placed in the thread queue and can add
// workers while it runs, as the machine's load allows.

#include <chrono>
#include <mutex>
#include <string>

#include "jobs/CalcList.h"

namespace kestrel {

class CThreadBasic : public CalcList {
 public:
  const char* ClassName() const override { return "CThreadBasic"; }

  // Hands the job to the application's thread queue (with its thread and
  // start priority, view and document) or, with start priority 16, runs it
  // at once in the calling thread. Without a queue, or when the job is not
  // owned by a shared_ptr, it runs at once as well. False when the job is
  // already queued or running, or the queue refused it.
  virtual bool Start(const std::string& argument, void* startArgument);

  // Adds workers while the job runs; called by WaitForWorkers when the load
  // allows. The default adds none.
  virtual bool StartMoreWorkers(int /*dataSet*/, void* /*data*/) { return true; }

  // WaitForWorkers of CalcList, which also calls StartMoreWorkers(dataSet,
  // data) after a round in which no worker finished, when: the job's load
  // limit is above 0, the larger of the queue's memory and CPU usage is below
  // it, at least one and fewer than MaxParallelThreads workers are
  // unfinished, the loader thread is idle, and every worker record has
  // phase 3.
  void WaitForWorkers(std::chrono::milliseconds pause = std::chrono::milliseconds(10),
                      int dataSet = 0, void* data = nullptr);

  // 0, 1/2, 1/3, 1/4, 3/4, 1/5, 3/5, 1/6, 3/6, 5/6, 1/7, ...
  float NextFraction();

  // The queue's maximum number of threads, 1 without a queue.
  int MaxParallelThreads() const;

  // The larger of the queue's memory and CPU usage, 100 without a queue.
  static float MachineLoad();

 private:
  std::mutex fractionMutex_;
  int numerator_ = 0;
  int denominator_ = 0;
};

}  // namespace kestrel
