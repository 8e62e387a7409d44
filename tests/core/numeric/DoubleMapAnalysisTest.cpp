// Rectangle snapping, neighbourhood estimates and Combine of DoubleMap.

#include <gtest/gtest.h>

#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

TEST(DoubleMapSnap, SnapsCornersToCellBorders) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(11, 5));
  // Axis 1 runs from 0 to 5 in steps of 0.5; axis 2 keeps 0..4.
  for (int i = 0; i < 11; ++i) map.Axis(1)->SetValue(i, 0.5 * i);
  MapPoint c1{1.2, 0.7};
  MapPoint c2{3.1, 9};
  CellRect rect;
  // Axis 1 has step 0.5, so c1.x = 1.2 is index 2.4; the left corner is rounded (2.4 + 0.5
  // truncates to 2) and the right corner truncated (3.1 / 0.5 = 6.2 gives 6), so the rectangle
  // covers every cell the corners touch.
  ASSERT_TRUE(map.SnapRectangle(c1, c2, 1, 2, rect));
  EXPECT_EQ(rect.left, 2);    // trunc(2.4 + 0.5)
  EXPECT_EQ(rect.right, 6);   // trunc(6.2)
  EXPECT_EQ(rect.top, 1);     // trunc(0.7 + 0.5)
  EXPECT_EQ(rect.bottom, 4);  // 9 is clamped to the last index
  // The corners come back moved to the outer cell borders: index 2 at 1.0 less half a step gives
  // 0.75, index 6 at 3.0 plus a quarter gives 3.25, and on axis 2 the clamped row 4 ends at 4.5.
  EXPECT_DOUBLE_EQ(c1.x, 0.75);
  EXPECT_DOUBLE_EQ(c2.x, 3.25);
  EXPECT_DOUBLE_EQ(c1.y, 0.5);
  EXPECT_DOUBLE_EQ(c2.y, 4.5);
}

TEST(DoubleMapSnap, SingleIndexAxisUsesStepOneAndFlatAxisSnapsNothing) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(1, 4));
  map.Axis(1)->SetValue(0, 7);
  MapPoint c1{6.8, 0};
  MapPoint c2{7.9, 3};
  CellRect rect;
  ASSERT_TRUE(map.SnapRectangle(c1, c2, 1, 2, rect));
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.right, 0);
  EXPECT_DOUBLE_EQ(c1.x, 6.5);
  EXPECT_DOUBLE_EQ(c2.x, 7.5);

  // Equal values on an axis of several indices give a zero step.
  for (int j = 0; j < 4; ++j) map.Axis(2)->SetValue(j, 2);
  MapPoint d1{1, 1};
  MapPoint d2{2, 2};
  // With a zero step no index can be derived, so the call fails and leaves the corners as they
  // were.
  EXPECT_FALSE(map.SnapRectangle(d1, d2, 1, 2, rect));
  EXPECT_EQ(d1.x, 1);
  EXPECT_FALSE(map.SnapRectangle(d1, d2, 1, 3, rect)) << "missing axis";
}

// A 10 x 10 map per test; sum and refSum receive the estimate, or EMPTY when it is refused.
class Neighbourhood : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(map.Create(10, 10)); }
  DoubleMap map;
  double sum = 0;
  double refSum = 0;
};

// Every cell but the centre holds 2 over 1, so the 3 x 3 neighbourhood of (5,5) gives its eight
// neighbours: 8 x 2 = 16 and 8 x 1 = 8.
TEST_F(Neighbourhood, BalancedRingIsAccepted) {
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      if (i != 5 || j != 5) map.Add(2, 1, i, j);
  ASSERT_TRUE(map.EstimateFromNeighbourhood(sum, refSum, 2, 5, 5));
  EXPECT_EQ(sum, 16);
  EXPECT_EQ(refSum, 8);
}

TEST_F(Neighbourhood, OneSidedDataIsRejectedWhenTheLimitIsTight) {
  for (int j = 0; j < 10; ++j) map.Add(2, 1, 4, j);
  // Column i = 4 only: offsets sum to -3 over 3 cells, imbalance 3.
  EXPECT_FALSE(map.EstimateFromNeighbourhood(sum, refSum, 1, 5, 5));  // limit 2
  EXPECT_EQ(sum, EMPTY);
  EXPECT_EQ(refSum, EMPTY);
  // With the looser limit the same three cells of column 4 are accepted: 3 x 2 = 6.
  EXPECT_TRUE(map.EstimateFromNeighbourhood(sum, refSum, 2, 5, 5));  // limit 4
  EXPECT_EQ(sum, 6);
}

TEST_F(Neighbourhood, RefusedCells) {
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) map.Add(1, 1, i, j);
  // Border cells (0,5) and (5,0) lack a neighbour on one side, (10,5) and (5,12) lie outside, and
  // (5,5,1) gives a third index to a two-dimensional map; each is refused with the outputs set to
  // EMPTY.
  const int cells[][4] = {{0, 5, 0, 0}, {5, 0, 0, 0}, {5, 5, 1, 0}, {10, 5, 0, 0}, {5, 12, 0, 0}};
  for (const auto& c : cells) {
    EXPECT_FALSE(map.EstimateFromNeighbourhood(sum, refSum, 2, c[0], c[1], c[2], c[3]))
        << c[0] << "," << c[1] << "," << c[2];
    EXPECT_EQ(sum, EMPTY);
  }
  EXPECT_FALSE(map.EstimateFromNeighbourhood(sum, refSum, 3, 5, 5)) << "dimsUsed > dims";
  DoubleMap empty;
  EXPECT_FALSE(empty.EstimateFromNeighbourhood(sum, refSum, 0, 1, 1));
}

// Only cell (0,0) has data, several cells from (6,6), so the neighbourhood is empty and no
// estimate is made.
TEST_F(Neighbourhood, NothingAroundMeansNoEstimate) {
  map.Add(1, 1, 0, 0);  // far away
  EXPECT_FALSE(map.EstimateFromNeighbourhood(sum, refSum, 2, 6, 6));
  EXPECT_EQ(sum, EMPTY);
}

// Two 2x2x2 maps on the same coordinates: cell (0,0,0) of this map holds o
// and the other's holds c.
class CombineMaps : public ::testing::Test {
 protected:
  // Step 0.5 on axis 1 and origin 10 on axis 3 for both maps, so equal indices mean equal
  // coordinates.
  void SetUp() override {
    ASSERT_TRUE(target.Create(2, 2, 2));
    ASSERT_TRUE(other.Create(2, 2, 2));
    for (DoubleMap* m : {&target, &other}) {
      m->SetStep(1, 0.5);
      m->SetOrigin(3, 10);
    }
  }
  DoubleMap target;
  DoubleMap other;
};

TEST_F(CombineMaps, ArithmeticOperations) {
  struct Case {
    CombineOperation op;
    double o, c, factor;
    double value, reference;
  };
  // With o the ratio of this map and c the other's, the arithmetic rows give o + c*f, o - c*f,
  // o*c*f and o / (c*f) with reference 1, e.g. 6 + 3 * 2 = 12; Merge sums the present
  // contributions and counts them, so 6 and 3 * 2 give 12 over 2.
  const Case cases[] = {
      {CombineOperation::Add, 6, 3, 2, 12, 1},
      {CombineOperation::Subtract, 6, 3, 2, 0, 1},
      {CombineOperation::Multiplication, 6, 3, 2, 36, 1},
      {CombineOperation::Divide, 6, 3, 2, 1, 1},
      {CombineOperation::Divide, 6, 0, 2, EMPTY, EMPTY},
      {CombineOperation::Add, EMPTY, 3, 1, EMPTY, EMPTY},
      {CombineOperation::Add, 6, EMPTY, 1, EMPTY, EMPTY},
      {CombineOperation::Merge, 6, 3, 2, 12, 2},
      {CombineOperation::Merge, 6, EMPTY, 2, 6, 1},
      {CombineOperation::Merge, EMPTY, 3, 2, 6, 1},
      {CombineOperation::Merge, EMPTY, EMPTY, 2, EMPTY, EMPTY},
  };
  for (const Case& c : cases) {
    target.SetAllEmpty();
    other.SetAllEmpty();
    // Stored as value / reference with reference 2 to see that the ratio is used.
    if (c.o != EMPTY) target.Set(2 * c.o, 2, 1, 1, 1);
    if (c.c != EMPTY) other.Set(c.c, 1, 1, 1, 1);
    ASSERT_TRUE(target.Combine(&other, c.op, c.factor));
    const int op = static_cast<int>(c.op);
    // Data is the stored numerator, not the ratio, so a Merge row shows the sum of its
    // contributions.
    EXPECT_EQ(target.Data(1, 1, 1), c.value) << op << " o=" << c.o << " c=" << c.c;
    EXPECT_EQ(target.Reference(1, 1, 1), c.reference) << op << " o=" << c.o << " c=" << c.c;
    // Only a Merge marks the map as averaged.
    EXPECT_EQ(target.IsAveraged(), c.op == CombineOperation::Merge);
    target.Combine(&other, CombineOperation::Add, 1);  // clears the averaged flag
  }
}

TEST_F(CombineMaps, CellsAreMatchedByCoordinates) {
  // Step 0.5 puts other's index 0 at coordinate 0.5, which is index 1 of this map.
  other.SetOrigin(1, 0.5);  // other's index 0 lies at this map's index 1
  target.Set(1, 1, 1, 0, 0);
  target.Set(1, 1, 0, 0, 0);
  other.Set(5, 1, 0, 0, 0);
  ASSERT_TRUE(target.Combine(&other, CombineOperation::Add, 1));
  EXPECT_EQ(target.Value(1, 0, 0), 6);
  // Under Add a cell without a partner cell in the other map becomes EMPTY even though it held
  // data.
  EXPECT_EQ(target.Value(0, 0, 0), EMPTY) << "no cell of the other map there";
}

// The first merge gives (1 + 2) / 2 = 1.5 with data 3 over 2; the second adds 6 to the data and 1
// to the count, 9 over 3 = 3.
TEST_F(CombineMaps, RepeatedMergeKeepsRunningAverage) {
  DoubleMap third;
  ASSERT_TRUE(third.CreateLike(&other));
  target.Set(1, 1, 0, 0, 0);
  other.Set(2, 1, 0, 0, 0);
  third.Set(6, 1, 0, 0, 0);
  target.Set(4, 1, 1, 0, 0);  // only this map has data here
  other.Set(8, 1, 0, 1, 0);   // only the second map
  third.Set(5, 1, 0, 0, 1);   // only the third map
  ASSERT_TRUE(target.Combine(&other, CombineOperation::Merge, 1));
  EXPECT_EQ(target.Value(0, 0, 0), 1.5);
  ASSERT_TRUE(target.Combine(&third, CombineOperation::Merge, 1));
  EXPECT_EQ(target.Value(0, 0, 0), 3);
  EXPECT_EQ(target.Reference(0, 0, 0), 3);
  EXPECT_EQ(target.Value(1, 0, 0), 4);
  EXPECT_EQ(target.Reference(1, 0, 0), 1);
  EXPECT_EQ(target.Value(0, 1, 0), 8);
  EXPECT_EQ(target.Reference(0, 1, 0), 1);
  EXPECT_EQ(target.Value(0, 0, 1), 5) << "a cell empty until the second merge keeps its data";
  EXPECT_EQ(target.Reference(0, 0, 1), 1);
}

// A two-dimensional map, a null map and the unknown operation 6 are refused, and the flat map
// keeps its cell.
TEST_F(CombineMaps, OnlyThreeDimensionalMapsAndKnownOperations) {
  DoubleMap flat;
  ASSERT_TRUE(flat.Create(2, 2));
  flat.Add(1, 1, 0, 0);
  EXPECT_FALSE(flat.Combine(&other, CombineOperation::Add, 1));
  EXPECT_EQ(flat.Value(0, 0), 1);
  EXPECT_FALSE(target.Combine(nullptr, CombineOperation::Add, 1));
  EXPECT_FALSE(target.Combine(&other, static_cast<CombineOperation>(6), 1));
}

}  // namespace
}  // namespace kestrel
