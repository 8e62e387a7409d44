#pragma once
// A console reporter that keeps the best result of every benchmark, so that a
// benchmark program can print its ratios against the baseline measured in the
// same run. Best, not mean: the machine may be shared, and the best
// repetition is the one least disturbed by other work.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kestrel::bench {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double seconds = run.GetAdjustedRealTime() * Multiplier(run.time_unit);
      double& bestTime = times_[run.benchmark_name()];
      if (bestTime == 0 || seconds < bestTime) bestTime = seconds;
      for (const auto& [counter, value] : run.counters) {
        double& best = counters_[run.benchmark_name() + "#" + counter];
        if (value.value > best) best = value.value;
      }
    }
  }

  // Best real time per iteration in seconds of the first benchmark whose
  // name starts with `prefix` and ends with `suffix`; 0 when none ran.
  double Seconds(const std::string& prefix, const std::string& suffix = "") const {
    return Find(times_, prefix, suffix, "");
  }
  // Best value of a counter (e.g. "items_per_second", "bytes_per_second").
  double Counter(const std::string& prefix, const std::string& counter, const std::string& suffix = "") const {
    return Find(counters_, prefix, suffix, "#" + counter);
  }

 private:
  static double Multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-9;
      case benchmark::kMicrosecond: return 1e-6;
      case benchmark::kMillisecond: return 1e-3;
      default: return 1.0;
    }
  }
  static double Find(const std::map<std::string, double>& table, const std::string& prefix,
                     const std::string& suffix, const std::string& tail) {
    const std::string end = suffix + tail;
    for (const auto& [name, value] : table)
      if (name.rfind(prefix, 0) == 0 && name.size() >= end.size() &&
          name.compare(name.size() - end.size(), end.size(), end) == 0)
        return value;
    return 0;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> counters_;
};

}  // namespace kestrel::bench
