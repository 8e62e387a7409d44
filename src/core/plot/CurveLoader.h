#pragma once
// Curves from a dataset: the rows of a rank-1 to rank-3 dataset become
// one-dimensional maps, one per curve, chained behind the first. Every cell
// holds its element as data and the Monitor as reference, so the curve's
// value is element / Monitor.

#include <string>

#include "numeric/Empty.h"

namespace kestrel {

class DoubleMap;
class NXdaten;

struct CurveLoadResult {
  int layers = 0;   // curves made
  int points = 0;   // cells of the longest curve
  double yMin = EMPTY;  // smallest and largest value / reference
  double yMax = EMPTY;
};

// Rank 1 (n): one curve of n cells. Rank 2 (d1, d2): d1 curves of d2 cells
// (with lastIndex: d2 curves of d1 cells, curve l being column l,
// cell i = element i d2 + l). Rank 3 (d1, d2, d3): d1 curves of
// d3 cells, cell i of curve l accumulating the elements (l d2 + j) d3 + i
// over j. The node's data must be in memory. A Monitor of EMPTY counts as
// 1. False, with the reason in error and `first` unchanged, for a group, a
// rank outside 1 ... 3, missing data or a failed allocation.
bool LoadCurves(NXdaten& node, double monitor, bool lastIndex, DoubleMap& first, CurveLoadResult& result,
                std::string* error = nullptr);

}  // namespace kestrel
