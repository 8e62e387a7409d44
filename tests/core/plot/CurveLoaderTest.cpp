// LoadCurves: the curves of rank-1 to rank-3 datasets, the Monitor as
// reference, missing elements and the datasets that give no curves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "../nexus/TreeTestUtil.h"
#include "numeric/DoubleMap.h"
#include "plot/CurveLoader.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Returns 0 … n-1 as int32 dataset contents, so element k holds k and each expected cell can be
// worked out from its index.
std::vector<std::int32_t> Iota(int n) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// Counts the first map and each map reached through Next(); a load giving L curves should leave a
// chain of exactly L maps.
int ChainLength(const DoubleMap& first) {
  int n = 0;
  for (const DoubleMap* m = &first; m != nullptr; m = m->Next()) ++n;
  return n;
}

// Each test gets a fresh tree, root, target map, result and error. Within a test the same map
// takes several loads, so each load must replace the chain the last one left.
class CurveLoaderTest : public ::testing::Test {
 protected:
  NexusTree tree;
  // Members are initialised in declaration order, so tree must stay declared above root for
  // CreateRoot to run on a built tree.
  NXdaten* root = tree.CreateRoot();
  DoubleMap map;
  CurveLoadResult result;
  std::string error;
};

TEST_F(CurveLoaderTest, Rank1GivesOneCurveOfAllElements) {
  std::vector<double> values(100);
  for (int i = 0; i < 100; ++i) values[static_cast<std::size_t>(i)] = std::sin(i * 0.1) * 50.0 + 3.0;
  NXdaten* node = AddData(root, "entry/counts", nxtype::kFloat64, values);
  // With an EMPTY Monitor every reference is 1, so the expected range is simply the raw minimum
  // and maximum.
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());

  ASSERT_TRUE(LoadCurves(*node, EMPTY, false, map, result, &error)) << error;
  EXPECT_EQ(result.layers, 1);
  EXPECT_EQ(result.points, 100);
  EXPECT_EQ(ChainLength(map), 1);
  ASSERT_EQ(map.Dims(), 1);
  EXPECT_EQ(map.AxisSize(1), 100);
  EXPECT_EQ(result.yMin, *lo);
  EXPECT_EQ(result.yMax, *hi);
  for (int i : {0, 17, 99}) {
    EXPECT_EQ(map.Data(i), values[static_cast<std::size_t>(i)]) << i;
    EXPECT_EQ(map.Reference(i), 1.0) << i;  // EMPTY Monitor counts as 1
  }

  // A Monitor is every cell's reference; the range stays in drawn units.
  ASSERT_TRUE(LoadCurves(*node, 4.0, false, map, result, &error)) << error;
  EXPECT_EQ(map.Reference(17), 4.0);
  // Value divides Data by Reference, here values[17] / 4.
  EXPECT_DOUBLE_EQ(map.Value(17), values[17] / 4.0);
  // yMax still equals the largest raw element, not that element divided by the Monitor of 4.
  EXPECT_DOUBLE_EQ(result.yMax, *hi);

  // A Monitor of 0 would make every value infinite: reference 1, raw data.
  for (double monitor : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    // Zero, negative and NaN Monitors are all accepted, and each falls back to reference 1.
    ASSERT_TRUE(LoadCurves(*node, monitor, false, map, result, &error)) << monitor;
    EXPECT_EQ(map.Reference(17), 1.0) << monitor;
    EXPECT_EQ(result.yMin, *lo) << monitor;
  }
}

TEST_F(CurveLoaderTest, Rank2GivesOneCurvePerRowOrPerColumnWithLastIndex) {
  // A 3 x 4 block holding 0 … 11 row by row: row l, column i is element l * 4 + i.
  NXdaten* node = AddData(root, "entry/image", nxtype::kInt32, Iota(12), {3, 4});

  ASSERT_TRUE(LoadCurves(*node, EMPTY, false, map, result, &error)) << error;
  EXPECT_EQ(result.layers, 3);
  EXPECT_EQ(result.points, 4);
  ASSERT_EQ(ChainLength(map), 3);
  for (int l = 0; l < 3; ++l) {
    const DoubleMap* layer = map.ChainedMap(l);
    ASSERT_EQ(layer->AxisSize(1), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(layer->Data(i), l * 4 + i) << l << "," << i;
  }
  // The range spans all layers together: 0 in curve 0 to 11 in curve 2.
  EXPECT_EQ(result.yMin, 0.0);
  EXPECT_EQ(result.yMax, 11.0);

  // Last Index: curve l is column l, cell i = element i * d2 + l. Loading
  // again replaces the whole chain.
  ASSERT_TRUE(LoadCurves(*node, EMPTY, true, map, result, &error)) << error;
  // Columns become curves, for example curve 2, cell 1 is element 1 * 4 + 2 = 6.
  EXPECT_EQ(result.layers, 4);
  EXPECT_EQ(result.points, 3);
  ASSERT_EQ(ChainLength(map), 4);
  for (int l = 0; l < 4; ++l) {
    const DoubleMap* layer = map.ChainedMap(l);
    ASSERT_EQ(layer->AxisSize(1), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(layer->Data(i), i * 4 + l) << l << "," << i;
  }
}

TEST_F(CurveLoaderTest, Rank3AveragesOverTheMiddleDimension) {
  // [2, 3, 4]: curve l, cell i sums elements (l * 3 + j) * 4 + i over j.
  NXdaten* node = AddData(root, "entry/frames", nxtype::kInt32, Iota(24), {2, 3, 4});
  // Curve 0, cell 0 sums elements 0, 4 and 8 to 12, with reference 3 * 2 = 6 and value 2. The
  // range below uses the mean 12 / 3 = 4, without the Monitor.
  ASSERT_TRUE(LoadCurves(*node, 2.0, true, map, result, &error)) << error;  // Last Index: rank 2 only
  EXPECT_EQ(result.layers, 2);
  EXPECT_EQ(result.points, 4);
  ASSERT_EQ(ChainLength(map), 2);
  for (int l = 0; l < 2; ++l) {
    for (int i = 0; i < 4; ++i) {
      double sum = 0;
      for (int j = 0; j < 3; ++j) sum += (l * 3 + j) * 4 + i;
      const DoubleMap* layer = map.ChainedMap(l);
      EXPECT_EQ(layer->Data(i), sum) << l << "," << i;
      // The reference counts the three summed elements, each weighted by the Monitor of 2.
      EXPECT_EQ(layer->Reference(i), 3 * 2.0);
      EXPECT_DOUBLE_EQ(layer->Value(i), sum / (3 * 2.0));
    }
  }
  // Drawn values are the means: 4 (curve 0, cell 0) ... 19 (curve 1, cell 3).
  EXPECT_DOUBLE_EQ(result.yMin, 4.0);
  EXPECT_DOUBLE_EQ(result.yMax, 19.0);
}

TEST_F(CurveLoaderTest, ElementsThatAreNoNumbersLeaveCellsEmptyOrUncounted) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN, EMPTY and infinity each leave their cell EMPTY and stay out of the range, which is taken
  // only from 1 and 5.
  NXdaten* line = AddData(root, "entry/line", nxtype::kFloat64, std::vector<double>{1.0, nan, EMPTY, inf, 5.0});
  ASSERT_TRUE(LoadCurves(*line, EMPTY, false, map, result, &error)) << error;
  EXPECT_EQ(map.Value(0), 1.0);
  for (int i : {1, 2, 3}) EXPECT_EQ(map.Value(i), EMPTY) << i;
  EXPECT_EQ(result.yMin, 1.0);
  EXPECT_EQ(result.yMax, 5.0);

  // [1, 2, 2]: cell 0 averages only its valid element.
  NXdaten* frames = AddData(root, "entry/frames", nxtype::kFloat64, std::vector<double>{nan, 2.0, 6.0, 4.0}, {1, 2, 2});
  ASSERT_TRUE(LoadCurves(*frames, EMPTY, false, map, result, &error)) << error;
  EXPECT_EQ(map.Data(0), 6.0);
  EXPECT_EQ(map.Reference(0), 1.0);
  EXPECT_EQ(map.Value(1), 3.0);

  // No valid element at all: a curve without range.
  NXdaten* empty = AddData(root, "entry/none", nxtype::kFloat64, std::vector<double>{nan, nan});
  // The curve is still made, giving one layer even though it has no valid element.
  ASSERT_TRUE(LoadCurves(*empty, EMPTY, false, map, result, &error)) << error;
  EXPECT_EQ(result.layers, 1);
  EXPECT_EQ(result.yMin, EMPTY);
  EXPECT_EQ(result.yMax, EMPTY);
}

TEST_F(CurveLoaderTest, DatasetsWithoutCurvesAreRefusedAndTheMapIsKept) {
  NXdaten* group = root->InsertGroup("entry/sample", "NXsample");
  NXdaten* rank4 = AddData(root, "entry/rank4", nxtype::kInt32, Iota(16), {2, 2, 2, 2});
  NXdaten* unread = AddUnread(root, "entry/unread", nxtype::kInt16, {100});
  NXdaten* text = root->SetTextChild("title", "a text");
  // Shape [1, 0] holds no element at all.
  NXdaten* flat = AddData(root, "entry/flat", nxtype::kInt32, std::vector<std::int32_t>{1}, {1, 0});
  // kMaxCurves + 1 rows of one column would give one curve more than the limit allows.
  NXdaten* many = AddData(root, "entry/many", nxtype::kInt32, Iota(kMaxCurves + 1), {kMaxCurves + 1, 1});
  // The map is given a known cell, so each refusal below can be checked to leave it untouched.
  ASSERT_TRUE(map.Create(5));
  map.Add(7.0, 1.0, 2);
  const struct {
    NXdaten* node;
    const char* name;
  } cases[] = {{group, "group"}, {rank4, "rank 4"}, {unread, "not in memory"},
               {text, "text"},   {flat, "empty"},   {many, "too many curves"}};
  for (const auto& c : cases) {
    ASSERT_NE(c.node, nullptr) << c.name;
    error.clear();
    EXPECT_FALSE(LoadCurves(*c.node, EMPTY, false, map, result, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(result.layers, 0) << c.name;
    EXPECT_EQ(map.AxisSize(1), 5) << c.name;
    EXPECT_EQ(map.Value(2), 7.0) << c.name;
  }
  // With the Last Index the many rows are a single curve.
  ASSERT_TRUE(LoadCurves(*many, EMPTY, true, map, result, &error)) << error;
  EXPECT_EQ(result.layers, 1);
  EXPECT_EQ(result.points, kMaxCurves + 1);
}

}  // namespace

namespace {

// Frames read one at a time give the curves of the loaded dataset; the
// reader is asked for each frame once, in order; a frame that cannot be read
// fails the load naming it.
TEST_F(CurveLoaderTest, FramesReadOneAtATimeGiveTheCurvesOfTheLoadedDataset) {
  std::vector<double> values(2 * 3 * 4);
  // Mixed values whose order matters for sums, with element 5 EMPTY so frame 0 holds an invalid
  // element.
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = 0.5 * static_cast<double>(k * k % 11);
  values[5] = EMPTY;
  NXdaten* node = AddData(root, "entry/frames", nxtype::kFloat64, values, {2, 3, 4});
  ASSERT_TRUE(LoadCurves(*node, 2.0, false, map, result, &error)) << error;
  // The result is copied because the next load overwrites it.
  const CurveLoadResult loaded = result;

  std::vector<int> asked;
  // Frame f is the 3 x 4 = 12 elements starting at f * 12, copied straight from the same values
  // the dataset holds.
  const CurveFrameReader read = [&](int frame, std::vector<double>& out) {
    asked.push_back(frame);
    out.assign(values.begin() + frame * 12, values.begin() + (frame + 1) * 12);
    return true;
  };
  DoubleMap framed;
  ASSERT_TRUE(LoadCurves(*node, read, 2.0, false, framed, result, &error)) << error;
  // A [2, 3, 4] dataset has two frames, so the reader must be called with 0 and then 1, each once.
  EXPECT_EQ(asked, (std::vector<int>{0, 1}));
  EXPECT_EQ(result.layers, loaded.layers);
  EXPECT_EQ(result.yMin, loaded.yMin);
  EXPECT_EQ(result.yMax, loaded.yMax);
  ASSERT_EQ(ChainLength(framed), 2);
  for (int l = 0; l < 2; ++l)
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(framed.ChainedMap(l)->Data(i), map.ChainedMap(l)->Data(i)) << l << " " << i;
      EXPECT_EQ(framed.ChainedMap(l)->Reference(i), map.ChainedMap(l)->Reference(i)) << l << " " << i;
    }

  // Frame 0 reads fine; frame 1 fails, which lets the test check that a failure after a good frame
  // still fails the whole load.
  const CurveFrameReader broken = [&](int frame, std::vector<double>& out) {
    out.assign(12, EMPTY);
    return frame != 1;
  };
  EXPECT_FALSE(LoadCurves(*node, broken, 2.0, false, framed, result, &error));
  // The message names the failing frame and the dataset path from Root.
  EXPECT_EQ(error, "Frame 1 of Root/entry/frames cannot be read.");
  // A failed load reports zero layers.
  EXPECT_EQ(result.layers, 0);
}

}  // namespace
