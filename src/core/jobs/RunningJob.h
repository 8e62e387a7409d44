#pragma once
// Counts a job on its document while it runs: the counter goes up when the
// guard is made and down when it goes out of scope.
#include <atomic>

namespace kestrel {

class RunningJob {
 public:
  explicit RunningJob(std::atomic<int>* counter) : counter_(counter) {
    if (counter_) counter_->fetch_add(1);
  }
  ~RunningJob() {
    if (counter_) counter_->fetch_sub(1);
  }
  RunningJob(const RunningJob&) = delete;
  RunningJob& operator=(const RunningJob&) = delete;

 private:
  std::atomic<int>* counter_;
};

}  // namespace kestrel
