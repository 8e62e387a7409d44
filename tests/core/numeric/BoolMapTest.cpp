// BoolMap and BoolMapSingleLock: shapes, outside reads and locking.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "numeric/BoolMap.h"

namespace kestrel {
namespace {

template <class T>
class FlagGrid : public ::testing::Test {};

using FlagGridTypes = ::testing::Types<BoolMap, BoolMapSingleLock>;
TYPED_TEST_SUITE(FlagGrid, FlagGridTypes);

TYPED_TEST(FlagGrid, CreateAndOutsideReads) {
  TypeParam map;
  // Trailing zero sizes leave a one-dimensional map of 10 elements.
  ASSERT_TRUE(map.Create(10, 0, 0, 0));
  EXPECT_EQ(map.Dims(), 1);
  EXPECT_EQ(map.Count(), 10);
  for (int n = 0; n < 10; ++n) EXPECT_EQ(map.IsSet(n), 0);
  EXPECT_EQ(map.IsSet(10), 1) << "outside counts as set";
  EXPECT_EQ(map.IsSet(-1), 1);
  EXPECT_FALSE(map.SetFlag(10));

  // 4*3*2*2 = 48 elements; the last coordinates map to 47, Count() minus one.
  ASSERT_TRUE(map.Create(4, 3, 2, 2));
  EXPECT_EQ(map.Dims(), 4);
  EXPECT_EQ(map.Count(), 48);
  EXPECT_EQ(map.Index(3, 2, 1, 1), 47);
  map.Lock(5);
  EXPECT_TRUE(map.SetFlag(5));
  map.Unlock(5);
  EXPECT_EQ(map.IsSet(5), 1);
  EXPECT_EQ(map.IsSet(6), 0);
}

TYPED_TEST(FlagGrid, FailedCreateLeavesEmptyMap) {
  // A zero or negative size, a product of INT_MAX four times, and 100000 cubed all exceed or break
  // the element count.
  const int sizes[][4] = {
      {0, 5, 5, 5}, {-3, 0, 0, 0}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {100000, 100000, 100000, 0}};
  for (const auto& s : sizes) {
    TypeParam map;
    ASSERT_TRUE(map.Create(3));
    // A failed Create also drops the 3 elements made before it.
    EXPECT_FALSE(map.Create(s[0], s[1], s[2], s[3]));
    EXPECT_EQ(map.Dims(), 0);
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.IsSet(0), 1);
    EXPECT_FALSE(map.Claim(0));
  }
}

TYPED_TEST(FlagGrid, EachElementIsClaimedOnce) {
  constexpr int kElements = 2000;
  constexpr int kThreads = 8;
  TypeParam map;
  ASSERT_TRUE(map.Create(kElements));
  std::vector<std::vector<int>> won(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&, t] {
      for (int n = 0; n < kElements; ++n)
        if (map.Claim((n + 97 * t) % kElements)) won[t].push_back((n + 97 * t) % kElements);
    });
  for (auto& w : workers) w.join();
  std::vector<int> times(kElements, 0);
  for (const auto& list : won)
    for (int n : list) ++times[n];
  // Across all threads every element is claimed exactly once.
  for (int n = 0; n < kElements; ++n) ASSERT_EQ(times[n], 1) << "element " << n;
}

TEST(BoolMapLocks, SingleLockDoesNotMakeOtherElementsWait) {
  BoolMapSingleLock map;
  ASSERT_TRUE(map.Create(4));
  map.Lock(0);
  auto other = std::async(std::launch::async, [&] {
    map.Lock(1);
    map.SetFlag(1);
    map.Unlock(1);
  });
  // The 20-second limit keeps a blocking lock from hanging the test.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  map.Unlock(0);
  other.wait();
  EXPECT_EQ(map.IsSet(1), 1);
}

TEST(BoolMapLocks, BoolMapSerialisesAllElements) {
  BoolMap map;
  ASSERT_TRUE(map.Create(4));
  std::atomic<bool> entered{false};
  map.Lock(0);
  std::thread other([&] {
    map.Lock(1);
    entered = true;
    map.Unlock(1);
  });
  // The pause gives the other thread time to enter if the lock let it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "element 1 was locked while the map was held";
  map.Unlock(0);
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace
}  // namespace kestrel
