#pragma once
// Per-frame preparation of the three-dimensional transformations: every
// value that depends only on the frame, on a column or on a row is computed
// once per frame, so that the pixel loops hold no trigonometry.
//
// The map's cells are "owned" by rows: in every 3-D mode one axis of the map
// (the owner axis) takes a coordinate of the row alone -- l in mode 11
// without tilts, the vertical angle in modes 12, 13 and 15, the row in mode
// 14 -- so that a worker that owns a range of that axis takes whole rows of
// every frame and no other worker ever writes its cells. With tilts l
// depends on the column too; a row then reaches a small range of the owner
// axis, and the pixels are sorted out one by one.
//
// Owner indices are shifted by one: 1 .. size stand for the axis's cells,
// 0 for coordinates below the map and size + 1 for those above it (rows
// that only matter for the side effects of region deletion and background
// reference), so that every pixel has exactly one owner.

#include <cstdint>
#include <vector>

#include "geometry/projection/TwoThetaTable.h"
#include "transform/LdetSetup.h"

namespace kestrel {

enum class PlanKind {
  Separable,  // cell = columnCell[copy][x] + rowCell[y]: mode 11 (no tilts, no side effects), 12, 13, 14
  Hkl,        // mode 11 pixel by pixel: tilts, region deletion, background reference
  Angle15,    // mode 15: the first coordinate is the scattering angle of the pixel
};

// The map axes that take h, k and l in mode 11 (0-based), by flip.
struct HklAxes {
  int h = 0, k = 1, l = 2;
  explicit HklAxes(int flip) {
    if (flip == 1) k = 2, l = 1;
    if (flip == 2) h = 2, l = 0;
  }
};

struct FramePlan {
  LdetFrame frame;
  bool use = false;
  // Per row (y - y0): the owner indices the row reaches, low .. high
  // (0 .. size + 1, see above).
  std::vector<int> ownerLow, ownerHigh;
  // Separable and Angle15: the cell offset of the row (the frame's part
  // included); -1 when the row adds nothing.
  std::vector<std::int64_t> rowCell;
  // Separable: per copy, per column (x - x0) the cell offset, -1 outside.
  std::vector<std::int64_t> columnCell;
  // Separable with region deletion: per copy, per column the grid column
  // of the region table (RegionTable::ColumnOf).
  std::vector<std::int32_t> regionColumn;
  // The columns (x - x0) where a copy has a grid column, in order.
  std::vector<std::int32_t> regionColumns;
  // Row limits per column (x - x0): rows limitLow .. limitHigh are used;
  // empty without limits.
  std::vector<int> limitLow, limitHigh;
  // Hkl: per column 2theta_h, J, K; per row the vertical angle and u.
  std::vector<double> twoThetaH, J, K, nu, u;
  // Angle15: the angles of the frame.
  TwoThetaTable table;
};

// Which plan the run's mode and options need.
PlanKind PlanKindFor(const LdetSettings& s);
// Whether pixels outside the map still matter (region deletion or
// background reference write to the data set).
bool HasSideEffects(const LdetSettings& s);

// Prepares frame `i` of a data set.
void BuildPlan(const LdetSettings& s, PlanKind kind, const LdetDataSet& set, int i, FramePlan& plan);

// The owner index (0 .. size + 1) of a coordinate on the owner axis.
int OwnerOf(const LdetSettings& s, int axis, double c);

// The index of a coordinate on axis d, as DoubleMap::AddAtCoordinates finds
// it (round((c - origin) / step), half away from zero), or -1 outside.
inline int AxisIndex(const LdetSettings& s, int d, double c) {
  const double v = (c - s.origin[d]) / s.step[d];
  if (!(v > -0.5 && v < s.size[d] - 0.5)) return -1;
  const int t = static_cast<int>(v);
  return t + ((v - t) >= 0.5 ? 1 : 0);
}

// Bytes a plan of the kind takes for a data set (to check the memory first).
std::int64_t PlanBytes(const LdetSettings& s, PlanKind kind, const LdetDataSet& set);

}  // namespace kestrel
