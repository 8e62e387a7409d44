#pragma once
// Memory and CPU load of the machine, as the thread queue shows them and the
// jobs use them to decide whether to add workers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrel {

// Used physical memory in percent from the text of /proc/meminfo:
// (1 - MemAvailable / MemTotal) * 100. Empty when the text lacks the values.
std::optional<float> MemoryUsageFromMeminfo(const std::string& text);

// Sum of all times of the "cpu" line of /proc/stat (busy and idle, all
// processors), in clock ticks.
std::optional<std::uint64_t> SystemTicksFromStat(const std::string& text);

// User plus system time of the process from the text of /proc/self/stat.
std::optional<std::uint64_t> ProcessTicksFromStat(const std::string& text);

// Reads a whole (small) file; empty when it cannot be read.
std::string ReadSmallFile(const char* path);

// Used physical memory of the machine in percent; empty when unknown.
std::optional<float> MeasureMemoryUsage();

// The process's share of the machine's processor time in percent, measured
// between two calls at least 250 ms apart.
class CpuUsageMeter {
 public:
  CpuUsageMeter();

  // Measures (at most every 250 ms; a caller that meets another one measuring
  // gets the last value) and returns the current value.
  float Measure();
  float Last() const { return last_.load(std::memory_order_relaxed); }
  int Processors() const { return processors_; }

 private:
  std::atomic<int> entered_{0};
  std::atomic<float> last_{100.0f};
  // Guarded by entered_: only the caller that entered first touches these.
  bool haveTicks_ = false;
  std::uint64_t systemTicks_ = 0;
  std::uint64_t processTicks_ = 0;
  std::chrono::steady_clock::time_point lastTick_{};
  int processors_ = 1;
};

}  // namespace kestrel
