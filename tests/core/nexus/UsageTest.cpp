// Usage states and data requests through the loader interface.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TreeTestUtil.h"
#include "nexus/ValueAccess.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// One row: the usage state set first, the request passed to MarkUsage, and the state expected
// afterwards (also the return value).
struct MarkCase {
  std::int32_t before;
  std::int32_t request;
  std::int32_t after;
};

// From the table: request -4 leaves -5 as it is. Request -3 sets -3 from a negative state but
// leaves a count of 2 alone. Other requests lift -5 to -1, leave -3 at -3, and never change a
// non-negative state.
TEST(MarkUsage, FollowsTheStateRules) {
  const MarkCase cases[] = {
      {-5, -4, -5}, {-5, -3, -3}, {-1, -3, -3}, {2, -3, 2},  {-5, -2, -1}, {-5, 0, -1},
      {-5, -1, -1}, {-5, 3, -1},  {-5, -6, -1}, {-3, -2, -3}, {0, -2, 0},  {4, -1, 4},
  };
  NexusTree tree;
  NXdaten* v = AddData<double>(tree.CreateRoot(), "v", nxtype::kFloat64, {1});
  for (const MarkCase& c : cases) {
    v->SetUsageState(c.before);
    EXPECT_EQ(v->MarkUsage(c.request), c.after) << c.before << " " << c.request;
    EXPECT_EQ(v->UsageState(), c.after);
  }
  // Element access applies its request too.
  v->SetUsageState(usage::kNew);
  // Element access marks the node too: kNew becomes kRead under kLoadNow.
  v->GetDouble(0, request::kLoadNow);
  EXPECT_EQ(v->UsageState(), usage::kRead);
}

// A negative state becomes a count of 1, except -1, which stays. A count of 0 or more goes up by
// one. Release lowers a positive count but stops at 0, and it leaves a negative state unchanged.
TEST(Acquire, CountsUsersAndReleaseNeverGoesBelowZero) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{-5, 1}, {-3, 1}, {0, 1}, {1, 2}, {5, 6}, {-1, -1}};
  NexusTree tree;
  NXdaten* v = AddData<double>(tree.CreateRoot(), "v", nxtype::kFloat64, {1});
  for (const auto& [before, after] : cases) {
    v->SetUsageState(before);
    EXPECT_EQ(v->Acquire(&tree), after) << before;
  }
  v->SetUsageState(1);
  EXPECT_EQ(v->Release(), 0);
  EXPECT_EQ(v->Release(), 0);
  v->SetUsageState(-3);
  EXPECT_EQ(v->Release(), -3);
}

// In the kRead state, Acquire posts no load even though the data are not in memory.
TEST(Acquire, ReadNodePostsNoLoad) {
  NexusTree tree;
  FakeLoader loader;
  tree.SetLoader(&loader);
  NXdaten* v = AddUnread(tree.CreateRoot(), "v", nxtype::kInt32, {100, 100});
  v->SetUsageState(usage::kRead);
  EXPECT_EQ(v->Acquire(&tree), usage::kRead);
  EXPECT_EQ(loader.posts, 0);
}

// deliver attaches the four values inside PostLoad, so the data are already present when Acquire
// returns.
TEST(Acquire, LoadsMissingDataThroughTheLoader) {
  NexusTree tree;
  FakeLoader loader;
  loader.deliver = [](NXattribute* node) { node->AttachLoadedData(Buffer<std::int32_t>({4, 5, 6, 7})); };
  tree.SetLoader(&loader);
  NXdaten* v = AddUnread(tree.CreateRoot(), "v", nxtype::kInt32, {2, 2});
  v->SetLoadBits(loadbits::kSmallDataOnly);
  EXPECT_EQ(v->Acquire(&tree), 1);
  EXPECT_EQ(loader.posts, 1);
  EXPECT_TRUE(v->InMemory());
  EXPECT_EQ(v->LoadBits(), 0u);  // small-data-only cleared before the post, requested by the load
  EXPECT_EQ(v->GetInt(3), 7);
  // Attaching loaded data resets a usage state below 1 to -5 and keeps users.
  EXPECT_EQ(v->UsageState(), 1);
  // The data are now in memory, so the second user only raises the count to 2, with no new post.
  EXPECT_EQ(v->Acquire(&tree), 2);
  EXPECT_EQ(loader.posts, 1);
}

// With no loader, or with one that refuses the post, RequestLoad gives -1 without waiting for
// data. The time bound checks that no long wait happens.
TEST(RequestLoad, StopsWhenNothingCanBePosted) {
  NexusTree tree;
  NXdaten* v = AddUnread(tree.CreateRoot(), "v", nxtype::kInt32, {200});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(v->RequestLoad(&tree), -1);  // no loader
  FakeLoader loader;
  loader.accept = false;
  tree.SetLoader(&loader);
  EXPECT_EQ(v->RequestLoad(&tree), -1);
  EXPECT_EQ(loader.posts, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// The data arrive 150 ms after the post on another thread, so a result of 1 means RequestLoad
// waited for them.
TEST(RequestLoad, WaitsForDataArrivingLater) {
  NexusTree tree;
  FakeLoader loader;
  std::thread worker;
  loader.deliver = [&](NXattribute* node) {
    worker = std::thread([node] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      node->AttachLoadedData(Buffer<double>({1.5}));
    });
  };
  tree.SetLoader(&loader);
  NXdaten* v = AddUnread(tree.CreateRoot(), "v", nxtype::kFloat64, {1});
  EXPECT_EQ(v->RequestLoad(&tree), 1);
  // The join ends the worker before the value is read and before the loader and tree go out of
  // scope.
  worker.join();
  EXPECT_EQ(ValueAsDouble(v, 0, false, request::kNoChange), 1.5);
}

// An unread dataset times out with -1 for arguments 0 and 1. The root group answers 1 at once,
// even with 0.
TEST(WaitInMemory, TimesOut) {
  NexusTree tree;
  NXdaten* v = AddUnread(tree.CreateRoot(), "v", nxtype::kFloat64, {1});
  EXPECT_EQ(v->WaitInMemory(0), -1);
  EXPECT_EQ(v->WaitInMemory(1), -1);
  EXPECT_EQ(tree.Root()->WaitInMemory(0), 1);
}

// When the flag is true, a one-element dataset answers any index (index 7 gives 2.5); a
// two-element dataset at an index out of range still gives EMPTY. A null node gives EMPTY, and
// ValueAsInt gives NO_INT for an index out of range or for a group.
TEST(ValueAccess, ScalarFallbackAndFailures) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* one = AddData<double>(root, "one", nxtype::kFloat64, {2.5});
  NXdaten* two = AddData<std::int32_t>(root, "two", nxtype::kInt32, {3, 4});
  EXPECT_EQ(ValueAsDouble(one, 7, true, request::kNoChange), 2.5);
  EXPECT_EQ(ValueAsDouble(one, 7, false, request::kNoChange), EMPTY);
  EXPECT_EQ(ValueAsDouble(two, 7, true, request::kNoChange), EMPTY);
  EXPECT_EQ(ValueAsDouble(two, 1, false, request::kNoChange), 4.0);
  EXPECT_EQ(ValueAsInt(two, 1, request::kNoChange), 4);
  EXPECT_EQ(ValueAsInt(two, 2, request::kNoChange), NO_INT);
  EXPECT_EQ(ValueAsDouble(nullptr, 0, true, request::kNoChange), EMPTY);
  EXPECT_EQ(ValueAsInt(root, 0, request::kNoChange), NO_INT);
  // Numeric attributes read like one-dimensional datasets.
  NXattribute* a = root->AddAttribute("a", nxtype::kFloat32, 2, Buffer<float>({1.f, 2.f}));
  EXPECT_EQ(ValueAsDouble(a, 1, false, request::kNoChange), 2.0);
}

}  // namespace
