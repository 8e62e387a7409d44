#pragma once
// Curves from a dataset: the rows of a rank-1 to rank-3 dataset become
// one-dimensional maps, one per curve, chained behind the first. Every cell
// holds its element as data and the Monitor as reference, so the curve's
// value is element / Monitor.

#include <functional>
#include <string>
#include <vector>

#include "numeric/Empty.h"

namespace kestrel {

class DoubleMap;
class NXdaten;

// Most curves one dataset may give; a longer chain cannot be drawn or
// edited sensibly (the curve page counts layers up to 1000).
inline constexpr int kMaxCurves = 10000;

struct CurveLoadResult {
  int layers = 0;       // curves made
  int points = 0;       // cells of the longest curve
  double yMin = EMPTY;  // smallest and largest value as drawn (EMPTY: no valid cell)
  double yMax = EMPTY;
};

// Rank 1 (n): one curve of n cells. Rank 2 (d1, d2): d1 curves of d2 cells
// (with lastIndex: d2 curves of d1 cells, curve l being column l,
// cell i = element i d2 + l). Rank 3 (d1, d2, d3): d1 curves of
// d3 cells, cell i of curve l accumulating the elements (l d2 + j) d3 + i
// over j (value = sum, reference = count x Monitor: the mean over the middle
// dimension). lastIndex matters for rank 2 only.
//
// The Monitor: EMPTY counts as 1; a Monitor that is not a positive number
// gives every element the reference 1 (the curve is then drawn from the raw
// data, and a reference of 0 would make every value infinite). Elements that
// are not finite numbers (or EMPTY) leave their cell empty or, for rank 3,
// are not counted.
//
// The Y range is taken over the values as the view draws them: value /
// reference x Monitor for a positive Monitor, else the raw data.
//
// The node's data must be in memory. False, with the reason in error, for a
// group, a text dataset, a rank outside 1 ... 3, an empty dimension, missing
// data, more than kMaxCurves curves or a failed allocation. `first` is
// unchanged unless the maps could not be made (then it is empty).
bool LoadCurves(NXdaten& node, double monitor, bool lastIndex, DoubleMap& first, CurveLoadResult& result,
                std::string* error = nullptr);

// Reads frame `frame` of a dataset into out as doubles (a frame: the
// elements [frame, *, *] of rank 3, the whole dataset for ranks 1 and 2);
// false when it cannot be read.
using CurveFrameReader = std::function<bool(int frame, std::vector<double>& out)>;

// The same curves from a dataset whose data are not in memory (a large one
// read from its file): the frames are read one at a time through `read`, so
// that only one frame is held (rank 3: the frame of curve l is the elements
// [l, *, *] that its cells take their means over). The node gives the shape
// and type. False, naming the frame and the dataset, when a frame cannot be
// read.
bool LoadCurves(NXdaten& node, const CurveFrameReader& read, double monitor, bool lastIndex, DoubleMap& first,
                CurveLoadResult& result, std::string* error = nullptr);

}  // namespace kestrel
