#include "nexus/ElementStandIns.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

namespace kestrel {

namespace {

// Few records ever get stand-ins: one table for all, consulted only for a
// value that is not finite, and only while the table holds anything.
std::mutex mutex;
std::unordered_map<const NXattribute*, std::map<std::int64_t, double>> table;
std::atomic<bool> any{false};

}  // namespace

void SetElementStandIns(const NXattribute& record, const std::vector<std::int32_t>& indices, double value) {
  if (indices.empty()) return;
  std::lock_guard lock(mutex);
  auto& standIns = table[&record];
  // Negative indices are skipped; a later call for the same index overwrites the earlier value.
  for (const std::int32_t i : indices)
    if (i >= 0) standIns[i] = value;
  any.store(true, std::memory_order_release);
}

double WithElementStandIn(const NXattribute& record, std::int64_t index, double value) {
  if (std::isfinite(value) || !any.load(std::memory_order_acquire)) return value;
  std::lock_guard lock(mutex);
  const auto found = table.find(&record);
  if (found == table.end()) return value;
  const auto element = found->second.find(index);
  return element == found->second.end() ? value : element->second;
}

void ApplyElementStandIns(const NXattribute& record, std::int64_t first, double* values, std::int64_t count) {
  if (!any.load(std::memory_order_acquire)) return;
  // Only a block with at least one NaN or infinity takes the lock; a fully finite block returns at
  // once.
  if (std::all_of(values, values + count, [](double v) { return std::isfinite(v); })) return;
  std::lock_guard lock(mutex);
  const auto found = table.find(&record);
  if (found == table.end()) return;
  for (std::int64_t i = 0; i < count; ++i) {
    if (std::isfinite(values[i])) continue;
    const auto element = found->second.find(first + i);
    if (element != found->second.end()) values[i] = element->second;
  }
}

void ForgetElementStandIns(const NXattribute& record) {
  if (!any.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex);
  table.erase(&record);
  // Clearing the flag once the last record is gone returns every read to the lock-free path.
  if (table.empty()) any.store(false, std::memory_order_release);
}

}  // namespace kestrel
