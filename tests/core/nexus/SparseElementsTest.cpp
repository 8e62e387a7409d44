// A dataset whose elements are held sparsely (one value nearly everywhere):
// every way the tree reads and edits a node gives what a plain buffer of
// the same values gives, while only the differing elements cost memory.
#include <gtest/gtest.h>

#include <thread>

#include "TreeTestUtil.h"
#include "nexus/NXdaten.h"
#include "nexus/SparseElements.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

constexpr std::int32_t kFrames = 4, kRows = 256, kColumns = 256;  // a block per frame
constexpr std::int32_t kFrame = kRows * kColumns;

NXdaten* AddSparse(NXdaten* group, const std::string& name, double fill) {
  const std::vector<std::int32_t> dims{kFrames, kRows, kColumns};
  return group->InsertSparse(name, dims, SparseElements::ForDims(dims, fill));
}

}  // namespace

TEST(SparseElements, ReadsAndWritesLikeABufferOfTheSameValues) {
  NexusTree tree;
  NXdaten* group = tree.CreateRoot()->InsertGroup("det", "NXdetector");
  NXdaten* factor = AddSparse(group, "factor", 1.0);
  ASSERT_NE(factor, nullptr);
  EXPECT_EQ(AddSparse(group, "factor", 1.0), nullptr);  // the name is taken
  EXPECT_EQ(factor->StateBits(), nodestate::kFree | nodestate::kInMemory | nodestate::kModified);
  EXPECT_TRUE(factor->HasData());

  // The same writes into the sparse node and into a plain buffer: a few
  // elements of frame 1, every element of frame 2 (the block holds a list,
  // then a bitmap of its EMPTY elements, then an array), one written back
  // to the fill, and writes out of range.
  std::vector<double> plain(static_cast<std::size_t>(kFrames * kFrame), 1.0);
  auto set = [&](std::int32_t index, double value) {
    factor->SetDouble(index, value);
    if (index >= 0 && index < kFrames * kFrame) plain[static_cast<std::size_t>(index)] = value;
  };
  for (std::int32_t i : {kFrame + 7, kFrame + 3, kFrame + 4000}) set(i, EMPTY);
  set(kFrame + 9, -2.5);
  set(kFrame + 3, 1.0);
  for (std::int32_t i = 0; i < kFrame; ++i) set(2 * kFrame + i, i % 3 == 0 ? EMPTY : 0.5 * i);
  // Frame 3: many marks (a bitmap), then marked elements rewritten.
  for (std::int32_t i = 0; i < 2000; ++i) set(3 * kFrame + 7 * i, EMPTY);
  set(3 * kFrame + 7, 2.0);
  set(3 * kFrame + 14, 1.0);
  set(3 * kFrame + 5, 3.0);
  set(3 * kFrame + 5, EMPTY);
  set(-1, EMPTY);
  set(kFrames * kFrame, EMPTY);

  for (std::int32_t i = 0; i < kFrames * kFrame; ++i)
    ASSERT_EQ(factor->GetDouble(i), plain[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(factor->GetDouble(kFrames * kFrame), EMPTY);
  EXPECT_EQ(factor->GetInt(kFrame + 9), -2);
  EXPECT_EQ(factor->GetText(kFrame + 9), "-2.500000");
  NXdaten* buffer = AddData(group, "plain", nxtype::kFloat64, plain, {kFrames, kRows, kColumns});
  for (int mode : {0, 1}) {
    double min = 0, max = 0, plainMin = 0, plainMax = 0;
    ASSERT_TRUE(factor->MinMax(min, max, true, mode));
    ASSERT_TRUE(buffer->MinMax(plainMin, plainMax, true, mode));
    EXPECT_EQ(min, plainMin) << mode;
    EXPECT_EQ(max, plainMax) << mode;
  }
  // Frame 0 was never written: nothing is held for it.
  SparseElements* sparse = factor->SparseLocked();
  EXPECT_FALSE(sparse->BlockDiffers(0));
  EXPECT_TRUE(sparse->BlockDiffers(1));
  EXPECT_TRUE(sparse->BlockDiffers(2));
  EXPECT_TRUE(sparse->BlockDiffers(3));
  EXPECT_LT(sparse->HeldBytes(), static_cast<std::size_t>(kFrame * 8 + kFrame / 8 + 1024));

  // A duplicate is sparse as well and independent of its source.
  NXdaten* copy = factor->DuplicateDataset("", group);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->SparseLocked(), nullptr);
  factor->SetDouble(kFrame + 7, 1.0);
  EXPECT_EQ(copy->GetDouble(kFrame + 7), EMPTY);

  // Cleaning up keeps it (it exists nowhere else); a frame edit makes a buffer.
  group->UnloadLarge();
  EXPECT_TRUE(factor->InMemory());
  EXPECT_EQ(factor->GetDouble(kFrame + 9), -2.5);
  ASSERT_TRUE(copy->DeleteFrame(1));
  EXPECT_EQ(copy->SparseLocked(), nullptr);
  EXPECT_EQ(copy->Dims(), (std::vector<std::int32_t>{3, kRows, kColumns}));
  EXPECT_EQ(copy->GetDouble(7), EMPTY);  // frame 2 is the first one now
}

TEST(SparseElements, ParallelWritersOfOneFrameKeepEveryValueAndReplaceRestores) {
  SparseElements elements(4 * kFrame, kFrame, 1.0);
  // Four writers mark interleaved elements of frame 1, as workers sharing a
  // frame do; the list turns into an array while they write.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&elements, w] {
      for (std::int64_t i = w; i < kFrame; i += 4)
        if (i % 5 != 0) elements.Set(kFrame + i, EMPTY);
    });
  for (std::thread& t : writers) t.join();
  // The marks lie in a bitmap: far less than an array of the frame.
  EXPECT_LT(elements.HeldBytes(), static_cast<std::size_t>(kFrame / 8 + 1024));
  std::vector<double> frame(static_cast<std::size_t>(kFrame));
  elements.Read(kFrame, kFrame, frame.data());
  for (std::int64_t i = 0; i < kFrame; ++i) ASSERT_EQ(frame[static_cast<std::size_t>(i)], i % 5 != 0 ? EMPTY : 1.0) << i;
  EXPECT_EQ(elements.Replace(EMPTY, 1.0), kFrame - (kFrame + 4) / 5);
  elements.Read(kFrame - 2, kFrame, frame.data());
  for (double v : frame) ASSERT_EQ(v, 1.0);
  EXPECT_FALSE(elements.BlockDiffers(1));
}
