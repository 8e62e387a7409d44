// Many writers on one DoubleMap: no update may be lost and no cell or plane
// handed out twice.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

constexpr int kThreads = 8;

// Holds the workers until all have started, so that they really overlap.
class StartGate {
 public:
  void Wait() {
    arrived_.fetch_add(1);
    while (arrived_.load() < kThreads) std::this_thread::yield();
  }

 private:
  std::atomic<int> arrived_{0};
};

TEST(DoubleMapConcurrency, ContendedAddsLoseNothing) {
  // Few cells, many writers: every add is integral, so the sums are exact.
  constexpr int kCells = 6;
  constexpr int kAddsPerThread = 150000;
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 2));
  DoubleMap alias;  // writes through an alias must exclude writes through the source
  ASSERT_TRUE(alias.AliasOf(&map));

  std::atomic<bool> stop{false};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    // Reads take no lock; a ratio is always value / reference of counts >= 1.
    while (!stop.load()) {
      for (int n = 0; n < kCells; ++n) {
        const double v = map.ValueAt(n);
        if (v != EMPTY && !(v > 0)) badReads.fetch_add(1);
      }
    }
  });

  StartGate gate;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      gate.Wait();
      DoubleMap& target = t % 2 ? alias : map;
      for (int n = 0; n < kAddsPerThread; ++n) {
        const int cell = (n + t) % kCells;
        if (n % 3 == 0)
          target.AddAt(3, 1, cell);
        else
          target.Add(3, 1, cell % 3, cell / 3);
      }
    });
  }
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();

  double totalData = 0;
  double totalReference = 0;
  for (int n = 0; n < kCells; ++n) {
    // Each thread visits the cells round-robin, its adds spread evenly.
    const double adds = static_cast<double>(kThreads) * kAddsPerThread / kCells;
    EXPECT_NEAR(map.Reference(n % 3, n / 3), adds, kThreads) << "cell " << n;
    EXPECT_EQ(map.Value(n % 3, n / 3), 3) << "cell " << n;
    totalData += map.Data(n % 3, n / 3);
    totalReference += map.Reference(n % 3, n / 3);
  }
  EXPECT_EQ(totalReference, static_cast<double>(kThreads) * kAddsPerThread);
  EXPECT_EQ(totalData, 3.0 * kThreads * kAddsPerThread);
  EXPECT_EQ(badReads.load(), 0);
}

TEST(DoubleMapConcurrency, ExactPerCellCountsOnOneHotCell) {
  constexpr int kAddsPerThread = 200000;
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 2, 2));
  StartGate gate;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&] {
      gate.Wait();
      for (int n = 0; n < kAddsPerThread; ++n) map.Add(1, 2, 1, 1, 1);
    });
  for (auto& w : writers) w.join();
  EXPECT_EQ(map.Data(1, 1, 1), static_cast<double>(kThreads) * kAddsPerThread);
  EXPECT_EQ(map.Reference(1, 1, 1), 2.0 * kThreads * kAddsPerThread);
}

TEST(DoubleMapConcurrency, WaiterOutlastsALongHold) {
  // A holder that keeps a cell for milliseconds sends its waiter through the
  // spinning, yielding and sleeping phases; the waiter must still get the
  // cell, and only after the holder let go.
  std::uint8_t byte = 0;
  std::atomic<bool> released{false};
  std::atomic<bool> waiterSawRelease{false};
  AcquireLockByte(byte);
  std::thread waiter([&] {
    AcquireLockByte(byte);
    waiterSawRelease = released.load();
    ReleaseLockByte(byte);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  released = true;
  ReleaseLockByte(byte);
  waiter.join();
  EXPECT_TRUE(waiterSawRelease.load());
  EXPECT_TRUE(TryAcquireLockByte(byte));
}

// Runs kThreads workers that claim planes until none is left and returns
// how often each plane was handed out.
std::map<std::int64_t, int> ClaimAllPlanes(DoubleMap& map, const DoubleMap* mask,
                                           std::atomic<int>& badPlanes) {
  std::vector<std::vector<std::int64_t>> claimed(kThreads);
  StartGate gate;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      gate.Wait();
      std::unique_ptr<double[]> plane;
      std::int64_t position = 0;
      int n1 = 0, n2 = 0;
      double step[3], origin[3];
      for (;;) {
        const std::int64_t p =
            map.ClaimNextPlane(position, plane, !plane, mask, n1, n2, step, origin);
        if (p < 0) break;
        claimed[t].push_back(p);
        if (position != (p + 1) * n1 * n2) badPlanes.fetch_add(1);
        if (mask) {
          // The mask of this test marks every cell of even planes.
          const double expected = p % 2 == 0 ? 1.0 : EMPTY;
          for (int c = 0; c < n1 * n2; ++c)
            if (plane[c] != expected) {
              badPlanes.fetch_add(1);
              break;
            }
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  std::map<std::int64_t, int> counts;
  for (const auto& list : claimed)
    for (std::int64_t p : list) ++counts[p];
  return counts;
}

TEST(DoubleMapConcurrency, EveryPlaneIsClaimedExactlyOnce) {
  constexpr int kPlanes = 2000;
  DoubleMap map;
  ASSERT_TRUE(map.Create(8, 4, kPlanes));
  ASSERT_TRUE(map.AttachClaimFlags());
  DoubleMap mask;
  ASSERT_TRUE(mask.CreateLike(&map));
  for (int k = 0; k < kPlanes; k += 2)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 8; ++i) mask.Add(1, 1, i, j, k);

  std::atomic<int> badPlanes{0};
  const auto counts = ClaimAllPlanes(map, &mask, badPlanes);
  EXPECT_EQ(badPlanes.load(), 0);
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(kPlanes));
  for (const auto& [plane, count] : counts) EXPECT_EQ(count, 1) << "plane " << plane;
  EXPECT_EQ(map.FirstUnclaimed(), 0) << "all claimed";
  EXPECT_TRUE(map.IsClaimed(map.CellCount() - 1));
}

TEST(DoubleMapClaims, PartlyClaimedPlaneHandsOutTheRest) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(3, 2, 3));
  map.SetStep(3, 0.25);
  EXPECT_EQ(map.FirstUnclaimed(), 0) << "no flags";
  ASSERT_TRUE(map.AttachClaimFlags());
  // Plane 0 fully claimed by others, one cell of plane 1 too.
  for (int c = 0; c < 6; ++c) ASSERT_TRUE(map.ClaimCell(c));
  ASSERT_TRUE(map.ClaimCell(7));
  EXPECT_FALSE(map.ClaimCell(7));
  EXPECT_EQ(map.FirstUnclaimed(), 6);

  DoubleMap mask;
  ASSERT_TRUE(mask.CreateLike(&map));
  mask.AddAt(1, 1, 8);
  std::unique_ptr<double[]> plane;
  std::int64_t position = 2;
  int n1 = 0, n2 = 0;
  double step[3], origin[3];
  EXPECT_EQ(map.ClaimNextPlane(position, plane, true, &mask, n1, n2, step, origin), 1);
  EXPECT_EQ(n1, 3);
  EXPECT_EQ(n2, 2);
  EXPECT_EQ(step[2], 0.25);
  EXPECT_EQ(position, 12);
  const double expected[6] = {EMPTY, 0, 1, EMPTY, EMPTY, EMPTY};  // cell 7 was not taken
  for (int c = 0; c < 6; ++c) EXPECT_EQ(plane[c], expected[c]) << c;
  EXPECT_EQ(map.ClaimNextPlane(position, plane, false, nullptr, n1, n2, step, origin), 2);
  EXPECT_EQ(map.ClaimNextPlane(position, plane, false, nullptr, n1, n2, step, origin), -1)
      << "nothing left: no plane is named twice";
  position = 0;
  EXPECT_EQ(map.ClaimNextPlane(position, plane, false, nullptr, n1, n2, step, origin), -1);
}

TEST(DoubleMapClaims, WithoutFlagsPlanesAreWalkedInOrder) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(2, 2, 3));
  std::unique_ptr<double[]> plane;
  std::int64_t position = 5;  // inside plane 1
  int n1 = 0, n2 = 0;
  double step[3], origin[3];
  EXPECT_EQ(map.ClaimNextPlane(position, plane, true, nullptr, n1, n2, step, origin), 1);
  EXPECT_EQ(map.ClaimNextPlane(position, plane, false, nullptr, n1, n2, step, origin), 2);
  EXPECT_EQ(map.ClaimNextPlane(position, plane, false, nullptr, n1, n2, step, origin), -1);

  DoubleMap line;
  ASSERT_TRUE(line.Create(5));
  position = 0;
  EXPECT_EQ(line.ClaimNextPlane(position, plane, true, nullptr, n1, n2, step, origin), -1);
  EXPECT_EQ(n1, 5);
  EXPECT_EQ(n2, 0);
  EXPECT_EQ(step[1], EMPTY);
}

}  // namespace
}  // namespace kestrel
