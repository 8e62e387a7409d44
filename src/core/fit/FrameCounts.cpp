/*
 * Tells whether the observed map has any cell whose count is finite and neither 0 nor EMPTY; a map
 * without a value array has none.
 */
#include "fit/FrameCounts.h"

#include <cmath>

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

bool FramesHoldCounts(const DoubleMap& observed) {
  const double* values = observed.ValueArray();
  if (!values) return false;
  for (std::int64_t i = 0; i < observed.CellCount(); ++i)
    if (values[i] != EMPTY && values[i] != 0.0 && std::isfinite(values[i])) return true;
  return false;
}

}  // namespace kestrel
