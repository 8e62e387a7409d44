#pragma once
// The test job of the thread queue: waits a few steps and finishes.

#include <atomic>
#include <chrono>

#include "jobs/CThreadBasic.h"

namespace kestrel {

class TestThread : public CThreadBasic {
 public:
  explicit TestThread(std::chrono::milliseconds step = std::chrono::seconds(1));
  const char* ClassName() const override { return "TestThread"; }

  // Complains when entered a second time, then waits in steps (at most three)
  // until its state is "Final Complete"; returns true.
  bool Calculate() override;

 private:
  std::chrono::milliseconds step_;
  std::atomic<int> calls_{0};
};

}  // namespace kestrel
