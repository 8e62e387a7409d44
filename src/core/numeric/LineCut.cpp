// Line cuts through a map: the cell grid, the number of points and the sums.
#include "numeric/LineCut.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

const char* const kAxisNames[3] = {"X", "Y", "Z"};

// Minimum and maximum of the axis values that are not EMPTY (what
// DoubleMap::AxisRange recomputes), read without changing the map.
MapRange AxisValueRange(const DoubleMapAxis& axis) {
  MapRange range;
  const double* values = axis.Values();
  for (int i = 0; values != nullptr && i < axis.Count(); ++i) {
    const double v = values[i];
    if (v == EMPTY) continue;
    if (range.min == EMPTY || v < range.min) range.min = v;
    if (range.max == EMPTY || v > range.max) range.max = v;
  }
  return range;
}

// The half-open index range [lo, hi) of the cells of one axis that the box
// of total width w around the coordinate p covers, clipped to 0 ... n. An
// axis without a step (one cell, or all values equal) has no position: the
// box takes all of its cells.
std::pair<int, int> BoxRange(double p, double w, double origin, double step, int n) {
  if (!(step > 0.0) || !std::isfinite(step)) return {0, n};
  // Clamped in double before the conversion, so that absurd coordinates
  // cannot overflow the index; the clamp does not change the clipped result.
  const double limit = static_cast<double>(n) + 1.0;
  const double from = std::clamp((p - w / 2.0 - origin) / step, -1.0, limit);
  const double to = std::clamp((p + w / 2.0 - origin) / step, -1.0, limit);
  const int lo = static_cast<int>(std::trunc(from));
  const int hi = static_cast<int>(std::trunc(to)) + 1;
  return {std::clamp(lo, 0, n), std::clamp(hi, 0, n)};
}

}  // namespace

LineCutGrid LineCutGrid::Of(const DoubleMap& map) {
  LineCutGrid grid;
  for (int a = 0; a < 3 && a < map.Dims(); ++a) {
    const DoubleMapAxis* axis = map.Axis(a + 1);
    if (axis == nullptr) continue;
    const int n = axis->Count();
    grid.n[a] = n;
    MapRange range = AxisValueRange(*axis);
    if (range.min == EMPTY || range.max == EMPTY) range = MapRange{0.0, 0.0};
    grid.origin[a] = range.min;
    grid.step[a] = n > 1 ? (range.max - range.min) / (n - 1) : 0.0;
  }
  return grid;
}

int LineCut::OptimalPoints(const LineCutGrid& grid) const {
  if (xAxis < 0 || xAxis > 2) return 0;
  const double a = start[static_cast<std::size_t>(xAxis)];
  const double b = end[static_cast<std::size_t>(xAxis)];
  const double step = grid.step[static_cast<std::size_t>(xAxis)];
  if (a == EMPTY || b == EMPTY || !(step > 0.0)) return 0;
  // The ends may still be in drawing order: the count is the same either way.
  const double count = std::fabs(b - a) / step + 1.0;
  if (!std::isfinite(count)) return 0;
  return static_cast<int>(std::trunc(std::min(count, static_cast<double>(INT_MAX))));
}

void LineCut::OrderEnds() {
  // The ends are swapped as whole points, so that the line stays the same
  // line: ascending along the X-axis coordinate, and where that is equal
  // along the first coordinate in which the ends differ.
  std::array<std::size_t, 3> order{0, 1, 2};
  if (xAxis > 0 && xAxis <= 2) std::swap(order[0], order[static_cast<std::size_t>(xAxis)]);
  for (std::size_t a : order) {
    if (start[a] == end[a]) continue;
    if (start[a] > end[a]) std::swap(start, end);
    return;
  }
}

std::string LineCutProblem(const LineCut& cut, const DoubleMap& source) {
  if (cut.points < 2) return "The number of points must be at least 2.";
  if (cut.points > kMaxLineCutPoints)
    return "The number of points must not exceed " + std::to_string(kMaxLineCutPoints) + ".";
  const int dims = source.Dims();
  if (dims < 2 || !source.HasCells()) return "An intersection needs a map of two or three dimensions.";
  if (cut.xAxis < 0 || cut.xAxis > 2) return "The X axis must be X, Y or Z.";
  if (cut.xAxis >= dims)
    return std::string("The map has no ") + kAxisNames[cut.xAxis] + " axis to plot the intersection along.";
  for (int a = 0; a < 3; ++a) {
    const std::size_t i = static_cast<std::size_t>(a);
    const double w = cut.width[i];
    if (!std::isfinite(w) || w < 0.0)
      return std::string("The ") + kAxisNames[a] + " width must be a number of at least 0.";
    // Coordinates of axes the map lacks take no part in the sums.
    if (a >= dims && a != cut.xAxis) continue;
    const double s = cut.start[i];
    const double e = cut.end[i];
    if (s == EMPTY || e == EMPTY || !std::isfinite(s) || !std::isfinite(e) || !std::isfinite(e - s))
      return std::string("The ") + kAxisNames[a] + " coordinates of start and end must be numbers.";
  }
  if (dims >= 4 && (cut.fourthIndex < 0 || cut.fourthIndex >= source.AxisSize(4)))
    return "The index on the fourth axis lies outside the map.";
  return {};
}

bool ComputeLineCut(const DoubleMap& source, const LineCut& cut, DoubleMap& out, std::string* error) {
  const std::string problem = LineCutProblem(cut, source);
  if (!problem.empty()) {
    if (error) *error = problem;
    return false;
  }
  const LineCutGrid grid = LineCutGrid::Of(source);
  const int dims = source.Dims();
  const int n = cut.points;
  const double d = static_cast<double>(n - 1);

  DoubleMap& result = out;
  if (!result.Create(n)) {
    if (error) *error = "The map of the intersection cannot be created.";
    return false;
  }
  // The rows of the boxes are read as runs of cells (a tiled source stays
  // tiled; rows of tiles never made read EMPTY).
  std::vector<double> values, references;
  const std::int64_t stride1 = source.Stride(1);
  const std::int64_t stride2 = source.Stride(2);
  const std::int64_t base = dims >= 4 ? source.Stride(3) * cut.fourthIndex : 0;
  DoubleMapAxis* axis = result.Axis(1);
  const std::size_t x = static_cast<std::size_t>(cut.xAxis);

  for (int k = 0; k < n; ++k) {
    double p[3];
    for (std::size_t a = 0; a < 3; ++a) p[a] = cut.start[a] + k * (cut.end[a] - cut.start[a]) / d;
    const auto [i0, i1] = BoxRange(p[0], cut.width[0], grid.origin[0], grid.step[0], grid.n[0]);
    const auto [j0, j1] = BoxRange(p[1], cut.width[1], grid.origin[1], grid.step[1], grid.n[1]);
    // A map of two axes has one plane: the Z range is a single pass.
    const std::pair<int, int> z =
        dims >= 3 ? BoxRange(p[2], cut.width[2], grid.origin[2], grid.step[2], grid.n[2]) : std::pair<int, int>{0, 1};
    for (int kk = z.first; kk < z.second; ++kk) {
      for (int j = j0; j < j1; ++j) {
        const std::int64_t row = base + stride2 * kk + stride1 * j;
        if (i1 <= i0) continue;
        values.resize(static_cast<std::size_t>(i1 - i0));
        references.resize(values.size());
        if (!source.ReadCells(row + i0, i1 - i0, values.data(), references.data()) && source.IsTiled()) continue;
        for (int i = i0; i < i1; ++i) {
          const double v = values[static_cast<std::size_t>(i - i0)];
          const double r = references[static_cast<std::size_t>(i - i0)];
          if (v == EMPTY || r == EMPTY) continue;
          result.Add(v, r, k);
        }
      }
    }
    axis->SetValue(k, p[x]);
  }
  result.AxisRange(1, true);
  return true;
}

}  // namespace kestrel
