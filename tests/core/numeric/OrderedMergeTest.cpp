// OrderedMerge: blocks that end in any order are merged in block order, so a
// sum of doubles comes out with the same bits however the blocks end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "numeric/OrderedMerge.h"

using namespace kestrel;

TEST(OrderedMerge, StepsRunInBlockOrderAndFlushPassesBlocksThatNeverCame) {
  OrderedMerge merge;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(merge.NewBlock(), i);
  merge.Deliver(2, [&] { order.push_back(2); });
  merge.Deliver(1, [&] { order.push_back(1); });
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(merge.Waiting(), 2u);
  merge.Deliver(0, [&] { order.push_back(0); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  // Block 3 never comes; block 4 waits for it until the flush.
  merge.Deliver(4, [&] { order.push_back(4); });
  EXPECT_EQ(merge.Waiting(), 1u);
  merge.Flush();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4}));
  EXPECT_EQ(merge.Waiting(), 0u);
  // Blocks numbered after the flush keep their order.
  EXPECT_EQ(merge.NewBlock(), 5);
  EXPECT_EQ(merge.NewBlock(), 6);
  merge.Deliver(6, [&] { order.push_back(6); });
  merge.Deliver(5, {});  // a block that added nothing
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 4, 6}));
}

// Sums whose order would change their last bits: added in block order from
// threads that end in a shuffled order, the result equals the plain loop's.
TEST(OrderedMerge, ASumFromManyThreadsHasTheBitsOfTheSequentialSum) {
  std::vector<double> parts(400);
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (double& p : parts) p = value(random) * std::pow(10.0, static_cast<int>(random() % 12));
  double expected = 0.0;
  for (double p : parts) expected += p;
  for (int round = 0; round < 5; ++round) {
    OrderedMerge merge;
    std::vector<std::int64_t> blocks;
    for (std::size_t i = 0; i < parts.size(); ++i) blocks.push_back(merge.NewBlock());
    std::shuffle(blocks.begin(), blocks.end(), random);
    double sum = 0.0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&, t] {
        for (std::size_t i = static_cast<std::size_t>(t); i < blocks.size(); i += 4) {
          const std::int64_t b = blocks[i];
          merge.Deliver(b, [&sum, &parts, b] { sum += parts[static_cast<std::size_t>(b)]; });
        }
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::memcmp(&sum, &expected, sizeof sum), 0) << round;
  }
}
