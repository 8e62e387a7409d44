#pragma once
// The maximum search of the colour views and of the peak search of the
// region list: from a start cell, climb to the largest value within a box of
// the search radius (4 in the colour views), then take the centre of mass of
// that box.

#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

struct MaximumSearch {
  static constexpr double kThreshold = 3.0;  // raw data needed at the start
  static constexpr int kRadius = 4;

  int dims = 0;                                     // dimensions searched
  double position[4] = {EMPTY, EMPTY, EMPTY, EMPTY};  // centre of mass (cell units, + 0.5)
  double rx = EMPTY;                                // axis values at the truncated centre
  double ry = EMPTY;
  double intensity = EMPTY;                         // the largest value
  double data = EMPTY;                              // raw data and reference there
  double reference = EMPTY;
  bool found = false;
};

// Searches the map from the cell (i, j, k, l); up to three dimensions of the
// map are searched within `radius` cells. A start cell without value is
// estimated from its neighbourhood; raw data below the threshold finds
// nothing.
MaximumSearch FindMaximum(const DoubleMap& map, int i, int j, int k = 0, int l = 0,
                          int radius = MaximumSearch::kRadius);

}  // namespace kestrel
