/*
 * Keeps one atomic counter; relaxed order makes each increment count but orders no other memory
 * around it.
 */
#include "app/MemoryShortage.h"

#include <atomic>

namespace kestrel {

namespace {
std::atomic<int> shortages{0};
}  // namespace

void NoteMemoryShortage() noexcept { shortages.fetch_add(1, std::memory_order_relaxed); }

int MemoryShortages() noexcept { return shortages.load(std::memory_order_relaxed); }

}  // namespace kestrel
