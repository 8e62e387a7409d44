// The region list: numbering, and snapshots taken by other threads while
// the list changes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "regions/RegionList.h"

namespace kestrel {
namespace {

Region Named(const std::string& detector) {
  Region r;
  r.kind = "Cuboid";
  r.detector = detector;
  return r;
}

// RegionCount is the number the next Add hands out: 1 on an empty list, 5 after four regions, and
// 1 again after Clear.
TEST(RegionList, NumbersFollowTheLastRegion) {
  RegionList list;
  EXPECT_EQ(list.RegionCount(), 1);
  EXPECT_EQ(list.Add(Named("a")), 1);
  EXPECT_EQ(list.Add(Named("b")), 2);
  // AddAll goes on from the last number, so c and d get 3 and 4.
  list.AddAll({Named("c"), Named("d")});
  const RegionSnapshot all = list.Snapshot();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].number, 4);
  EXPECT_EQ(all[3].detector, "d");
  EXPECT_EQ(list.RegionCount(), 5);
  list.Clear();
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_EQ(list.Add(Named("e")), 1);
}

// Readers accept a snapshot of any length, but entry i must carry number i + 1 and detector i + 1
// as text, which a torn or misnumbered copy would break.
TEST(RegionList, SnapshotsAreWholeListsWhileTheListChanges) {
  RegionList list;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const RegionSnapshot s = list.Snapshot();
        for (std::size_t i = 0; i < s.size(); ++i)
          if (s[i].number != static_cast<int>(i) + 1 || s[i].detector != std::to_string(i + 1)) ++bad;
      }
    });
  }
  for (int round = 0; round < 20; ++round) {
    list.Clear();
    for (int i = 1; i <= 200; ++i) list.Add(Named(std::to_string(i)));
  }
  // This is set only after all 20 rounds, and the joins come before bad is read so every reader's
  // count is included.
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // A snapshot taken before a change does not see it.
  const RegionSnapshot before = list.Snapshot();
  list.Clear();
  EXPECT_EQ(before.size(), 200u);
}

TEST(RegionList, TheApplicationListIsWhatCalculationsSee) {
  // This holds only if nothing earlier left a list installed; installing nullptr at the end
  // restores that state.
  EXPECT_TRUE(ApplicationRegionSnapshot().empty());
  auto list = std::make_shared<RegionList>();
  list->Add(Named("ADET1"));
  InstallApplicationRegions(list);
  ASSERT_EQ(ApplicationRegionSnapshot().size(), 1u);
  EXPECT_EQ(ApplicationRegionSnapshot()[0].detector, "ADET1");
  InstallApplicationRegions(nullptr);
  EXPECT_TRUE(ApplicationRegionSnapshot().empty());
}

}  // namespace
}  // namespace kestrel
