// Quantiles with linear interpolation between the nearest ranks, checked
// against values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "numeric/Empty.h"
#include "numeric/Percentile.h"

namespace kestrel {
namespace {

TEST(PercentileTest, InterpolatesBetweenTheNearestRanks) {
  struct Case {
    std::vector<double> values;
    double p;
    double expected;
  };
  // Sorted ranks x[0..n-1], h = (n - 1) p.
  const Case cases[] = {
      {{5, 1, 4, 2, 3}, 0.0, 1.0},    // the smallest
      {{5, 1, 4, 2, 3}, 1.0, 5.0},    // the largest
      {{5, 1, 4, 2, 3}, 0.5, 3.0},    // h = 2: the median
      {{5, 1, 4, 2, 3}, 0.25, 2.0},   // h = 1
      {{5, 1, 4, 2, 3}, 0.9, 4.6},    // h = 3.6: 4 + 0.6 (5 - 4)
      {{2, 9, 2, 2}, 0.5, 2.0},       // h = 1.5 between two equal ranks
      {{2, 9, 2, 2}, 0.9, 6.9},       // h = 2.7: 2 + 0.7 (9 - 2)
      {{-3, 7}, 0.25, -0.5},          // h = 0.25: -3 + 0.25 * 10
      {{7}, 0.995, 7.0},
      {{5, 1, 4, 2, 3}, -1.0, 1.0},   // p below 0 counts as 0
      {{5, 1, 4, 2, 3}, 2.0, 5.0},    // above 1 as 1
  };
  for (const Case& c : cases) {
    std::vector<double> values = c.values;
    EXPECT_DOUBLE_EQ(Percentile(values, c.p), c.expected) << "p = " << c.p;
  }
}

TEST(PercentileTest, HighPercentileOfAShuffledSequence) {
  // 1 ... 200 in any order: h = 199 * 0.995 = 198.005, between the ranks
  // 198 (value 199) and 199 (value 200).
  std::vector<double> values(200);
  std::iota(values.begin(), values.end(), 1.0);
  std::shuffle(values.begin(), values.end(), std::mt19937(7));
  EXPECT_NEAR(Percentile(values, 0.995), 199.005, 1e-9);
}

TEST(PercentileTest, NoValuesGiveEmpty) {
  std::vector<double> none;
  EXPECT_EQ(Percentile(none, 0.5), EMPTY);
}

}  // namespace
}  // namespace kestrel
