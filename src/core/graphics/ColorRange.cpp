#include "graphics/ColorRange.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/Empty.h"
#include "numeric/Percentile.h"

namespace kestrel {

double AutomaticRangeQuantile(std::size_t cells) {
  if (cells == 0) return 0.995;
  return std::clamp(1.0 - 100.0 / static_cast<double>(cells), 0.995, 0.9999);
}

bool AutomaticColorRange(const double* values, const double* references, std::size_t n, double factor,
                         ColorRangeValues& range, double quantile) {
  if (values == nullptr || n == 0) return false;
  const std::size_t stride = n > kMaxSampled ? (n + kMaxSampled - 1) / kMaxSampled : 1;
  std::vector<double> sampled;
  sampled.reserve(std::min(n, kMaxSampled));
  std::size_t shownCells = 0;
  double smallest = 0.0;
  double largest = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (v == EMPTY) continue;
    double shown = v * factor;
    if (references != nullptr) {
      const double r = references[i];
      if (r == EMPTY) continue;
      shown = v / r * factor;
    }
    if (!std::isfinite(shown)) continue;
    smallest = any ? std::min(smallest, shown) : shown;
    largest = any ? std::max(largest, shown) : shown;
    any = true;
    ++shownCells;
    if (i % stride == 0) sampled.push_back(shown);
  }
  if (!any) return false;
  const double darkest = 1.0 - AutomaticRangeQuantile(shownCells);
  if (quantile < 0.0) quantile = AutomaticRangeQuantile(shownCells);
  const double high = sampled.empty() ? largest : Percentile(sampled, quantile);
  const double low = sampled.empty() ? smallest : Percentile(sampled, darkest);
  const double lower = low >= 0.0 && low <= high / 10.0 ? 0.0 : low;
  double upper = high;
  if (!(upper > lower)) upper = largest;
  if (!(upper > lower)) upper = lower + 1.0;
  range.lower = lower;
  range.upper = upper;
  return true;
}

}  // namespace kestrel
