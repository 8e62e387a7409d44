#pragma once
// OrderedMerge: the partial sums of numbered blocks of work added into a
// shared map in block order, whatever order the blocks end in.
//
// Floating-point sums depend on their order. Workers that add into a map as
// they end make every cell's sum depend on thread timing, so two runs differ
// in the last bits. Here each block hands in its additions as a merge step;
// the steps run one at a time, block 0 first, then 1, ... (a step that
// arrives early waits for the blocks before it). A run cut into the same
// blocks then gives the same bits run after run and for any number of
// threads.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace kestrel {

// One addition into a map cell (value and reference), as a block keeps it
// until its turn in the merge.
struct CellAddition {
  std::int64_t cell;
  double value, weight;
};

class OrderedMerge {
 public:
  // The next block number, in the order the work is cut (0, 1, 2, ...).
  std::int64_t NewBlock();

  // Hands in the merge step of `block`; it runs when every earlier block has
  // been merged (possibly at once, on this thread), followed by the waiting
  // steps of the blocks after it. Every numbered block hands in one step,
  // an empty one when it added nothing.
  void Deliver(std::int64_t block, std::function<void()> merge);

  // Runs the steps still waiting, in block order, past blocks that never
  // handed one in (their work was not started or was destroyed).
  void Flush();

  // Steps handed in that wait for an earlier block.
  std::size_t Waiting() const;

 private:
  void RunReadyLocked();

  mutable std::mutex mutex_;
  std::int64_t issued_ = 0;
  std::int64_t next_ = 0;
  std::map<std::int64_t, std::function<void()>> waiting_;
};

}  // namespace kestrel
