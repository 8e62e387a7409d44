// Large cell arrays: released blocks kept for reuse never show old contents
// where zeros are asked for, and maps made on reused memory start empty.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "numeric/CellArray.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

constexpr std::int64_t kBig = std::int64_t{96} << 17;  // 96 MB of doubles

class CellArrayReuse : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseRetainedBlocks(); }
  void TearDown() override { ReleaseRetainedBlocks(); }
};

TEST_F(CellArrayReuse, ReleasedBlockComesBackOnlyWhereAnyContentWillDo) {
  CellArray<double> a;
  ASSERT_TRUE(a.Allocate(kBig, BlockInit::Any));
  std::fill(a.Data(), a.Data() + kBig, 7.0);
  a.Release();
  EXPECT_GE(RetainedBytes(), static_cast<std::size_t>(kBig) * sizeof(double));
  EXPECT_EQ(ReleaseRetainedBlocks(3600.0), 0u);  // kept for a while
  EXPECT_GE(RetainedBytes(), static_cast<std::size_t>(kBig) * sizeof(double));

  // Zeros asked for: fresh memory, whatever was kept.
  CellArray<double> zero;
  ASSERT_TRUE(zero.Allocate(kBig));
  EXPECT_EQ(std::count(zero.Data(), zero.Data() + kBig, 0.0), kBig);
  zero.Release();

  // Any content will do: the smallest kept block that is large enough, the
  // part beyond the request given back.
  const std::size_t keptBefore = RetainedBytes();
  CellArray<double> again;
  ASSERT_TRUE(again.Allocate(kBig / 4 * 3, BlockInit::Any));
  EXPECT_EQ(keptBefore - RetainedBytes(), static_cast<std::size_t>(kBig) * sizeof(double));
  again.Data()[kBig / 4 * 3 - 1] = 1.0;  // the last element is in reach
  again.Release();
  // Given back with its tail cut off: a quarter of a block less is kept.
  EXPECT_LT(RetainedBytes(), keptBefore);

  // More than twice anything kept: fresh memory, the kept blocks stay.
  const std::size_t kept = RetainedBytes();
  CellArray<double> huge;
  ASSERT_TRUE(huge.Allocate(kBig * 3, BlockInit::Any));
  EXPECT_EQ(RetainedBytes(), kept);
  huge.Release();

  // Somewhat larger than a kept block: that block grown, all of it usable.
  ReleaseRetainedBlocks();
  CellArray<double> small;
  ASSERT_TRUE(small.Allocate(kBig, BlockInit::Any));
  small.Release();
  CellArray<double> grown;
  ASSERT_TRUE(grown.Allocate(kBig + kBig / 2, BlockInit::Any));
  EXPECT_EQ(RetainedBytes(), 0u);
  std::fill(grown.Data(), grown.Data() + kBig + kBig / 2, 2.0);
  grown.Release();

  EXPECT_GT(ReleaseRetainedBlocks(), 0u);
  EXPECT_EQ(RetainedBytes(), 0u);
}

TEST_F(CellArrayReuse, MapOnReusedMemoryStartsEmpty) {
  const int n = 512, m = 256, z = 100;  // 100 MB per array
  {
    DoubleMap old;
    ASSERT_TRUE(old.Create(n, m, z));
    std::fill(old.ValueArray(), old.ValueArray() + old.CellCount(), 3.0);
    std::fill(old.ReferenceArray(), old.ReferenceArray() + old.CellCount(), 4.0);
  }
  ASSERT_GT(RetainedBytes(), 0u);
  DoubleMap map;
  ASSERT_TRUE(map.Create(n, m, z - 1));
  const std::int64_t cells = map.CellCount();
  EXPECT_EQ(std::count(map.ValueArray(), map.ValueArray() + cells, EMPTY), cells);
  EXPECT_EQ(std::count(map.ReferenceArray(), map.ReferenceArray() + cells, EMPTY), cells);
  EXPECT_TRUE(map.Add(2.0, 1.0, 5, 6, 7));
  EXPECT_EQ(map.Value(5, 6, 7), 2.0);
}

}  // namespace
}  // namespace kestrel
