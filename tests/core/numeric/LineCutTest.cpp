// Line cuts: the boxes summed per point, the point count, refusals.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/LineCut.h"

namespace kestrel {
namespace {

// 6 x 4 cells, cell (i, j) = 10 j + i + 1 with reference 1; axis 1 runs
// from 10 in steps of 2, axis 2 keeps 0 ... 3.
void FillPlane(DoubleMap& map) {
  ASSERT_TRUE(map.Create(6, 4));
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 6; ++i) map.Add(10.0 * j + i + 1, 1.0, i, j);
  for (int i = 0; i < 6; ++i) map.Axis(1)->SetValue(i, 10.0 + 2.0 * i);
  map.AxisRange(1, true);
}

LineCut Cut(std::array<double, 3> start, std::array<double, 3> end, int points, int xAxis = 0,
            std::array<double, 3> width = {0, 0, 0}) {
  LineCut cut;
  cut.start = start;
  cut.end = end;
  cut.points = points;
  cut.xAxis = xAxis;
  cut.width = width;
  return cut;
}

TEST(LineCutGrid, OriginAndStepFromTheAxisValues) {
  DoubleMap map;
  FillPlane(map);
  const LineCutGrid grid = LineCutGrid::Of(map);
  EXPECT_EQ(grid.n, (std::array<int, 3>{6, 4, 0}));
  EXPECT_EQ(grid.origin, (std::array<double, 3>{10.0, 0.0, 0.0}));
  EXPECT_EQ(grid.step, (std::array<double, 3>{2.0, 1.0, 0.0}));
  // A one-cell axis has no step; an axis without values counts as 0 ... 0.
  DoubleMap flat;
  ASSERT_TRUE(flat.Create(3, 1, 2));
  for (int k = 0; k < 2; ++k) flat.Axis(3)->SetValue(k, EMPTY);
  const LineCutGrid g = LineCutGrid::Of(flat);
  EXPECT_EQ(g.n, (std::array<int, 3>{3, 1, 2}));
  EXPECT_EQ(g.step[1], 0.0);
  EXPECT_EQ(g.origin[2], 0.0);
  EXPECT_EQ(g.step[2], 0.0);
}

TEST(LineCut, WidthZeroSumsTheOneCellHoldingEachPoint) {
  DoubleMap map;
  FillPlane(map);
  DoubleMap out;
  std::string error;
  // X from 10.5 to 20.5 in steps of 2.5 (cells 0, 1, 2, 4, 5 of axis 1), Y 1.7 (row 1).
  ASSERT_TRUE(ComputeLineCut(map, Cut({10.5, 1.7, 0}, {20.5, 1.7, 0}, 5), out, &error)) << error;
  ASSERT_EQ(out.Dims(), 1);
  ASSERT_EQ(out.AxisSize(1), 5);
  const int cells[5] = {0, 1, 2, 4, 5};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(out.Data(k), 10.0 + cells[k] + 1) << k;
    EXPECT_EQ(out.Reference(k), 1.0) << k;
    EXPECT_DOUBLE_EQ(out.Axis(1)->Value(k), 10.5 + 2.5 * k) << k;
  }
  // With Y as X axis the axis values are the Y coordinates.
  ASSERT_TRUE(ComputeLineCut(map, Cut({12, 0, 0}, {12, 3, 0}, 4, 1), out, &error)) << error;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(out.Data(k), 10.0 * k + 2) << k;
    EXPECT_EQ(out.Axis(1)->Value(k), k);
  }
}

TEST(LineCut, WideBoxSumsDataAndReferenceOfEveryCellInside) {
  DoubleMap map;
  FillPlane(map);
  map.Add(0.0, 1.0, 2, 2);  // reference 2 in cell (2, 2)
  DoubleMap out;
  std::string error;
  // Box 4 x 2 wide: at (10, 0) cells i 0..1, j 0..1 (clipped at the lower
  // edges); at (15, 1.5) i trunc(1.5) ... trunc(3.5) and j 0 ... 2.
  ASSERT_TRUE(ComputeLineCut(map, Cut({10, 0, 0}, {15, 1.5, 0}, 2, 0, {4, 2, 0}), out, &error)) << error;
  EXPECT_EQ(out.Data(0), 1 + 2 + 11 + 12);
  EXPECT_EQ(out.Reference(0), 4.0);
  EXPECT_EQ(out.Data(1), (2 + 3 + 4) * 3 + (0 + 10 + 20) * 3);
  EXPECT_EQ(out.Reference(1), 10.0);
  EXPECT_EQ(out.Axis(1)->Value(1), 15.0);
}

TEST(LineCut, ReversedLineGivesTheSameCutAfterOrdering) {
  DoubleMap map;
  FillPlane(map);
  // An anti-diagonal line: ordering swaps the ends, it does not mirror the line.
  LineCut forward = Cut({10, 3, 0}, {20, 0, 0}, 6);
  LineCut backward = Cut({20, 0, 0}, {10, 3, 0}, 6);
  backward.OrderEnds();
  EXPECT_EQ(backward.start, forward.start);
  EXPECT_EQ(backward.end, forward.end);
  DoubleMap a, b;
  ASSERT_TRUE(ComputeLineCut(map, forward, a));
  ASSERT_TRUE(ComputeLineCut(map, backward, b));
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(a.Data(k), b.Data(k)) << k;
    EXPECT_EQ(a.Axis(1)->Value(k), b.Axis(1)->Value(k)) << k;
  }
  EXPECT_EQ(a.Data(0), 31.0);  // (0, 3)
  EXPECT_EQ(a.Data(5), 6.0);   // (5, 0)
  // Equal X-axis coordinates: the next differing coordinate ascends.
  LineCut vertical = Cut({12, 3, 0}, {12, 0, 0}, 4);
  vertical.OrderEnds();
  EXPECT_EQ(vertical.start[1], 0.0);
  EXPECT_EQ(vertical.end[1], 3.0);
}

TEST(LineCut, ThreeDimensionalMapAlongZAndEmptyCellsSkipped) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 3, 5));
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) map.Add(100.0 * k + 10.0 * j + i, 2.0, i, j, k);
  map.ReferenceArray()[map.LinearIndex(1, 2, 3)] = EMPTY;  // skipped
  map.ValueArray()[map.LinearIndex(1, 2, 4)] = EMPTY;
  map.ValueArray()[map.LinearIndex(0, 2, 4)] = EMPTY;
  DoubleMap out;
  std::string error;
  ASSERT_TRUE(ComputeLineCut(map, Cut({1, 2, 0}, {1, 2, 4}, 5, 2), out, &error)) << error;
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(out.Data(k), 100.0 * k + 21) << k;
    EXPECT_EQ(out.Reference(k), 2.0) << k;
    EXPECT_EQ(out.Axis(1)->Value(k), k);
  }
  EXPECT_EQ(out.Data(3), EMPTY);  // its only cell is empty
  EXPECT_EQ(out.Data(4), EMPTY);
  // A box two cells wide in X: cell (0, 2, 3) remains of plane 3, (2, 2, 4) of plane 4.
  ASSERT_TRUE(ComputeLineCut(map, Cut({1, 2, 0}, {1, 2, 4}, 5, 2, {2, 0, 0}), out, &error)) << error;
  EXPECT_EQ(out.Data(3), (320.0 + 322.0));
  EXPECT_EQ(out.Reference(3), 4.0);
  EXPECT_EQ(out.Data(4), 422.0);
}

TEST(LineCut, FlatAxesAndAbsurdCoordinatesStayInsideTheMap) {
  DoubleMap row;
  ASSERT_TRUE(row.Create(4, 1));  // one row: Y has no step, every point takes it
  for (int i = 0; i < 4; ++i) row.Add(i + 1.0, 1.0, i, 0);
  DoubleMap out;
  std::string error;
  ASSERT_TRUE(ComputeLineCut(row, Cut({0, 7, 0}, {3, 7, 0}, 4), out, &error)) << error;
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out.Data(k), k + 1.0);
  // Far outside the map: nothing found, no overflow of the cell indices.
  ASSERT_TRUE(ComputeLineCut(row, Cut({-1e300, 0, 0}, {1e300, 0, 0}, 3, 0, {1e300, 0, 0}), out, &error)) << error;
  EXPECT_EQ(out.Data(0), EMPTY);
  EXPECT_EQ(out.Data(1), 1.0 + 2.0 + 3.0 + 4.0);  // the box around 0 spans all
  ASSERT_TRUE(ComputeLineCut(row, Cut({-1e300, 0, 0}, {-1e299, 0, 0}, 2), out, &error)) << error;
  EXPECT_EQ(out.Data(0), EMPTY);
  EXPECT_EQ(out.Data(1), EMPTY);
}

TEST(LineCut, RefusesPointCountsCoordinatesAndMapsItCannotCut) {
  DoubleMap map;
  FillPlane(map);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    LineCut cut;
  };
  const std::vector<Case> cases = {
      {"one point", Cut({10, 0, 0}, {20, 0, 0}, 1)},
      {"no points", Cut({10, 0, 0}, {20, 0, 0}, 0)},
      {"negative", Cut({10, 0, 0}, {20, 0, 0}, -5)},
      {"too many", Cut({10, 0, 0}, {20, 0, 0}, kMaxLineCutPoints + 1)},
      {"NaN start", Cut({nan, 0, 0}, {20, 0, 0}, 5)},
      {"infinite end", Cut({10, 0, 0}, {10, inf, 0}, 5)},
      {"EMPTY start", Cut({EMPTY, 0, 0}, {20, 0, 0}, 5)},
      {"span overflows", Cut({-1.7e308, 0, 0}, {1.7e308, 0, 0}, 5)},
      {"NaN width", Cut({10, 0, 0}, {20, 0, 0}, 5, 0, {nan, 0, 0})},
      {"negative width", Cut({10, 0, 0}, {20, 0, 0}, 5, 0, {0, -1, 0})},
      {"Z axis of a plane", Cut({10, 0, 0}, {20, 0, 5}, 5, 2)},
      {"axis 3", Cut({10, 0, 0}, {20, 0, 0}, 5, 3)},
  };
  for (const Case& c : cases) {
    DoubleMap out;
    ASSERT_TRUE(out.Create(3));
    std::string error;
    EXPECT_FALSE(ComputeLineCut(map, c.cut, out, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(out.AxisSize(1), 3) << c.name << ": the map is kept";
  }
  EXPECT_NE(LineCutProblem(Cut({10, 0, 0}, {20, 0, 0}, 1), map).find("at least 2"), std::string::npos);
  // A Z coordinate of a plane is not looked at (EMPTY there is fine), a line is no map to cut.
  EXPECT_EQ(LineCutProblem(Cut({10, 0, EMPTY}, {20, 0, EMPTY}, 5), map), "");
  DoubleMap line;
  ASSERT_TRUE(line.Create(5));
  EXPECT_FALSE(LineCutProblem(Cut({0, 0, 0}, {4, 0, 0}, 5), line).empty());
  DoubleMap empty;
  EXPECT_FALSE(LineCutProblem(Cut({0, 0, 0}, {4, 0, 0}, 5), empty).empty());
}

TEST(LineCut, OptimalPointsFollowTheChosenAxis) {
  DoubleMap map;
  FillPlane(map);  // X step 2, Y step 1, no Z
  const LineCutGrid grid = LineCutGrid::Of(map);
  struct Case {
    std::array<double, 3> start, end;
    int xAxis;
    int expected;
  };
  const Case cases[] = {
      {{10, 0, 0}, {20, 3, 0}, 0, 6},         // 10/2 + 1
      {{20, 3, 0}, {10, 0, 0}, 0, 6},         // drawn backwards
      {{10, 0, 0}, {15, 3, 0}, 0, 3},         // 2.5 + 1 truncated
      {{10, 0, 0}, {20, 3, 0}, 1, 4},         // on Y
      {{10, 0, 0}, {20, 3, 9}, 2, 0},         // no Z step
      {{10, EMPTY, 0}, {20, 3, 0}, 1, 0},     // EMPTY end
      {{0, 0, 0}, {1e300, 0, 0}, 0, INT_MAX},  // clamped
  };
  for (const Case& c : cases) {
    LineCut cut = Cut(c.start, c.end, 0, c.xAxis);
    EXPECT_EQ(cut.OptimalPoints(grid), c.expected) << c.xAxis << " " << c.end[0];
  }
  LineCut nanCut = Cut({std::nan(""), 0, 0}, {20, 0, 0}, 0);
  EXPECT_EQ(nanCut.OptimalPoints(grid), 0);
}

}  // namespace
}  // namespace kestrel
