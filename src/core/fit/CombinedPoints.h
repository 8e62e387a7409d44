#pragma once
// Points of a fit that each stand for several observations with the same
// model value (frames taken at the same detector angles): per point the
// weighted mean of the observations and the sum of their weights, so that
// W (mean - model)^2 + offset is exactly the sum of w_k (o_k - model)^2 of
// the single observations, and the derivatives of the model are evaluated
// once instead of once per observation.

#include <cstdint>
#include <vector>

namespace kestrel {

struct CombinedPoints {
  std::vector<double> mean;         // sum w_k o_k / W, in the fit's scale of observations
  std::vector<double> weight;       // W = sum w_k
  std::vector<double> offset;       // sum w_k (o_k - mean)^2
  std::vector<double> absObserved;  // sum |o_k|
  std::vector<std::uint16_t> count; // k: the observations a point stands for (0: none)
  // In counts, for the check against the measurement: with n_k the counts,
  // M_k the monitor and s_k the standard deviation of frame k, the sums of
  // n_k^2 / s_k^2, n_k M_k / s_k^2 and M_k^2 / s_k^2, so that
  // sum (n_k - c M_k)^2 / s_k^2 follows for any model c per monitor.
  std::vector<double> countSquares, countMonitors, monitorSquares;
  bool Holds(std::int64_t cells) const {
    const auto n = static_cast<std::size_t>(cells);
    return mean.size() == n && weight.size() == n && offset.size() == n && absObserved.size() == n &&
           count.size() == n && countSquares.size() == n && countMonitors.size() == n && monitorSquares.size() == n;
  }
};

}  // namespace kestrel
