// Cell reads and writes, index and coordinate helpers of DoubleMap.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Add sums both parts, so two adds of 2 over 1 give data 4, reference 2 and value 4 / 2 = 2; the
// linear index is i + n1 * (j + n2 * k), here 1 + 4 * (2 + 3 * 1) = 21.
TEST(DoubleMapCells, AddSumsValueAndReference) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(4, 3, 2));
  EXPECT_EQ(map.Value(1, 2, 1), EMPTY);
  EXPECT_TRUE(map.Add(2, 1, 1, 2, 1));
  EXPECT_TRUE(map.Add(2, 1, 1, 2, 1));
  EXPECT_EQ(map.Value(1, 2, 1), 2);
  EXPECT_EQ(map.Data(1, 2, 1), 4);
  EXPECT_EQ(map.Reference(1, 2, 1), 2);
  EXPECT_EQ(map.ValueAt(map.LinearIndex(1, 2, 1)), 2);
  EXPECT_EQ(map.LinearIndex(1, 2, 1), 1 + 4 * (2 + 3 * 1));
}

// A cell whose reference is EMPTY reads EMPTY for value and data alike, and the next Add replaces
// its 7 instead of summing: data 2, not 9.
TEST(DoubleMapCells, HalfEmptyCellIsOverwrittenNotSummed) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 2, 2));
  ASSERT_TRUE(map.Set(7, EMPTY, 1, 1, 1));
  EXPECT_EQ(map.Value(1, 1, 1), EMPTY);
  EXPECT_EQ(map.Data(1, 1, 1), EMPTY);
  ASSERT_TRUE(map.Add(2, 1, 1, 1, 1));
  EXPECT_EQ(map.Data(1, 1, 1), 2);
  EXPECT_EQ(map.Reference(1, 1, 1), 1);
}

// The value is data / reference without a zero check, so 3 / 0 gives infinity.
TEST(DoubleMapCells, ZeroReferenceIsPassedOn) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2));
  map.Add(3, 0, 0);
  EXPECT_TRUE(std::isinf(map.Value(0)));
}

// On the five-cell line, 6 over 2 reads 3; indices beyond the map's dimensions are accepted only
// when zero or negative, any positive one reads EMPTY.
TEST(DoubleMapCells, ReadsFallBackOnlyForNonPositiveSurplusIndex) {
  DoubleMap line;
  ASSERT_TRUE(line.Create(5));
  line.Add(6, 2, 3);
  EXPECT_EQ(line.Value(3), 3);
  EXPECT_EQ(line.Value(3, 0), 3);
  EXPECT_EQ(line.Value(3, -4), 3);
  EXPECT_EQ(line.Value(3, 1), EMPTY);
  EXPECT_EQ(line.Value(3, 0, 0, 0), 3);
  EXPECT_EQ(line.Value(3, 0, 0, 1), EMPTY);
  EXPECT_EQ(line.Data(3, 0), 6);
  EXPECT_EQ(line.Reference(3, 0, 0), 2);

  DoubleMap cube;
  ASSERT_TRUE(cube.Create(2, 2, 2));
  cube.Add(1, 1, 1, 1, 1);
  EXPECT_EQ(cube.Value(1, 1, 1, 0), 1);
  // A three-dimensional map reads EMPTY when fewer than three indices are given.
  EXPECT_EQ(cube.Value(1, 1), EMPTY) << "fewer indices than dimensions";
  EXPECT_EQ(cube.Value(1), EMPTY);
  for (const auto& idx : {std::array<int, 3>{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {-1, 0, 0}})
    EXPECT_EQ(cube.Value(idx[0], idx[1], idx[2]), EMPTY);
  // Linear index 8 equals the cell count of the 2 x 2 x 2 map, one past its last cell.
  EXPECT_EQ(cube.ValueAt(8), EMPTY);
  EXPECT_EQ(cube.ValueAt(-1), EMPTY);
}

// Writes need exactly as many indices as the map has dimensions, each inside its axis; AddAt(8) is
// the last cell (2,2) = 2 + 3 * 2.
TEST(DoubleMapCells, WritesRejectWrongDimensionsAndOutsideIndices) {
  DoubleMap square;
  ASSERT_TRUE(square.Create(3, 3));
  EXPECT_FALSE(square.Add(1, 1, 0));
  EXPECT_FALSE(square.Add(1, 1, 0, 0, 0));
  EXPECT_FALSE(square.Set(1, 1, 0, 0, 0));
  EXPECT_FALSE(square.Add(1, 1, 3, 0));
  EXPECT_FALSE(square.Add(1, 1, 0, -1));
  EXPECT_FALSE(square.AddAt(1, 1, 9));
  EXPECT_FALSE(square.AddAt(1, 1, -1));
  EXPECT_TRUE(square.AddAt(1, 1, 8));
  EXPECT_EQ(square.Value(2, 2), 1);
  double min = 0, max = 0;
  // The range holds only the one accepted write, proving the refused writes stored nothing.
  square.ValueRange(min, max, true);
  EXPECT_EQ(min, 1);  // nothing else was written
  EXPECT_EQ(max, 1);

  DoubleMap hyper;
  ASSERT_TRUE(hyper.Create(2, 2, 2, 2));
  EXPECT_FALSE(hyper.Set(1, 1, 0, 0, 0));
  EXPECT_TRUE(hyper.Set(5, 2, 1, 1, 1, 1));
  EXPECT_EQ(hyper.Value(1, 1, 1, 1), 2.5);
  EXPECT_FALSE(hyper.Set(5, 2, 1, 1, 1, 2));
}

// Cell counts are 6, 6 and 8; AddMap pairs cells by linear index, not shape, so b's (1,0) lands in
// a's empty (1,0), giving 5 / 5 = 1, and a's (0,0) becomes 1 + 4 over 1 + 2.
TEST(DoubleMapCells, AddMapNeedsEqualCellCounts) {
  DoubleMap a, b, c;
  ASSERT_TRUE(a.Create(3, 2));
  ASSERT_TRUE(b.Create(2, 3));
  ASSERT_TRUE(c.Create(4, 2));
  a.Add(1, 1, 0, 0);
  b.Add(4, 2, 0, 0);  // same linear index 0
  b.Add(5, 5, 1, 0);  // into an empty cell of a
  c.Add(9, 9, 0, 0);
  EXPECT_FALSE(a.AddMap(&c));
  EXPECT_FALSE(a.AddMap(nullptr));
  EXPECT_EQ(a.Data(0, 0), 1);
  EXPECT_TRUE(a.AddMap(&b));
  EXPECT_EQ(a.Data(0, 0), 5);
  EXPECT_EQ(a.Reference(0, 0), 3);
  EXPECT_EQ(a.Value(1, 0), 1);
  EXPECT_EQ(a.Value(2, 0), EMPTY);
}

TEST(DoubleMapCells, CoordinatesRoundHalfAwayFromZero) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(10));
  map.SetStep(1, 0.5);
  map.SetOrigin(1, 10);
  EXPECT_EQ(map.IndexOfCoordinates(10.25), 1);
  EXPECT_EQ(map.IndexOfCoordinates(10.24), 0);
  EXPECT_EQ(map.IndexOfCoordinates(9.75), -1);   // rounds to -1
  EXPECT_EQ(map.IndexOfCoordinates(14.74), 9);
  EXPECT_EQ(map.IndexOfCoordinates(14.75), -1);  // rounds to 10
  EXPECT_EQ(map.IndexOfCoordinates(EMPTY), -1);
  EXPECT_EQ(map.IndexOfCoordinates(NAN), -1);
  EXPECT_EQ(map.IndexOfCoordinates(1e300), -1);
  // The coordinates of an axis the map does not have are ignored.
  EXPECT_EQ(map.IndexOfCoordinates(10.5, 99), 1);

  ASSERT_TRUE(map.AddAtCoordinates(3, 1, 10.25));
  EXPECT_EQ(map.ValueAtCoordinates(10.5), 3);
  ASSERT_TRUE(map.AddAtCoordinates(4, 1, EMPTY));  // EMPTY means index 0 here
  EXPECT_EQ(map.Value(0), 4);
  // 9.7 gives -0.6, which rounds to index -1, so the add is refused.
  EXPECT_FALSE(map.AddAtCoordinates(1, 1, 9.7));

  // A zero step makes every coordinate unusable.
  map.SetStep(1, 0);
  EXPECT_EQ(map.IndexOfCoordinates(10), -1);
  EXPECT_FALSE(map.AddAtCoordinates(1, 1, 10));
}

TEST(DoubleMapCells, CoordinateBelowLastAxisDoesNotLandInFirstPlane) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 3, 3));
  map.SetOrigin(3, 100);
  // z = 99 rounds to index -1: outside, not "not given".
  EXPECT_EQ(map.IndexOfCoordinates(1, 1, 99), -1);
  EXPECT_FALSE(map.AddAtCoordinates(1, 1, 1, 1, 99));
  EXPECT_EQ(map.Value(1, 1, 0), EMPTY);
  // A missing z (EMPTY) does mean the first plane.
  EXPECT_EQ(map.IndexOfCoordinates(1, 1), map.LinearIndex(1, 1, 0));
  // With origin 100 on axis 3, z = 101 is plane 1.
  EXPECT_TRUE(map.AddAtCoordinates(2, 1, 1, 1, 101));
  EXPECT_EQ(map.Value(1, 1, 1), 2);
}

// An index of -1 counts as not given; the linear index is computed even for cells that are not
// inside, e.g. (0,3) gives 0 + 4 * 3 = 12 while axis 2 has only 3 indices.
TEST(DoubleMapCells, IsInsideAndLinearIndexTreatMinusOneAsNotGiven) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(4, 3, 2));
  struct Case {
    int i, j, k, l;
    bool inside;
    std::int64_t linear;
  };
  // (3,2,1) is 3 + 4 * (2 + 3 * 1) = 23; a given index after a -1, or a fourth index on this
  // three-dimensional map, makes the cell not inside.
  const Case cases[] = {
      {-1, -1, -1, -1, false, 0}, {3, -1, -1, -1, true, 3},  {3, 2, -1, -1, true, 11},
      {3, 2, 1, -1, true, 23},    {4, -1, -1, -1, false, 4}, {0, 3, -1, -1, false, 12},
      {-1, 1, -1, -1, false, 0},  {0, 0, 0, 0, false, 0},    {1, 1, -1, 0, false, 5},
      {-2, -1, -1, -1, false, -2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map.IsInside(c.i, c.j, c.k, c.l), c.inside) << c.i << c.j << c.k << c.l;
    EXPECT_EQ(map.LinearIndex(c.i, c.j, c.k, c.l), c.linear) << c.i << c.j << c.k << c.l;
  }
}

// Slots 1 to count receive the coordinates and slot 0 is left alone: cell (3,2,1) sits at 10 + 3 *
// 0.5 = 11.5, 2 * 2 = 4 and -1 + 1 = 0, and slot 4 gets EMPTY because the map has no fourth axis.
TEST(DoubleMapCells, IndexToCoordinatesFillsOneBasedSlots) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(4, 3, 2));
  map.SetStep(1, 0.5);
  map.SetOrigin(1, 10);
  map.SetStep(2, 2);
  map.SetOrigin(3, -1);
  double out[6] = {111, 0, 0, 0, 0, 222};
  ASSERT_TRUE(map.IndexToCoordinates(out, 4, map.LinearIndex(3, 2, 1)));
  EXPECT_EQ(out[0], 111);
  EXPECT_EQ(out[1], 11.5);
  EXPECT_EQ(out[2], 4);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], EMPTY);
  EXPECT_EQ(out[5], 222);

  double small[3] = {1, 2, 3};
  // A count of 2 is less than the map's three dimensions, so nothing is written.
  EXPECT_FALSE(map.IndexToCoordinates(small, 2, 0));
  EXPECT_EQ(small[1], 2);
  EXPECT_EQ(small[2], 3);
  // Index 24 equals the cell count; the call fails and the slots are set to EMPTY.
  EXPECT_FALSE(map.IndexToCoordinates(out, 4, 24));
  EXPECT_EQ(out[1], EMPTY);
}

// An empty map gives no range and EMPTY bounds; 4 over 2 and -3 over 1 give -3 .. 2.
TEST(DoubleMapCells, ValueRangeSkipsEmptyCellsAndCanContinue) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(5));
  double min = 0, max = 0;
  EXPECT_FALSE(map.ValueRange(min, max, true));
  EXPECT_EQ(min, EMPTY);
  map.Add(4, 2, 0);
  map.Add(-3, 1, 2);
  map.Add(0, 0, 3);  // not a number: skipped
  EXPECT_TRUE(map.ValueRange(min, max, true));
  EXPECT_EQ(min, -3);
  EXPECT_EQ(max, 2);
  min = -10;
  max = 1;
  // Without the reset flag the given bounds are only widened: -10 stays, max 1 grows to 2.
  EXPECT_TRUE(map.ValueRange(min, max, false));
  EXPECT_EQ(min, -10);
  EXPECT_EQ(max, 2);
}

}  // namespace
}  // namespace kestrel
