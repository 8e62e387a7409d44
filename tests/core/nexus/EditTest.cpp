// Editing: duplicates, frame edits, unloading, min/max and destruction.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "TreeTestUtil.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A rank-3 NX_INT32 dataset of n frames of 2x3; every element of frame f
// (counted from 1) holds f * 100 + its position in the frame.
NXdaten* AddFrames(NXdaten* group, const std::string& name, int n) {
  // For n = 3 the values run 100..105, 200..205, 300..305, laid out frame by frame in dims {n, 2,
  // 3}.
  std::vector<std::int32_t> values;
  for (int f = 1; f <= n; ++f) {
    for (int k = 0; k < 6; ++k) values.push_back(f * 100 + k);
  }
  return AddData(group, name, nxtype::kInt32, values, {n, 2, 3});
}

// Reads element 0 of each frame (index f * 6) and divides it by 100, giving the frame's tag. A
// first element overwritten with 999 therefore shows as tag 9.
std::vector<int> FrameTags(NXattribute* node, int frames) {
  std::vector<int> tags;
  for (int f = 0; f < frames; ++f) tags.push_back(node->GetInt(f * 6) / 100);
  return tags;
}

TEST(DuplicateDataset, CopiesDimsAndDataAndMarksTheCopy) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* data = AddFrames(root->InsertGroup("det", "NXdetector"), "data", 3);
  // An empty name makes the copy take the source name with "_copy" appended.
  NXdaten* copy = data->DuplicateDataset("", data->ParentNode());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Name(), "data_copy");
  EXPECT_EQ(copy->Dims(), (std::vector<std::int32_t>{3, 2, 3}));
  // Index 17 is the last element of frame 3: 3 * 100 + 5.
  EXPECT_EQ(copy->GetInt(17), 305);
  // The copy is in memory and modified, and, like a fresh node, free.
  EXPECT_EQ(copy->StateBits(), nodestate::kFree | nodestate::kInMemory | nodestate::kModified);
  // The copy is independent of the source.
  data->SetDouble(0, -1);
  EXPECT_EQ(copy->GetInt(0), 100);
}

TEST(DuplicateDataset, NameClashAndMissingDataGiveNull) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* data = AddData<double>(root, "data", nxtype::kFloat64, {1});
  AddData<double>(root, "data_copy", nxtype::kFloat64, {2});
  // The default name "data_copy" is already taken, so this gives null, while an explicit unused
  // name succeeds.
  EXPECT_EQ(data->DuplicateDataset("", root), nullptr);
  EXPECT_NE(data->DuplicateDataset("other", root), nullptr);
  NXdaten* unread = AddUnread(root, "unread", nxtype::kFloat64, {100, 100});
  // A dataset with no data in memory cannot be duplicated, and neither can a group.
  EXPECT_EQ(unread->DuplicateDataset("", root), nullptr);
  EXPECT_EQ(root->DuplicateDataset("", root), nullptr);
}

TEST(DeleteFrame, RemovesOneFrameAndShrinksTheFirstDimension) {
  NexusTree tree;
  NXdaten* data = AddFrames(tree.CreateRoot(), "data", 4);
  EXPECT_EQ(data->ElementCount(), 24);
  // Frames are counted from 1 here, so deleting frame 3 of 4 leaves frames 1, 2 and 4.
  ASSERT_TRUE(data->DeleteFrame(3));
  EXPECT_EQ(data->Dims(), (std::vector<std::int32_t>{3, 2, 3}));
  EXPECT_EQ(FrameTags(data, 3), (std::vector<int>{1, 2, 4}));
  // Index 17 is now the last element of the former frame 4: 405.
  EXPECT_EQ(data->GetInt(17), 405);
  // The element count follows the new dims: nothing is read past the buffer.
  EXPECT_EQ(data->ElementCount(), 18);
  EXPECT_EQ(data->GetDouble(18), EMPTY);
  EXPECT_NE(data->StateBits() & nodestate::kModified, 0u);
}

TEST(DeleteFrame, PreconditionsLeaveTheDataAlone) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* two = AddFrames(root, "two", 2);
  // Each refused case leaves the data alone: a two-frame dataset, frame 0 or a frame past 4, and a
  // rank-1 dataset.
  EXPECT_FALSE(two->DeleteFrame(1));
  NXdaten* four = AddFrames(root, "four", 4);
  EXPECT_FALSE(four->DeleteFrame(0));
  EXPECT_FALSE(four->DeleteFrame(5));
  NXdaten* flat = AddData<std::int32_t>(root, "flat", nxtype::kInt32, {1, 2, 3, 4});
  EXPECT_FALSE(flat->DeleteFrame(1));
  EXPECT_EQ(four->Dims(), (std::vector<std::int32_t>{4, 2, 3}));
  EXPECT_EQ(FrameTags(four, 4), (std::vector<int>{1, 2, 3, 4}));
}

TEST(CopyFrame, CopiesASourceFrameOverAFrame) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* target = AddFrames(root, "target", 3);
  NXdaten* source = AddFrames(root, "source", 2);
  source->SetDouble(6, 999);
  // Source frame 1 (from 0) is the second frame, whose first element was set to 999. Target frame
  // 1 (from 1) becomes 999, 201..205, so its tag is 9 and index 5 is 205.
  ASSERT_TRUE(target->CopyFrame(1, 1, source));  // source frame counted from 0
  EXPECT_EQ(FrameTags(target, 3), (std::vector<int>{9, 2, 3}));
  EXPECT_EQ(target->GetInt(5), 205);
  // Unlike DeleteFrame, CopyFrame leaves the modified bit unset.
  EXPECT_EQ(target->StateBits() & nodestate::kModified, 0u);
  // Within one dataset.
  ASSERT_TRUE(target->CopyFrame(3, 1, target));
  EXPECT_EQ(FrameTags(target, 3), (std::vector<int>{9, 2, 2}));

  // The source has frames 0..1, so 2 is out of range. The target has frames 1..3, so 4 is out of
  // range.
  EXPECT_FALSE(target->CopyFrame(1, 2, source));  // source frame out of range
  EXPECT_FALSE(target->CopyFrame(4, 0, source));
  NXdaten* wide = AddData(root, "wide", nxtype::kInt32, std::vector<std::int32_t>(12, 0), {1, 3, 4});
  // wide has 3x4 frames against the target's 2x3.
  EXPECT_FALSE(target->CopyFrame(1, 0, wide));  // other frame shape
  NXdaten* floats = AddData(root, "floats", nxtype::kFloat32, std::vector<float>(6, 0), {1, 2, 3});
  // NX_FLOAT32 and NX_INT32 both take 4 bytes per element; the bytes are accepted despite the
  // other type.
  ASSERT_TRUE(target->CopyFrame(1, 0, floats));  // same element size is enough
  EXPECT_FALSE(target->CopyFrame(1, 0, nullptr));
}

// For rank-1 doubles the cut lies between 90 and 91 elements. The rank-2 image is dropped although
// it holds only 4 elements. A node in use is kept, and so is the root group.
TEST(UnloadLarge, DropsLargeBuffersOfTheWholeSubtree) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* small = AddData(root, "e/small", nxtype::kFloat64, std::vector<double>(90, 1.0));
  NXdaten* long1 = AddData(root, "e/long", nxtype::kFloat64, std::vector<double>(91, 1.0));
  NXdaten* image = AddData(root, "e/g/image", nxtype::kInt32, std::vector<std::int32_t>(4, 1), {2, 2});
  NXdaten* used = AddData(root, "f/used", nxtype::kInt32, std::vector<std::int32_t>(4, 1), {2, 2});
  // The first Acquire returns 1. That use count is what protects used from unloading.
  EXPECT_EQ(used->Acquire(nullptr), 1);
  root->UnloadLarge();
  EXPECT_TRUE(small->InMemory());
  EXPECT_EQ(small->GetDouble(89), 1.0);
  EXPECT_FALSE(long1->InMemory());
  EXPECT_FALSE(long1->HasData());
  EXPECT_FALSE(image->InMemory());
  EXPECT_EQ(image->GetDouble(0), EMPTY);
  EXPECT_EQ(image->Label(), "image (NX_INT32) [2,2] ... (not yet in memory) ... ");
  // A node in use keeps its data.
  EXPECT_TRUE(used->InMemory());
  EXPECT_TRUE(root->InMemory());
}

TEST(MinMax, PlainCosineAndAccumulated) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* v = AddData<double>(root, "v", nxtype::kFloat64, {3, -2, 60, 0}, {2, 2});
  double lo = 0, hi = 0;
  // Mode 0 takes the values as they are: -2 and 60.
  ASSERT_TRUE(v->MinMax(lo, hi, true, 0));
  EXPECT_EQ(lo, -2);
  EXPECT_EQ(hi, 60);
  // Mode 1 takes the cosine of each value in degrees: cos 60° = 0.5 is the lowest and cos 0° = 1
  // the highest.
  ASSERT_TRUE(v->MinMax(lo, hi, true, 1));
  EXPECT_NEAR(lo, 0.5, 1e-12);
  EXPECT_EQ(hi, 1.0);
  NXdaten* w = AddData<std::int16_t>(root, "w", nxtype::kInt16, {100, -50});
  lo = -1;
  hi = 1;
  // With reset false, -1 and 1 count as data, and -50 and 100 widen them.
  ASSERT_TRUE(w->MinMax(lo, hi, false, 0));  // without reset the old limits take part
  EXPECT_EQ(lo, -50);
  EXPECT_EQ(hi, 100);
}

TEST(Destroy, ReleasesTheWholeTree) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  AddFrames(root, "a/b/c", 3);
  AddTextAttribute(root, "file_time", "x");
  // Destroying the tree drops the root, so later lookups find nothing. A new root starts with no
  // children.
  tree.Destroy();
  EXPECT_EQ(tree.Root(), nullptr);
  EXPECT_EQ(tree.FindNode("Root/a", "", request::kNoChange), nullptr);
  NXdaten* again = tree.CreateRoot();
  EXPECT_EQ(again->FirstChild(), nullptr);
  // A destroyed node keeps nothing, its following siblings included.
  NXdaten* first = AddFrames(again, "first", 3);
  AddFrames(again, "second", 3);
  // Destroy clears the node's data, dims, in-memory state and sibling link. The node itself stays
  // as the group's first child.
  first->Destroy();
  EXPECT_EQ(first->NextSibling(), nullptr);
  EXPECT_FALSE(first->HasData());
  EXPECT_EQ(first->Rank(), 0);
  EXPECT_FALSE(first->InMemory());
  // The group appends behind the shell again.
  AddFrames(again, "third", 3);
  // The append follows the parent's chain from first, which now ends there. third is therefore
  // linked right behind it and second can no longer be found.
  EXPECT_EQ(first->NextSibling()->Name(), "third");
  EXPECT_EQ(again->FindChildByPath("Root/second"), nullptr);
}

}  // namespace
