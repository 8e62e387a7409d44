#include "numeric/Percentile.h"

#include <algorithm>
#include <cmath>

#include "numeric/Empty.h"

namespace kestrel {

double Percentile(std::vector<double>& values, double p) {
  if (values.empty()) return EMPTY;
  if (!(p > 0.0)) p = 0.0;  // NaN too
  if (p > 1.0) p = 1.0;
  const std::size_t n = values.size();
  const double h = static_cast<double>(n - 1) * p;
  const auto low = static_cast<std::size_t>(std::floor(h));
  // The rank below h, then the smallest value above it (the next rank).
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(low), values.end());
  const double below = values[low];
  const double fraction = h - static_cast<double>(low);
  if (low + 1 >= n || fraction == 0.0) return below;
  const double above = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(low) + 1, values.end());
  return below + fraction * (above - below);
}

}  // namespace kestrel
