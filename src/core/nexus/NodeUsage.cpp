// Usage states of nodes and their data requests.
#include <algorithm>
#include <chrono>

#include "support/Hooks.h"
#include "nexus/NXattribute.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"

namespace kestrel {
namespace {

// Together these let RequestLoad wait up to 13 x 10 = 130 seconds.
constexpr int kLoadTries = 13;
constexpr int kSecondsPerTry = 10;
constexpr auto kPendingLoadWait = std::chrono::milliseconds(1000);

}  // namespace

// With kLookUp, any negative state except kLookedUp becomes kLookedUp and a count (zero or more)
// is kept; any other request moves only kNew to kRead. compare_exchange_weak reloads state when
// another thread changed it, so the loop retries on the current value. Returns the state
// afterwards.
std::int32_t NXattribute::MarkUsage(std::int32_t request) {
  std::int32_t state = usage_.load();
  if (request == request::kNoChange) return state;
  if (request == request::kLookUp) {
    while (state < 0 && state != usage::kLookedUp && !usage_.compare_exchange_weak(state, usage::kLookedUp)) {
    }
    return state < 0 ? usage::kLookedUp : state;
  }
  while (state == usage::kNew && !usage_.compare_exchange_weak(state, usage::kRead)) {
  }
  return state == usage::kNew ? usage::kRead : state;
}

std::int32_t NXattribute::Acquire(NexusTree* tree) {
  std::int32_t state = usage_.load();
  std::int32_t next = state;
  do {
    // kNew, kLookedUp and 0 start the count at 1 and a positive count grows by one; any other
    // negative state stays as it is and asks for no load.
    if (state == usage::kNew || state == usage::kLookedUp || state == 0) {
      next = 1;
    } else if (state > 0) {
      next = state + 1;
    } else {
      next = state;
    }
  } while (next != state && !usage_.compare_exchange_weak(state, next));

  if (next > 0 && tree && !InMemory()) {
    if (LoadBits() & (loadbits::kLoadRequested | loadbits::kLoading)) {
      // A load is on its way: give it a second before asking again.
      const auto deadline = std::chrono::steady_clock::now() + kPendingLoadWait;
      while (!InMemory() && !LoadFailed() && std::chrono::steady_clock::now() < deadline) {
        PumpAndSleep(std::chrono::milliseconds(10));
      }
      if (!InMemory()) RequestLoad(tree);
    } else {
      RequestLoad(tree);
    }
  }
  return next;
}

std::int32_t NXattribute::Release() {
  std::int32_t state = usage_.load();
  // Only positive counts fall, so a count stops at 0 and negative states are left alone.
  while (state > 0 && !usage_.compare_exchange_weak(state, state - 1)) {
  }
  return state > 0 ? state - 1 : state;
}

std::int32_t NXattribute::WaitInMemory(int seconds) const {
  // A negative timeout counts as 0, which checks once and returns. Returns 1 once in memory, -1 on
  // a failed load or at the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::max(seconds, 0));
  // Short pauses first: most loads take a millisecond or two, and every
  // wait of the first picture's way would otherwise take a whole pause.
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (InMemory()) return 1;
    if (LoadFailed()) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    PumpAndSleep(std::min(left + std::chrono::milliseconds(1), pause));
    // Pauses of 1, 2, 4 ... ms, capped at 100 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(100));
  }
}

std::int32_t NXattribute::RequestLoad(NexusTree* tree) {
  if (InMemory()) return 1;
  NodeLoader* loader = tree ? tree->Loader() : nullptr;
  if (!loader) return -1;
  // Posts again after each 10-second wait that ends without data, and stops at once when the
  // node's load is marked failed.
  for (int attempt = 0; attempt < kLoadTries && !LoadFailed(); ++attempt) {
    ClearLoadBits(loadbits::kSmallDataOnly);
    if (!loader->PostLoad(this, *tree)) return -1;  // nothing will arrive
    if (WaitInMemory(kSecondsPerTry) == 1) return 1;
  }
  return -1;
}

}  // namespace kestrel
