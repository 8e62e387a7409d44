// Shapes, failures, copies, aliases and chains of DoubleMap.

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "support/Hooks.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Collects the messages shown to the user during a test.
class MessageLog : public ::testing::Test {
 protected:
  // Routes every user message into the messages list; TearDown removes the hook so later tests
  // show nothing here.
  void SetUp() override {
    SetMessageHook([this](const std::string& text) { messages.push_back(text); });
  }
  void TearDown() override { SetMessageHook(nullptr); }
  std::vector<std::string> messages;
};

// Checks that a map holds no shape or arrays and refuses writes.
void ExpectEmptyState(DoubleMap& map) {
  EXPECT_EQ(map.Dims(), 0);
  EXPECT_EQ(map.CellCount(), 0);
  EXPECT_EQ(map.ValueArray(), nullptr);
  EXPECT_EQ(map.ReferenceArray(), nullptr);
  EXPECT_EQ(map.AxisSize(1), 0);
  EXPECT_EQ(map.Value(0), EMPTY);
  EXPECT_FALSE(map.AddAt(1, 1, 0));
  EXPECT_FALSE(map.Add(1, 1, 0));
}

using DoubleMapShape = MessageLog;

// Dimensions end at the first size that is not positive, later sizes ignored: {5,-1,7,7} is a line
// of 5 and {5,4,-3,9} is 5 x 4.
TEST_F(DoubleMapShape, CreateDerivesDimensionsFromSizes) {
  struct Case {
    int n1, n2, n3, n4;
    int dims;
    std::int64_t cells;
  };
  const Case cases[] = {
      {5, 0, 0, 0, 1, 5},     {5, 4, 0, 0, 2, 20},     {5, 4, 3, 0, 3, 60},
      {5, 4, 3, 2, 4, 120},   {5, -1, 7, 7, 1, 5},     {5, 4, -3, 9, 2, 20},
  };
  for (const Case& c : cases) {
    DoubleMap map;
    ASSERT_TRUE(map.Create(c.n1, c.n2, c.n3, c.n4)) << c.n1 << "," << c.n2 << "," << c.n3;
    EXPECT_EQ(map.Dims(), c.dims);
    EXPECT_EQ(map.CellCount(), c.cells);
    // Stride(0) is 1 and Stride(dims) is the whole cell count, e.g. 5 * 4 * 3 * 2 = 120.
    EXPECT_EQ(map.Stride(0), 1);
    EXPECT_EQ(map.Stride(c.dims), c.cells);
    for (std::int64_t n = 0; n < c.cells; ++n) {
      ASSERT_EQ(map.ValueArray()[n], EMPTY);
      ASSERT_EQ(map.ReferenceArray()[n], EMPTY);
    }
    for (int a = 1; a <= c.dims; ++a) {
      EXPECT_EQ(map.Step(a), 1.0);
      EXPECT_EQ(map.Origin(a), 0.0);
      const MapRange range = map.AxisRange(a, false);
      EXPECT_EQ(range.min, 0.0);
      EXPECT_EQ(range.max, map.AxisSize(a) - 1.0);
      EXPECT_EQ(map.Axis(a)->Label(), "");
    }
  }
  EXPECT_TRUE(messages.empty());
}

TEST_F(DoubleMapShape, FailedCreateLeavesCleanEmptyMap) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(5, 4));
  // A zero first size fails and also drops the earlier 5 x 4 shape.
  EXPECT_FALSE(map.Create(0, 5, 5, 5));
  ExpectEmptyState(map);
  EXPECT_TRUE(messages.empty()) << "a zero size is not a memory failure";
}

// Each size fails for both arrays with its own message, empties the map, and a later Create works
// again.
TEST_F(DoubleMapShape, AbsurdSizesAreRefusedWithTheMatrixMessages) {
  // The first overflows 64 bits; the second needs about 17 terabytes.
  const int sizes[][4] = {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {100000, 100000, 100, 0}};
  for (const auto& s : sizes) {
    messages.clear();
    DoubleMap map;
    ASSERT_TRUE(map.Create(3, 3));
    EXPECT_FALSE(map.Create(s[0], s[1], s[2], s[3]));
    ExpectEmptyState(map);
    EXPECT_EQ(messages, (std::vector<std::string>{"Data Matrix can not create",
                                                  "Reference Matrix can not create"}));
    // The map is usable again afterwards.
    EXPECT_TRUE(map.Create(2, 2));
    EXPECT_TRUE(map.Add(1, 1, 1, 1));
  }
}

// CreateLike copies step, origin and axis values but leaves cells EMPTY, the label empty and the
// stored Min and Max EMPTY.
TEST_F(DoubleMapShape, CreateLikeCopiesShapeAndScaleButNotCells) {
  DoubleMap source;
  ASSERT_TRUE(source.Create(4, 3, 2));
  source.SetStep(1, 0.5);
  source.SetOrigin(3, -7);
  source.Axis(2)->SetValue(1, 42);
  source.Axis(2)->SetLabel("2theta");
  source.Add(5, 1, 1, 1, 1);

  DoubleMap like;
  ASSERT_TRUE(like.CreateLike(&source));
  EXPECT_EQ(like.Dims(), 3);
  EXPECT_EQ(like.CellCount(), 24);
  EXPECT_EQ(like.Value(1, 1, 1), EMPTY);
  EXPECT_EQ(like.Step(1), 0.5);
  EXPECT_EQ(like.Origin(3), -7);
  EXPECT_EQ(like.Axis(2)->Value(1), 42);
  EXPECT_EQ(like.Axis(2)->Label(), "");
  EXPECT_EQ(like.Axis(2)->Min(), EMPTY);
  EXPECT_EQ(like.Axis(2)->Max(), EMPTY);
  // With the flag set the range comes from the axis values 0, 42 and 2, so 0 .. 42.
  const MapRange range = like.AxisRange(2, true);
  EXPECT_EQ(range.min, 0);
  EXPECT_EQ(range.max, 42);

  DoubleMap empty;
  EXPECT_FALSE(like.CreateLike(&empty));
  EXPECT_FALSE(like.CreateLike(nullptr));
}

// Merging 3 over 1 with 1 over 1 gives data 4 over 2 and sets the averaged flag, all of which
// CopyFrom carries over.
TEST_F(DoubleMapShape, CopyFromCopiesCellsAndAveragedFlag) {
  DoubleMap source;
  ASSERT_TRUE(source.Create(2, 2, 2));
  source.Add(3, 1, 0, 1, 1);
  DoubleMap other;
  ASSERT_TRUE(other.Create(2, 2, 2));
  other.Add(1, 1, 0, 1, 1);
  ASSERT_TRUE(source.Combine(&other, CombineOperation::Merge, 1));
  ASSERT_TRUE(source.IsAveraged());

  DoubleMap copy;
  ASSERT_TRUE(copy.CopyFrom(&source));
  EXPECT_TRUE(copy.IsAveraged());
  EXPECT_EQ(copy.Data(0, 1, 1), 4);
  EXPECT_EQ(copy.Reference(0, 1, 1), 2);
  EXPECT_EQ(copy.Value(0, 1, 1), 2);
  // Independent cells.
  copy.Add(10, 0, 0, 1, 1);
  EXPECT_EQ(source.Data(0, 1, 1), 4);
}

TEST_F(DoubleMapShape, CopyFromOwnAliasKeepsTheData) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 2));
  map.Add(6, 2, 2, 1);
  DoubleMap alias;
  ASSERT_TRUE(alias.AliasOf(&map));
  // Building from an alias of itself must not read the cells it frees.
  ASSERT_TRUE(map.CopyFrom(&alias));
  EXPECT_EQ(map.Value(2, 1), 3);
  // CreateLike on itself keeps the six-cell shape but empties every cell.
  ASSERT_TRUE(map.CreateLike(&map));
  EXPECT_EQ(map.CellCount(), 6);
  EXPECT_EQ(map.Value(2, 1), EMPTY);
}

// An alias shares the source's cells and axis objects, so writes in either are seen in both: 7 + 1
// over 1 + 1 reads 4.
TEST_F(DoubleMapShape, AliasSharesCellsAndClearingItLeavesSource) {
  DoubleMap source;
  ASSERT_TRUE(source.Create(4, 4));
  source.SetStep(1, 2);
  source.SetOrigin(1, 100);
  DoubleMap* chained = source.AppendMap(3);
  ASSERT_NE(chained, nullptr);

  DoubleMap alias;
  ASSERT_TRUE(alias.AliasOf(&source));
  EXPECT_TRUE(alias.IsAlias());
  EXPECT_EQ(alias.CellCount(), 16);
  EXPECT_EQ(alias.Axis(1), source.Axis(1));
  source.Add(7, 1, 2, 3);
  EXPECT_EQ(alias.Value(2, 3), 7);
  alias.Add(1, 1, 2, 3);  // writes through the alias reach the source
  EXPECT_EQ(source.Data(2, 3), 8);
  // Coordinates work on the alias: it has its own step and origin.
  EXPECT_EQ(alias.IndexOfCoordinates(104, 3), source.LinearIndex(2, 3));
  // The chain is aliased too.
  ASSERT_NE(alias.Next(), nullptr);
  EXPECT_TRUE(alias.Next()->IsAlias());
  chained->Add(9, 1, 1);
  EXPECT_EQ(alias.ChainedMap(1)->Value(1), 9);

  // Clearing the alias with its chain empties only the alias; the source keeps its cells and its
  // chained map.
  alias.Clear(true);
  EXPECT_EQ(alias.Dims(), 0);
  EXPECT_EQ(alias.Next(), nullptr);
  EXPECT_EQ(source.Value(2, 3), 4);
  EXPECT_EQ(source.ChainedMap(1), chained);
  EXPECT_EQ(chained->Value(1), 9);

  EXPECT_FALSE(alias.AliasOf(nullptr));
  DoubleMap empty;
  EXPECT_FALSE(alias.AliasOf(&empty));
}

// ChainedMap(0) is the map itself and each AppendMap adds the next map in order; indices past the
// chain or below zero give null.
TEST_F(DoubleMapShape, ChainSurvivesRecreateAndGoesWithClearTrue) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2));
  DoubleMap* second = map.AppendMap(3, 3);
  DoubleMap* third = map.AppendMap(4);
  ASSERT_TRUE(second && third);
  EXPECT_EQ(map.ChainedMap(0), &map);
  EXPECT_EQ(map.ChainedMap(1), second);
  EXPECT_EQ(map.ChainedMap(2), third);
  EXPECT_EQ(map.ChainedMap(3), nullptr);
  EXPECT_EQ(map.ChainedMap(-1), nullptr);
  EXPECT_EQ(second->Dims(), 2);

  // Create and Clear(false) keep the chain; only Clear(true) drops it.
  ASSERT_TRUE(map.Create(7));
  EXPECT_EQ(map.ChainedMap(2), third);
  map.Clear(false);
  EXPECT_EQ(map.ChainedMap(1), second);
  map.Clear(true);
  EXPECT_EQ(map.ChainedMap(1), nullptr);

  // A chained map whose Create failed is there, but empty.
  DoubleMap* failed = map.AppendMap(0);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->Dims(), 0);
}

TEST_F(DoubleMapShape, RecreatedWithItsOwnCellCountItIsEmptyAgain) {
  // Large enough for the streaming fill on several threads (2 x 72 MB).
  DoubleMap map;
  // 300 * 300 * 100 is 9,000,000 cells, 72 MB per array of doubles, the same count as 900 * 100 *
  // 100.
  ASSERT_TRUE(map.Create(300, 300, 100));
  ASSERT_TRUE(map.AttachClaimFlags());
  ASSERT_TRUE(map.Add(5, 1, 299, 299, 99));
  ASSERT_TRUE(map.Add(5, 1, 0, 0, 0));
  map.SetStep(1, 0.5);
  map.SetOrigin(3, 7);
  map.Axis(2)->SetValue(3, 42.0);
  // Another shape of the same cell count: every cell EMPTY, step 1,
  // origin 0, axis values the indices, no claim flags.
  ASSERT_TRUE(map.Create(900, 100, 100));
  EXPECT_EQ(map.Dims(), 3);
  EXPECT_EQ(map.AxisSize(1), 900);
  EXPECT_FALSE(map.HasClaimFlags());
  EXPECT_EQ(map.Step(1), 1.0);
  EXPECT_EQ(map.Origin(3), 0.0);
  EXPECT_EQ(map.Axis(2)->Value(3), 3.0);
  std::int64_t wrong = 0;
  for (std::int64_t c = 0; c < map.CellCount(); ++c)
    if (map.ValueArray()[c] != EMPTY || map.ReferenceArray()[c] != EMPTY) ++wrong;
  EXPECT_EQ(wrong, 0);
  // Two adds of 2 over 1 give data 4, so the recreated cell held nothing before.
  ASSERT_TRUE(map.Add(2, 1, 899, 99, 99));
  ASSERT_TRUE(map.Add(2, 1, 899, 99, 99));
  EXPECT_EQ(map.Data(899, 99, 99), 4.0);
  // Another size: new arrays, empty as well.
  ASSERT_TRUE(map.Create(7, 3));
  EXPECT_EQ(map.CellCount(), 21);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(map.Value(i, 2), EMPTY);
}

TEST_F(DoubleMapShape, TestPatternIsTheKnownSurface) {
  DoubleMap map;
  ASSERT_TRUE(map.CreateTestPattern());
  EXPECT_EQ(map.Dims(), 3);
  EXPECT_EQ(map.CellCount(), 200 * 200 * 10);
  EXPECT_DOUBLE_EQ(map.Value(0, 0, 0), 100);
  // i = 3, j = 2, k = 0: x = sqrt(16 + 9) = 5.
  EXPECT_DOUBLE_EQ(map.Value(3, 2, 0), 0.1 * 25 + 95);
  // The test pattern's last cell (199,199,9) has reference 1.
  EXPECT_EQ(map.Reference(199, 199, 9), 1);
}

// Create fills the axis values but leaves Min and Max EMPTY; SetValue widens them and refuses
// indices outside 0 .. 3.
TEST(DoubleMapAxis, SetValueWidensRangeAndUpdateRangeSkipsEmpty) {
  DoubleMapAxis axis;
  ASSERT_TRUE(axis.Create(4, "omega"));
  EXPECT_EQ(axis.Label(), "omega");
  EXPECT_EQ(axis.Min(), EMPTY);
  EXPECT_TRUE(axis.SetValue(2, 5));
  EXPECT_EQ(axis.Min(), 5);
  EXPECT_EQ(axis.Max(), 5);
  EXPECT_TRUE(axis.SetValue(0, -1));
  EXPECT_EQ(axis.Min(), -1);
  EXPECT_FALSE(axis.SetValue(4, 9));
  EXPECT_FALSE(axis.SetValue(-1, 9));
  axis.SetValue(0, EMPTY);
  double min = 0, max = 0;
  // UpdateRange scans the values and skips EMPTY, so EMPTY, 1, 5, 3 gives 1 .. 5.
  axis.UpdateRange(min, max);
  EXPECT_EQ(min, 1);  // values now EMPTY, 1, 5, 3
  EXPECT_EQ(max, 5);
  // A zero count fails and leaves no values, so UpdateRange then returns EMPTY bounds.
  EXPECT_FALSE(axis.Create(0, "x"));
  EXPECT_EQ(axis.Count(), 0);
  axis.UpdateRange(min, max);
  EXPECT_EQ(min, EMPTY);
  EXPECT_EQ(max, EMPTY);
}

}  // namespace
}  // namespace kestrel
