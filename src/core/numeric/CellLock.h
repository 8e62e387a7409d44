#pragma once
// One-byte spin locks: the busy byte of a grid cell and the lock bytes of the
// flag grids. A byte is 0 when free and 1 while its holder works.
//
// Taking a free byte costs one atomic exchange; releasing it one release
// store. A waiter spins briefly with a pause instruction, then yields its
// time slice, and only then sleeps, so that contention on a cell costs
// microseconds rather than a scheduler tick.

#include <atomic>
#include <cstdint>

namespace kestrel {

// Waits until the byte is free and takes it (out of line: the contended path).
void AcquireLockByteSlow(std::uint8_t& byte);

inline void AcquireLockByte(std::uint8_t& byte) {
  if (std::atomic_ref<std::uint8_t>(byte).exchange(1, std::memory_order_acquire) == 0) return;
  AcquireLockByteSlow(byte);
}

inline bool TryAcquireLockByte(std::uint8_t& byte) {
  return std::atomic_ref<std::uint8_t>(byte).exchange(1, std::memory_order_acquire) == 0;
}

inline void ReleaseLockByte(std::uint8_t& byte) {
  std::atomic_ref<std::uint8_t>(byte).store(0, std::memory_order_release);
}

// Relaxed single-word access to cells that other threads may read or write
// at the same time (reads of a grid take no lock).
inline double LoadCell(const double& cell) {
  return std::atomic_ref<double>(const_cast<double&>(cell)).load(std::memory_order_relaxed);
}

inline void StoreCell(double& cell, double v) {
  std::atomic_ref<double>(cell).store(v, std::memory_order_relaxed);
}

inline std::uint8_t LoadByte(const std::uint8_t& byte) {
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(byte))
      .load(std::memory_order_acquire);
}

inline void StoreByte(std::uint8_t& byte, std::uint8_t v) {
  std::atomic_ref<std::uint8_t>(byte).store(v, std::memory_order_release);
}

}  // namespace kestrel
