/*
 * Counts shortages in a relaxed atomic, since only the total is read, and caps the C library's
 * malloc arenas where M_ARENA_MAX exists.
 */
#include "support/MemoryShortage.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace kestrel {

namespace {
std::atomic<int> shortages{0};
}  // namespace

void NoteMemoryShortage() noexcept { shortages.fetch_add(1, std::memory_order_relaxed); }

int MemoryShortages() noexcept { return shortages.load(std::memory_order_relaxed); }

void LimitMemoryArenas() noexcept {
#ifdef M_ARENA_MAX
  // hardware_concurrency may report 0; the floor keeps the cap at 2 or more.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  mallopt(M_ARENA_MAX, 2 * cores);
#endif
}

}  // namespace kestrel
