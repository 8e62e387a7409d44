#include "numeric/CellLock.h"

#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kestrel {
namespace {

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// A cell is held for a few nanoseconds; a holder that takes longer has
// usually lost its processor, and yielding gives it the chance to finish.
constexpr int kSpinRounds = 256;
constexpr int kYieldRounds = 64;
constexpr auto kSleep = std::chrono::microseconds(50);

inline bool IsFree(std::uint8_t& byte) {
  return std::atomic_ref<std::uint8_t>(byte).load(std::memory_order_relaxed) == 0;
}

}  // namespace

void AcquireLockByteSlow(std::uint8_t& byte) {
  int round = 0;
  for (;;) {
    // Test before test-and-set: waiters read the shared line instead of
    // fighting over it with exchanges.
    if (IsFree(byte) && TryAcquireLockByte(byte)) return;
    if (round < kSpinRounds) {
      CpuRelax();
      ++round;
    } else if (round < kSpinRounds + kYieldRounds) {
      std::this_thread::yield();
      ++round;
    } else {
      // A writer never gives up: the grid has no way to report a lost count.
      std::this_thread::sleep_for(kSleep);
    }
  }
}

}  // namespace kestrel
