/*
 * Checks the tick layout that ComputeAxisTicks picks for a linear axis: the main and small steps,
 * the subdivisions, the label format and the tick lists. It also covers the offset to the first
 * tick and the thinning of labels. Further cases are ends that are EMPTY, non-finite, equal,
 * reversed or extreme, and the expected steps follow the rule quoted in the step table.
 */
#include "graphics/AxisTicks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numeric/Empty.h"

namespace kestrel {
namespace {

// One range a..b with its expected steps, its printf label format, its first and last main tick
// and its number of main ticks.
struct TickCase {
  double a, b;
  double mainStep, smallStep;
  int subdivisions;
  const char* format;
  double firstMain, lastMain;
  std::size_t mainCount;
};

TEST(AxisTicks, StepTable) {
  // Hand-worked with the rule: s = range / 8, e = trunc(log10 s), v = trunc(10 s / 10^e).
  const TickCase cases[] = {
      {0, 100, 20, 5, 4, "%.0f", 0, 100, 6},        // s = 12.5: e = 1, v = 12
      {0, 1, 0.1, 0.02, 5, "%.1f", 0, 1, 11},       // s = 0.125: e = 0, v = 1
      {-3, 17, 2.5, 0.5, 5, "%.1f", -2.5, 15, 8},   // s = 2.5: e = 0, v = 25
      {3, 1003, 200, 50, 4, "%.0f", 200, 1000, 5},  // s = 125: e = 2, v = 12
      {0, 10, 2, 0.5, 4, "%.1f", 0, 10, 6},         // s = 1.25: e = 0, v = 12
      {0, 0.05, 0.01, 0.002, 5, "%.3f", 0, 0.05, 6},  // s = 0.00625: e = -2, v = 6
  };
  // Main ticks sit on multiples of the main step inside the range. With step 2.5, -3..17 gives
  // -2.5, 0, ..., 15, which is eight ticks, and with step 200, 3..1003 gives 200..1000, which is
  // five.
  for (const TickCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ".." << c.b);
    const AxisTicks t = ComputeAxisTicks(c.a, c.b);
    ASSERT_TRUE(t.draw);
    // The tolerances scale with the step because the steps span several decades.
    EXPECT_NEAR(t.mainStep, c.mainStep, 1e-12 * c.mainStep);
    EXPECT_NEAR(t.smallStep, c.smallStep, 1e-12 * c.smallStep);
    EXPECT_EQ(t.subdivisions, c.subdivisions);
    EXPECT_EQ(t.labelFormat, c.format);
    ASSERT_EQ(t.mainTicks.size(), c.mainCount);
    EXPECT_NEAR(t.mainTicks.front(), c.firstMain, 1e-9);
    EXPECT_NEAR(t.mainTicks.back(), c.lastMain, 1e-9);
  }
}

TEST(AxisTicks, ZeroToHundredTicksAndLabels) {
  const AxisTicks t = ComputeAxisTicks(0, 100);
  EXPECT_EQ(t.mainFactor, 20);
  EXPECT_EQ(t.smallTicks.size(), 21u);  // 0, 5, ..., 100
  EXPECT_DOUBLE_EQ(t.smallTicks[1], 5.0);
  // The main ticks are 0, 20, 40, ..., so index 2 is labelled 40 with no decimals.
  EXPECT_EQ(FormatAxisLabel(t, t.mainTicks[2]), "40");
}

TEST(AxisTicks, ZeroToOneLabelsWithOneDecimal) {
  const AxisTicks t = ComputeAxisTicks(0, 1);
  EXPECT_EQ(t.mainFactor, 1);
  EXPECT_EQ(t.decimals, 1);
  EXPECT_EQ(FormatAxisLabel(t, t.mainTicks[3]), "0.3");
  EXPECT_EQ(t.smallTicks.size(), 51u);  // the last one sits on the upper end
}

// AxisTickOffset(a, T) is the distance from a up to the next multiple of T, kept within [0, T).
TEST(AxisTicks, FirstTickOffset) {
  EXPECT_DOUBLE_EQ(AxisTickOffset(0, 5), 0);
  EXPECT_DOUBLE_EQ(AxisTickOffset(3, 5), 2);    // next tick at 5
  EXPECT_DOUBLE_EQ(AxisTickOffset(-3, 5), 3);   // next tick at 0
  EXPECT_DOUBLE_EQ(AxisTickOffset(5, 5), 0);    // offset of a whole step becomes 0
  EXPECT_DOUBLE_EQ(AxisTickOffset(-5, 5), 0);
  EXPECT_DOUBLE_EQ(AxisTickOffset(1e300, 1e-300), 0);  // no overflow of int(a/T)
}

TEST(AxisTicks, EmptyOrNonFiniteEndSkipsTheAxis) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [a, b] : {std::pair{EMPTY, 1.0}, {0.0, EMPTY}, {EMPTY, EMPTY}, {nan, 1.0}, {0.0, inf}}) {
    const AxisTicks t = ComputeAxisTicks(a, b);
    EXPECT_FALSE(t.draw);
    EXPECT_TRUE(t.mainTicks.empty());
    EXPECT_TRUE(t.smallTicks.empty());
  }
}

// A range of zero width still draws its frame, but it gets step 0 and no ticks.
TEST(AxisTicks, ZeroWidthDrawsFrameWithoutTicks) {
  const AxisTicks t = ComputeAxisTicks(4, 4);
  EXPECT_TRUE(t.draw);
  EXPECT_TRUE(t.mainTicks.empty());
  EXPECT_EQ(t.mainStep, 0.0);
}

TEST(AxisTicks, ReversedRangeGivesTheSameTicks) {
  const AxisTicks up = ComputeAxisTicks(0, 100);
  const AxisTicks down = ComputeAxisTicks(100, 0);
  // The ends are put in order before the ticks are laid out.
  EXPECT_EQ(down.lower, 0);
  EXPECT_EQ(down.upper, 100);
  EXPECT_EQ(down.mainTicks, up.mainTicks);
}

// Widths far below the size of the ends, or near the limits of a double, must still give tick
// lists of bounded length.
TEST(AxisTicks, TinyAndHugeRangesStayBounded) {
  for (auto [a, b] : {std::pair{0.0, 1e-12}, {1e15, 1e15 + 10}, {-1e300, 1e300}, {1.0, 1.0 + 1e-15}}) {
    const AxisTicks t = ComputeAxisTicks(a, b);
    EXPECT_TRUE(t.draw);
    EXPECT_LT(t.mainTicks.size(), 100u);
    EXPECT_LT(t.smallTicks.size(), 600u);
  }
}

// Fewer labels are kept as the first argument grows, down to every 16th at 1000, and the third
// argument does not change that case.
TEST(AxisTicks, LabelStride) {
  EXPECT_EQ(AxisLabelStride(10, 0.8, 100), 1);
  EXPECT_EQ(AxisLabelStride(90, 0.8, 100), 2);
  EXPECT_EQ(AxisLabelStride(1000, 0.8, 100), 16);
  EXPECT_EQ(AxisLabelStride(1000, 0.5, 0), 16);
}

}  // namespace
}  // namespace kestrel
