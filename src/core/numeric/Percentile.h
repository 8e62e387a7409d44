#pragma once
// The quantile of a set of values, as the colour views use it to choose the
// upper end of a first colour range.

#include <vector>

namespace kestrel {

// The value below which the fraction p (0 ... 1, clamped) of the values lies,
// interpolated linearly between the two nearest ranks: with the values sorted
// ascending as x[0] ... x[n-1], h = (n - 1) p, and the result is
// x[floor(h)] + (h - floor(h)) (x[floor(h) + 1] - x[floor(h)]).
// p = 0 gives the smallest value, p = 1 the largest, 0.5 the median.
// Reorders `values` (partial sort); EMPTY when there are none. The caller
// leaves out EMPTY, NaN and infinite values.
double Percentile(std::vector<double>& values, double p);

}  // namespace kestrel
