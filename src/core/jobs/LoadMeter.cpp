/*
 * Measures machine memory use and the process's CPU share from Linux /proc text. The parsers take
 * plain strings, so any text can be fed to them. The meter compares tick sums between two samples
 * at least 250 ms apart and keeps the last share in an atomic for concurrent readers.
 */
#include "jobs/LoadMeter.h"

#include <cstdio>
#include <sstream>
#include <thread>

namespace kestrel {
namespace {

// Value of "Key:   1234 kB" in /proc/meminfo text.
std::optional<double> MeminfoValue(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while ((at = text.find(key + ":", at)) != std::string::npos) {
    // Only a match at a line start counts, so "Cached:" inside "SwapCached:" is skipped and the
    // search moves on past it.
    if (at == 0 || text[at - 1] == '\n') {
      double value = 0;
      if (std::sscanf(text.c_str() + at + key.size() + 1, "%lf", &value) == 1) return value;
      return std::nullopt;
    }
    at += key.size();
  }
  return std::nullopt;
}

}  // namespace

std::optional<float> MemoryUsageFromMeminfo(const std::string& text) {
  auto total = MeminfoValue(text, "MemTotal");
  auto available = MeminfoValue(text, "MemAvailable");
  if (!available) {
    // Kernels before 3.14 lack MemAvailable.
    auto free = MeminfoValue(text, "MemFree");
    auto buffers = MeminfoValue(text, "Buffers");
    auto cached = MeminfoValue(text, "Cached");
    if (free && buffers && cached) available = *free + *buffers + *cached;
  }
  if (!total || !available || *total <= 0) return std::nullopt;
  // Example: MemTotal 8000000 and MemAvailable 2000000 give (1 - 0.25) * 100 = 75 percent.
  double used = (1.0 - *available / *total) * 100.0;
  if (used < 0) used = 0;
  if (used > 100) used = 100;
  return static_cast<float>(used);
}

std::optional<std::uint64_t> SystemTicksFromStat(const std::string& text) {
  if (text.compare(0, 4, "cpu ") != 0) return std::nullopt;
  std::istringstream line(text.substr(4, text.find('\n') - 4));
  // user nice system idle iowait irq softirq steal; guest times are part of
  // user and nice already.
  std::uint64_t sum = 0;
  std::uint64_t value = 0;
  int fields = 0;
  while (fields < 8 && line >> value) {
    sum += value;
    ++fields;
  }
  // Fewer than four numbers after "cpu " on the first line means the line cannot be used.
  if (fields < 4) return std::nullopt;
  return sum;
}

std::optional<std::uint64_t> ProcessTicksFromStat(const std::string& text) {
  // The command name in parentheses may hold blanks and parentheses itself.
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  std::string field;
  // Fields from 3 (state) on; utime is field 14, stime field 15.
  for (int number = 3; number <= 13; ++number)
    if (!(rest >> field)) return std::nullopt;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  if (!(rest >> utime >> stime)) return std::nullopt;
  return utime + stime;
}

std::string ReadSmallFile(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (!file) return {};
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

std::optional<float> MeasureMemoryUsage() {
  return MemoryUsageFromMeminfo(ReadSmallFile("/proc/meminfo"));
}

CpuUsageMeter::CpuUsageMeter() {
  unsigned n = std::thread::hardware_concurrency();
  processors_ = n > 0 ? static_cast<int>(n) : 1;
}

float CpuUsageMeter::Measure() {
  // entered_ is a non-blocking gate: a caller that finds another one inside returns the previous
  // value instead of waiting, so only one thread touches the tick fields at a time.
  if (entered_.fetch_add(1, std::memory_order_acq_rel) != 0) {
    entered_.fetch_sub(1, std::memory_order_acq_rel);
    return Last();
  }
  auto now = std::chrono::steady_clock::now();
  // The first successful sample only stores a baseline, and last_ keeps its initial 100 until a
  // later sample more than 250 ms newer arrives.
  if (!haveTicks_ || now - lastTick_ > std::chrono::milliseconds(250)) {
    auto system = SystemTicksFromStat(ReadSmallFile("/proc/stat"));
    auto process = ProcessTicksFromStat(ReadSmallFile("/proc/self/stat"));
    if (system && process) {
      // A sample where the system sum did not grow or the process sum fell becomes the new
      // baseline without changing the share, which also avoids dividing by zero. Example: +20
      // process ticks over +400 system ticks give 5 percent.
      if (haveTicks_ && *system > systemTicks_ && *process >= processTicks_) {
        // Both sums run over all processors, so their ratio already is the
        // share of the whole machine.
        double share = static_cast<double>(*process - processTicks_) * 100.0 /
                       static_cast<double>(*system - systemTicks_);
        if (share > 100) share = 100;
        last_.store(static_cast<float>(share), std::memory_order_relaxed);
      }
      systemTicks_ = *system;
      processTicks_ = *process;
      haveTicks_ = true;
      lastTick_ = now;
    }
  }
  entered_.fetch_sub(1, std::memory_order_acq_rel);
  return Last();
}

}  // namespace kestrel
