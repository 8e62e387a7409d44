#pragma once
// A line cut through a two- or three-dimensional map: along a straight line
// from a start to an end point, the cells of a box of given width around
// each of N equally spaced points are summed (data and reference
// separately) into one cell of a one-dimensional map.

#include <array>
#include <string>

#include "numeric/Empty.h"

namespace kestrel {

class DoubleMap;

// The most points a cut may have.
inline constexpr int kMaxLineCutPoints = 10000000;

// The cell grid of a map's first three axes: per axis the number of cells,
// the origin (axis minimum) and the step ((maximum - minimum)/(n - 1); 0
// for one cell). An axis the map lacks has n = 0; an EMPTY range counts as
// 0 ... 0.
struct LineCutGrid {
  std::array<int, 3> n{0, 0, 0};
  std::array<double, 3> origin{0.0, 0.0, 0.0};
  std::array<double, 3> step{0.0, 0.0, 0.0};

  static LineCutGrid Of(const DoubleMap& map);
};

struct LineCut {
  std::array<double, 3> start{0.0, 0.0, 0.0};
  std::array<double, 3> end{0.0, 0.0, 0.0};
  // Total widths of the summing box per axis (0: the one cell whose index
  // interval contains the point).
  std::array<double, 3> width{0.0, 0.0, 0.0};
  int xAxis = 0;   // the coordinate that becomes the cut's X axis: 0 X, 1 Y, 2 Z
  int points = 0;  // N
  // The index on the fourth axis of a four-dimensional source (the cut runs
  // through the first three axes of that block).
  int fourthIndex = 0;

  // (end - start)/step + 1 on the X-axis coordinate, truncated; 0 when the
  // step is 0 or a value is EMPTY or not finite.
  int OptimalPoints(const LineCutGrid& grid) const;
  // Orders the ends so that the X-axis coordinate ascends (start <= end);
  // the ends are swapped as whole points, so a line keeps its direction in
  // space and a line drawn backwards gives the same cut. With equal X-axis
  // coordinates the first other coordinate in which they differ ascends.
  void OrderEnds();
};

// The reason a cut cannot be made, or empty when it can: fewer than two
// points, more than the limit, a source without two axes, an X axis the
// source lacks, a coordinate of an existing axis that is EMPTY or not
// finite, a negative or non-finite width.
std::string LineCutProblem(const LineCut& cut, const DoubleMap& source);

// Makes `out` a one-dimensional map of N cells and sums the source into it;
// the axis value of cell k is point k's X-axis coordinate; cells without a
// source cell stay EMPTY. False, with the reason in `error`, when
// LineCutProblem names one (`out` untouched) or the map cannot be made
// (`out` empty).
bool ComputeLineCut(const DoubleMap& source, const LineCut& cut, DoubleMap& out, std::string* error = nullptr);

}  // namespace kestrel
