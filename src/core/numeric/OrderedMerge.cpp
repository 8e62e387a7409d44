/*
 * Merge steps run in block-number order: Deliver parks a step in waiting_, and RunReadyLocked runs
 * the steps while the smallest waiting number equals next_. Flush moves next_ over numbers that
 * were never delivered, so the later steps run.
 */
#include "numeric/OrderedMerge.h"

#include <utility>

namespace kestrel {

std::int64_t OrderedMerge::NewBlock() {
  std::lock_guard lock(mutex_);
  return issued_++;
}

void OrderedMerge::Deliver(std::int64_t block, std::function<void()> merge) {
  std::lock_guard lock(mutex_);
  if (block < next_) return;  // flushed past already
  // An empty merge becomes a step that does nothing, so its block still moves next_ forward and
  // the blocks after it can run.
  waiting_[block] = merge ? std::move(merge) : std::function<void()>([] {});
  RunReadyLocked();
}

void OrderedMerge::Flush() {
  std::lock_guard lock(mutex_);
  while (!waiting_.empty()) {
    next_ = waiting_.begin()->first;
    RunReadyLocked();
  }
  if (next_ < issued_) next_ = issued_;
}

std::size_t OrderedMerge::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void OrderedMerge::RunReadyLocked() {
  // The steps run under the lock: one at a time, in block order.
  for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_; it = waiting_.begin()) {
    std::function<void()> step = std::move(it->second);
    waiting_.erase(it);
    ++next_;
    step();
  }
}

}  // namespace kestrel
