// Several threads on one tree: the node lock excludes, element access never
// meets a buffer that is being replaced, and readers walk a growing tree.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TreeTestUtil.h"
#include "nexus/NexusTree.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Four threads each add one to a single NX_FLOAT64 element 20000 times, so the count must end at
// exactly 4 * 20000 = 80000. Any increment lost between the read and the write would leave it
// lower.
TEST(Concurrency, TheNodeLockLosesNoUpdate) {
  NexusTree tree;
  NXdaten* counter = AddData<double>(tree.CreateRoot(), "counter", nxtype::kFloat64, {0});
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        counter->Lock();
        // DataLocked is called only between Lock and Unlock. It hands out the raw buffer, read
        // here as one double because the dataset was built with a single NX_FLOAT64 element.
        auto* value = reinterpret_cast<double*>(counter->DataLocked());
        *value = *value + 1;  // a plain read-modify-write: only the lock protects it
        counter->Unlock();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter->GetDouble(0), kThreads * kRounds);
  // Once every Lock has been matched by an Unlock, the node must report the free state again.
  EXPECT_EQ(counter->StateBits() & nodestate::kFree, nodestate::kFree);
}

// The writer uses element access without taking the node lock. Three takers meanwhile run bulk
// operations that do take it. Each taker counts in bad any result that could only come from a torn
// or replaced buffer.
TEST(Concurrency, ElementWritersBesideLockTakers) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* scratch = root->InsertGroup("scratch", "NXnone");
  constexpr int kSize = 512;
  NXdaten* data = AddData(root, "data", nxtype::kInt32, std::vector<std::int32_t>(kSize, 0));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};

  // One thread keeps writing rising values; element i of round r holds r.
  std::thread writer([&] {
    // Elements start at 0 and rounds run 1..200, so any value seen anywhere lies in 0..200.
    for (int round = 1; round <= 200; ++round) {
      for (int i = 0; i < kSize; ++i) data->SetDouble(i, round);
    }
    stop = true;
  });
  // Others take the lock for bulk work: copies, texts, labels, min/max.
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t) {
    takers.emplace_back([&, t] {
      // Takers run until the writer sets stop. n % 4 rotates them through copy, text, label and
      // min/max.
      for (int n = 0; !stop; ++n) {
        if (n % 4 == 0) {
          // The name is unique per thread and iteration, e.g. thread 2 at n = 8 gives "copy2_8".
          // No duplicate therefore fails on a name clash, which would return null.
          NXdaten* copy = data->DuplicateDataset("copy" + std::to_string(t) + "_" + std::to_string(n), scratch);
          if (!copy || copy->ElementCount() != kSize) ++bad;
          // Samples every 97th element: 0, 97, 194, 291, 388 and 485, six reads per copy.
          for (int i = 0; copy && i < kSize; i += 97) {
            const std::int32_t v = copy->GetInt(i);
            if (v < 0 || v > 200) ++bad;
          }
        } else if (n % 4 == 1) {
          const std::string text = data->GetText(n % kSize);
          if (text.empty()) ++bad;
        } else if (n % 4 == 2) {
          // Only the prefix is checked, since the values behind it change while the label is
          // built.
          if (data->Label().find("data (NX_INT32[512]) = [") != 0) ++bad;
        } else {
          double lo = 0, hi = 0;
          // Passing true resets the limits and mode 0 takes plain values, so the limits must lie
          // within the written range.
          if (!data->MinMax(lo, hi, true, 0) || lo < 0 || hi > 200 || lo > hi) ++bad;
        }
      }
    });
  }
  writer.join();
  for (auto& t : takers) t.join();
  EXPECT_EQ(bad, 0);
  // After the writer's last round every element holds 200.
  for (int i = 0; i < kSize; ++i) ASSERT_EQ(data->GetInt(i), 200);
  EXPECT_EQ(data->StateBits() & nodestate::kFree, nodestate::kFree);
}

// The replacer swaps the dataset's buffer between 10 and 1000 elements; round 0 gives 10, because
// 0 % 2 is false. Readers index up to 999. While only 10 elements exist, indices past them must
// give EMPTY. Any value other than 7 or EMPTY means a read from a buffer mid-replacement.
TEST(Concurrency, ReadersNeverSeeAReplacedBuffer) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* data = AddData(root, "data", nxtype::kInt16, std::vector<std::int16_t>(1000, 7));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread replacer([&] {
    for (int round = 0; round < 2000; ++round) {
      const int n = round % 2 ? 1000 : 10;
      // With replace set, InsertByPath keeps the same node and only swaps its buffer and dims, so
      // the readers' data pointer stays valid throughout.
      root->InsertByPath("data", nxtype::kInt16, Buffer(std::vector<std::int16_t>(n, 7)), {n}, true);
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      // A step of 37 modulo 1000 visits every index, because 37 and 1000 share no factor.
      for (int i = 0; !stop; i = (i + 37) % 1000) {
        const double v = data->GetDouble(i);
        if (v != 7.0 && v != EMPTY) ++bad;
      }
    });
  }
  replacer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad, 0);
}

TEST(Concurrency, ReadersWalkATreeThatGrows) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  constexpr int kNodes = 3000;
  std::atomic<bool> done{false};
  std::thread loader([&] {
    for (int i = 0; i < kNodes; ++i) {
      // i % 10 picks the group, e.g. i = 2999 lands at entry/g9/d2999. Each dataset is declared
      // with dims {i} but not loaded.
      NXdaten* node = AddUnread(root, "entry/g" + std::to_string(i % 10) + "/d" + std::to_string(i), nxtype::kInt32,
                                {i});
      node->AddAttribute("units", nxtype::kChar, 2, DataBuffer::FromText("mm"));
      // Every third node gets a buffer of i * 4 bytes, matching its i NX_INT32 elements; for i = 0
      // that is zero bytes.
      if (i % 3 == 0) node->AttachLoadedData(DataBuffer::Allocate(static_cast<std::size_t>(i) * 4));
    }
    done = true;
  });
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      int seen = 0;
      for (const NXdaten* n = root; n; n = n->NextInDepthFirstOrder()) ++seen;
      if (seen > kNodes + 12) ++bad;
      // Attribute paths put the attribute name after a colon. The lookup yields null until d1 and
      // its units exist, so only a found attribute is checked.
      NXattribute* units = tree.FindNode("Root/entry/g1/d1:units", "", request::kLookUp);
      if (units && units->GetText(0) != "mm") ++bad;
      // The result is unused; the call only has to run against a tree that is still growing.
      tree.GetEntryPath();
    }
  });
  loader.join();
  reader.join();
  EXPECT_EQ(bad, 0);
  int datasets = 0;
  // Groups are skipped, so only the 3000 datasets are counted.
  for (const NXdaten* n = root; n; n = n->NextInDepthFirstOrder()) datasets += n->IsGroup() ? 0 : 1;
  EXPECT_EQ(datasets, kNodes);
  EXPECT_EQ(tree.FindNode("Root/entry/g9/d2999", "", request::kNoChange)->GetPath(), "Root/entry/g9/d2999");
}

}  // namespace
