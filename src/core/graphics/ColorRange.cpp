/*
 * Computes the colour range a picture starts with from its cell values. ColorRangeSampler takes
 * each shown value (value over reference, times the factor), keeps the smallest and largest of all
 * cells and a copy of every stride-th cell, and Range turns those into the lower and upper ends.
 * Both AutomaticColorRange overloads only feed a sampler, from flat arrays or from the stored runs
 * of a map, so both give the same result for the same cells.
 */
#include "graphics/ColorRange.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "numeric/MapCellReads.h"
#include "numeric/Percentile.h"

namespace kestrel {

// Zero cells would divide by zero, so they take the lower bound directly. Example: 20 000 cells
// give 1 - 0.005 = 0.995, 1 000 000 cells give 0.9999, and fewer than 20 000 cells stay clamped at
// 0.995.
double AutomaticRangeQuantile(std::size_t cells) {
  if (cells == 0) return 0.995;
  return std::clamp(1.0 - 100.0 / static_cast<double>(cells), 0.995, 0.9999);
}

ColorRangeSampler::ColorRangeSampler(std::size_t n, double factor)
    : stride_(n > kMaxSampled ? (n + kMaxSampled - 1) / kMaxSampled : 1), factor_(factor) {
  sampled_.reserve(std::min(n, kMaxSampled));
}

void ColorRangeSampler::Add(std::size_t i, double v, const double* r) {
  if (v == EMPTY) return;
  double shown = v * factor_;
  if (r != nullptr) {
    if (*r == EMPTY) return;
    // The reference divides before the factor; an EMPTY reference drops the cell just like an
    // EMPTY value.
    shown = v / *r * factor_;
  }
  // A zero reference or NaN gives a non-finite value, which touches neither the extremes nor the
  // count of shown cells.
  if (!std::isfinite(shown)) return;
  smallest_ = any_ ? std::min(smallest_, shown) : shown;
  largest_ = any_ ? std::max(largest_, shown) : shown;
  any_ = true;
  ++shownCells_;
  // Sampling goes by cell index, not by call order, so runs added in any order keep the same
  // cells.
  if (i % stride_ == 0) sampled_.push_back(shown);
}

void ColorRangeSampler::AddRun(std::size_t first, const double* values, const double* references, std::size_t count) {
  if (values == nullptr) return;
  for (std::size_t k = 0; k < count; ++k) Add(first + k, values[k], references != nullptr ? references + k : nullptr);
}

bool ColorRangeSampler::Range(ColorRangeValues& range, double quantile) {
  if (!any_) return false;
  // Uses the count of shown cells, not n: 50 000 shown cells give a darkest quantile of 1 - 0.998
  // = 0.002.
  const double darkest = 1.0 - AutomaticRangeQuantile(shownCells_);
  if (quantile < 0.0) quantile = AutomaticRangeQuantile(shownCells_);
  const double high = sampled_.empty() ? largest_ : Percentile(sampled_, quantile);
  const double low = sampled_.empty() ? smallest_ : Percentile(sampled_, darkest);
  // Example: low 3 and high 900 give lower 0 because 3 <= 90, while low 200 stays 200.
  const double lower = low >= 0.0 && low <= high / 10.0 ? 0.0 : low;
  double upper = high;
  // If the sampled values are all equal, the true largest value is used; if every value is equal,
  // lower + 1 keeps the range non-empty.
  if (!(upper > lower)) upper = largest_;
  if (!(upper > lower)) upper = lower + 1.0;
  range.lower = lower;
  range.upper = upper;
  return true;
}

bool AutomaticColorRange(const double* values, const double* references, std::size_t n, double factor,
                         ColorRangeValues& range, double quantile) {
  if (values == nullptr || n == 0) return false;
  ColorRangeSampler shown(n, factor);
  for (std::size_t i = 0; i < n; ++i) shown.Add(i, values[i], references != nullptr ? references + i : nullptr);
  return shown.Range(range, quantile);
}

bool AutomaticColorRange(const DoubleMap& map, double factor, ColorRangeValues& range, double quantile) {
  if (!map.HasCells()) return false;
  ColorRangeSampler shown(static_cast<std::size_t>(map.CellCount()), factor);
  ForEachStoredRun(map, [&shown](std::int64_t first, std::int64_t count, const double* v, const double* r) {
    // first + k is the global cell index, so the map picks the same sampled cells as the array
    // overload.
    for (std::int64_t k = 0; k < count; ++k) shown.Add(static_cast<std::size_t>(first + k), v[k], r + k);
  });
  return shown.Range(range, quantile);
}

}  // namespace kestrel
