// The logarithmic colour mapping, the first colour range of a picture, and
// the placing of legend labels; expected values worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

#include "graphics/AxisTicks.h"
#include "graphics/ColorRange.h"
#include "graphics/ParaColor.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"
#include "support/TestFolder.h"

namespace kestrel {
namespace {

ColorRef Grey(int level) { return MakeColorRef(level, level, level); }

// ---- logarithmic mapping ----------------------------------------------------

// Default scale (0 white, 1 black), range 0 ... 1000: a value v sits at
// t = ln(1 + v) / ln(1001) of the scale, each channel 255 (1 - t) truncated.
//   v = 1:   t = 0.693147 / 6.908755 = 0.100329 -> 229.42 -> 229
//   v = 10:  t = 2.397895 / 6.908755 = 0.347081 -> 166.49 -> 166
//   v = 100: t = 4.615121 / 6.908755 = 0.668010 ->  84.66 ->  84
TEST(LogarithmicMapping, ValuesFollowTheLogarithmOfTheirOffset) {
  ParaColor c;
  c.limits.lowerValue = 0.0;
  c.limits.upperValue = 1000.0;
  c.logarithmic = 1;
  EXPECT_EQ(c.GetColor(1.0), Grey(229));
  EXPECT_EQ(c.GetColor(10.0), Grey(166));
  EXPECT_EQ(c.GetColor(100.0), Grey(84));
  // The limits and EMPTY keep their colours.
  EXPECT_EQ(c.GetColor(0.0), c.limits.lowerColor);
  EXPECT_EQ(c.GetColor(1000.0), c.limits.upperColor);
  EXPECT_EQ(c.GetColor(EMPTY), c.limits.emptyColor);
  // The same value in linear mode: 255 (1 - 0.1) = 229.5 for 100.
  c.logarithmic = 0;
  EXPECT_EQ(c.GetColor(100.0), Grey(229));

  // Absolute distribution: the value moves to 1000 t = 100.33 and takes the
  // colour of that position between the points 100 (red) and 300 (blue):
  // red 255 - 1.275 * 0.33 = 254.58, blue 0.42.
  c.logarithmic = 1;
  c.relative = 0;
  c.List().Clear();
  c.List().InsertPoint(100, MakeColorRef(255, 0, 0), CColorList::kBehindEqual);
  c.List().InsertPoint(300, MakeColorRef(0, 0, 255), CColorList::kBehindEqual);
  EXPECT_EQ(c.GetColor(1.0), MakeColorRef(254, 0, 0));
}

TEST(LogarithmicMapping, ScaleFractionAndItsInverse) {
  ParaColor c;
  c.limits.lowerValue = -5.0;  // a negative lower value works as well
  c.limits.upperValue = 995.0;
  c.logarithmic = 1;
  EXPECT_NEAR(c.ScaleFraction(-4.0), 0.100329, 1e-6);
  EXPECT_DOUBLE_EQ(c.ScaleFraction(-5.0), 0.0);
  EXPECT_DOUBLE_EQ(c.ScaleFraction(995.0), 1.0);
  EXPECT_DOUBLE_EQ(c.ScaleFraction(5000.0), 1.0);  // clamped
  for (double v : {-4.9, 0.0, 17.0, 600.0}) EXPECT_NEAR(c.ValueAtFraction(c.ScaleFraction(v)), v, 1e-9) << v;
  c.logarithmic = 0;
  EXPECT_DOUBLE_EQ(c.ScaleFraction(495.0), 0.5);
}

TEST(LogarithmicMapping, BulkMappingAndLegendFollowTheScale) {
  ParaColor c;
  c.limits.lowerValue = 0.0;
  c.limits.upperValue = 1000.0;
  c.logarithmic = 1;
  // The table stays within one step of GetColor over the whole range,
  // also in the low decades where the scale changes fastest.
  const ColorMapper mapper(c);
  int worst = 0;
  for (int i = 0; i <= 200000; ++i) {
    const double v = i < 100000 ? i / 10000.0 : (i - 100000) / 100.0;
    const ColorRef a = mapper.Map(v), b = c.GetColor(v);
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  }
  EXPECT_LE(worst, 1);
  // value / reference x monitor, as for the linear mapping.
  const double values[] = {EMPTY, 5.0, 50.0, 2000.0};
  const double refs[] = {1.0, 10.0, 1.0, 1.0};
  std::uint32_t out[4];
  mapper.Map(values, refs, 4, out, 2.0);
  EXPECT_EQ(out[0], c.limits.emptyColor);
  EXPECT_EQ(out[1], mapper.Map(1.0));
  EXPECT_EQ(out[2], mapper.Map(100.0));
  EXPECT_EQ(out[3], c.limits.upperColor);
  // The legend bar shows the scale evenly: its middle is the scale's middle
  // (127.5 truncated), whatever value lies there.
  const std::vector<std::uint8_t> bar = c.MakeScaleBitmap(1000, 1, false);
  ASSERT_EQ(bar.size(), 4000u);
  EXPECT_EQ(bar[500 * 4], 127);
  EXPECT_EQ(bar[500 * 4 + 1], 127);
  EXPECT_EQ(bar[100 * 4], 229);  // a tenth of the way: 255 * 0.9 = 229.5
}

// ---- the first colour range -------------------------------------------------

TEST(AutomaticColorRange, ZeroToTheQuantileOfTheShownValues) {
  // 1000 background cells, 200 each of 0 ... 4, and a peak of two cells at
  // 500: sorted ranks 0-199 are 0, ..., 800-999 are 4, 1000-1001 are 500.
  // h = 1001 * 0.995 = 995.995 lies between two cells of 4.
  std::vector<double> values;
  for (int i = 0; i < 1000; ++i) values.push_back(i % 5);
  values.push_back(500.0);
  values.push_back(500.0);
  ColorRangeValues range;
  ASSERT_TRUE(AutomaticColorRange(values.data(), nullptr, values.size(), 1.0, range));
  EXPECT_EQ(range.lower, 0.0);
  EXPECT_EQ(range.upper, 4.0);
  // Shown values are value / reference x factor: 2 x 10 / 4 = 5 per count.
  const std::vector<double> refs(values.size(), 4.0);
  ASSERT_TRUE(AutomaticColorRange(values.data(), refs.data(), values.size(), 10.0, range));
  EXPECT_EQ(range.upper, 10.0);
  // A small quantile of the same cells: h = 1001 * 0.5 = 500.5 -> 2.
  ASSERT_TRUE(AutomaticColorRange(values.data(), nullptr, values.size(), 1.0, range, 0.5));
  EXPECT_EQ(range.upper, 2.0);
}

TEST(AutomaticColorRange, TheBrightestHundredCellsSaturate) {
  // p = 1 - 100 / cells within 0.995 ... 0.9999.
  const std::pair<std::size_t, double> cases[] = {
      {1000, 0.995}, {20000, 0.995}, {40000, 0.9975}, {100000, 0.999}, {1000000, 0.9999}, {4000000, 0.9999}};
  for (const auto& [cells, p] : cases) EXPECT_NEAR(AutomaticRangeQuantile(cells), p, 1e-12) << cells;
  // 40000 cells, 100 each of 0 ... 399: h = 39999 * 0.9975 = 39899.0025
  // between rank 39899 (398) and rank 39900 (399).
  std::vector<double> values;
  for (int i = 0; i < 40000; ++i) values.push_back(i % 400);
  ColorRangeValues range;
  ASSERT_TRUE(AutomaticColorRange(values.data(), nullptr, values.size(), 1.0, range));
  EXPECT_NEAR(range.upper, 398.0025, 1e-9);
}

TEST(AutomaticColorRange, EdgeCases) {
  struct Case {
    std::vector<double> values;
    std::vector<double> refs;  // empty: no references
    bool found;
    double lower;
    double upper;
  };
  const Case cases[] = {
      // EMPTY values and references are left out: 3 cells of 6, 8, 10.
      // Upper h = 2 * 0.995 = 1.99: 8 + 0.99 * 2; lower h = 2 * 0.005 =
      // 0.01: 6 + 0.01 * 2, above a tenth of the upper end, so it stays.
      {{EMPTY, 6, 8, 10, 99}, {1, 1, 1, 1, EMPTY}, true, 6.02, 9.98},
      // Negative values: the lower quantile, h = 0.01: -3 + 0.01 * 4.
      {{-3, 1, 2}, {}, true, -2.96, 1.99},
      // Everything 0: the quantile and the maximum are 0, the range 0 ... 1.
      {{0, 0, 0}, {}, true, 0.0, 1.0},
      // No value at all.
      {{EMPTY, EMPTY}, {}, false, 0.0, 0.0},
      // A reference of 0 makes the shown value infinite: left out; the one
      // value left is the lower end, the range one wide.
      {{5, 4}, {0, 1}, true, 4.0, 5.0},
      // Counts whose low quantile lies below a tenth of the upper end keep
      // 0 as the lower end: 1, 2, ..., 100 (h = 0.495 -> 1.495; 99.505).
      {{}, {}, true, 0.0, 99.505},
  };
  for (Case c : cases) {
    if (c.values.empty())
      for (int i = 1; i <= 100; ++i) c.values.push_back(i);
    ColorRangeValues range;
    const bool found = AutomaticColorRange(c.values.data(), c.refs.empty() ? nullptr : c.refs.data(), c.values.size(),
                                           1.0, range);
    ASSERT_EQ(found, c.found) << c.values.size();
    if (!found) continue;
    EXPECT_DOUBLE_EQ(range.lower, c.lower) << c.values.size();
    EXPECT_NEAR(range.upper, c.upper, 1e-9) << c.values.size();
  }
  // One bright cell among 200 zeros: the quantile (h = 200 * 0.995 = 199)
  // is 0, so the largest value is the upper end.
  std::vector<double> zeros(200, 0.0);
  zeros.push_back(7.0);
  ColorRangeValues range;
  ASSERT_TRUE(AutomaticColorRange(zeros.data(), nullptr, zeros.size(), 1.0, range));
  EXPECT_EQ(range.lower, 0.0);
  EXPECT_EQ(range.upper, 7.0);
}

// The range of a map, tiled or contiguous, is the range of its cell arrays:
// above kMaxSampled cells the sample takes every second cell by index, and
// a tiled map gives the same cells from its tiles.
TEST(AutomaticColorRange, AMapInEitherFormGivesTheRangeOfItsArrays) {
  auto fill = [](DoubleMap& map) {
    for (int k = 0; k < map.AxisSize(3); ++k)
      for (int j = 0; j < map.AxisSize(2); ++j)
        for (int i = 0; i < 100; ++i)
          if ((i + 3 * j + 7 * k) % 5 == 0) map.Add((i * j) % 97 + 0.5 * k, 1.0 + k % 4, i, j, k);
  };
  DoubleMap dense, tiled;
  ASSERT_TRUE(dense.Create(160, 160, 200));  // 5.12 M cells
  const std::int64_t old = DoubleMap::SetSparseCellThreshold(1000);
  const bool made = tiled.Create(160, 160, 200);
  DoubleMap::SetSparseCellThreshold(old);
  ASSERT_TRUE(made);
  ASSERT_GT(static_cast<std::size_t>(dense.CellCount()), kMaxSampled);
  ASSERT_FALSE(dense.IsTiled());
  ASSERT_TRUE(tiled.IsTiled());
  fill(dense);
  fill(tiled);
  ColorRangeValues fromArrays, fromDense, fromTiled;
  ASSERT_TRUE(AutomaticColorRange(dense.ValueArray(), dense.ReferenceArray(),
                                  static_cast<std::size_t>(dense.CellCount()), 2.5, fromArrays));
  ASSERT_TRUE(AutomaticColorRange(dense, 2.5, fromDense));
  ASSERT_TRUE(AutomaticColorRange(tiled, 2.5, fromTiled));
  EXPECT_TRUE(tiled.IsTiled());
  EXPECT_GT(fromArrays.upper, fromArrays.lower);
  EXPECT_EQ(fromDense.lower, fromArrays.lower);
  EXPECT_EQ(fromDense.upper, fromArrays.upper);
  EXPECT_EQ(fromTiled.lower, fromArrays.lower);
  EXPECT_EQ(fromTiled.upper, fromArrays.upper);
  // A map without a value has no range.
  DoubleMap none;
  ColorRangeValues range;
  EXPECT_FALSE(AutomaticColorRange(none, 1.0, range));
}

// The frames of a run come in blocks: the range over the blocks is the one
// over all cells at once, also where only every k-th cell is sampled.
TEST(AutomaticColorRange, CellsInPartsGiveTheRangeOfAllAtOnce) {
  // kMaxSampled + 2 cells: every second cell is sampled (k = 2), those at
  // even indices. They hold i % 1000 (the quantile's cells), the odd ones
  // 5000 (never sampled: a sampler that took them would end at 5000).
  const std::size_t n = kMaxSampled + 2;
  std::vector<double> values(n);
  std::vector<double> even;
  for (std::size_t i = 0; i < n; ++i) {
    values[i] = i % 2 == 0 ? static_cast<double>(i % 1000) : 5000.0;
    if (i % 2 == 0) even.push_back(values[i]);
  }
  // Independently: p = 0.9999 (more than a million cells), the even cells
  // sorted, h = (m - 1) p, linear between the ranks around h.
  std::sort(even.begin(), even.end());
  const double h = static_cast<double>(even.size() - 1) * 0.9999;
  const auto r = static_cast<std::size_t>(h);
  const double expected = even[r] + (h - static_cast<double>(r)) * (even[r + 1] - even[r]);

  ColorRangeValues whole;
  ASSERT_TRUE(AutomaticColorRange(values.data(), nullptr, n, 1.0, whole));
  EXPECT_EQ(whole.lower, 0.0);
  EXPECT_NEAR(whole.upper, expected, 1e-9);
  // Blocks of an odd size (the sampled cells fall at odd and even offsets
  // of a block), one of them empty.
  for (std::size_t block : {std::size_t{65537}, std::size_t{3}, n}) {
    ColorRangeSampler sampler(n, 1.0);
    for (std::size_t first = 0; first < n; first += block) {
      const std::size_t count = std::min(block, n - first);
      sampler.AddRun(first, values.data() + first, nullptr, count);
      if (first == 0) sampler.AddRun(first, values.data(), nullptr, 0);
    }
    ColorRangeValues parts;
    ASSERT_TRUE(sampler.Range(parts)) << block;
    EXPECT_EQ(parts.lower, whole.lower) << block;
    EXPECT_EQ(parts.upper, whole.upper) << block;
  }
}

// ---- the first picture of an image -----------------------------------------

// The first picture of 64 x 64 images through the Gray scale (black at its
// low end, white at its high end; the file stores no limit colours) with the
// automatic range: offset images are not uniform, cells at 0 do not take the
// colour of the highest values, a hot pixel does not flatten the rest.
TEST(FirstPicture, ImagesOfEveryKindShowTheirStructure) {
  testsupport::TestFolder folder("kestrel-firstpicture");
  folder.Write("Gray.sca", "0.000000   0   0\r\n1.000000   0   16777215\r\n");
  constexpr ColorRef kBlack = 0x000000, kWhite = 0xFFFFFF;
  constexpr int kCells = 64 * 64;
  // A CCD frame: a dark level of 1826 with noise of +-47 and ten hot cells.
  auto ccd = [](int i) { return i % 409 == 0 ? 2053.0 : 1826.0 + (i * 7919 % 95) - 47.0; };
  struct Case {
    const char* name;
    std::function<double(int)> cell;
    int logarithmic;
    double lowerFrom, lowerTo, upperFrom, upperTo;
    int distinctColours;  // at least
  };
  const Case cases[] = {
      {"offset", ccd, 0, 1779, 1790, 1860, 1873, 60},
      {"offset, logarithmic", ccd, 1, 1779, 1790, 1860, 1873, 60},
      {"all zero", [](int) { return 0.0; }, 0, 0, 0, 1, 1, 1},
      {"single hot pixel", [](int i) { return i == 1000 ? 5000.0 : 0.0; }, 0, 0, 0, 5000, 5000, 2},
      {"single hot pixel on counts", [](int i) { return i == 1000 ? 1e6 : i % 7; }, 0, 0, 0, 6, 6, 7},
      {"negative values", [](int i) { return (i % 101) - 50.0; }, 0, -50, -49, 49, 50, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> image(kCells);
    for (int i = 0; i < kCells; ++i) image[static_cast<std::size_t>(i)] = c.cell(i);
    ParaColor color;
    color.Bind(folder.Str());
    ASSERT_TRUE(color.List().LoadScale("Gray"));
    color.logarithmic = c.logarithmic;
    ColorRangeValues range;
    ASSERT_TRUE(AutomaticColorRange(image.data(), nullptr, image.size(), 1.0, range));
    EXPECT_GE(range.lower, c.lowerFrom);
    EXPECT_LE(range.lower, c.lowerTo);
    EXPECT_GE(range.upper, c.upperFrom);
    EXPECT_LE(range.upper, c.upperTo);
    color.limits.lowerValue = range.lower;
    color.limits.upperValue = range.upper;
    std::vector<std::uint32_t> pixels(kCells);
    ColorMapper(color).Map(image.data(), nullptr, image.size(), pixels.data());
    EXPECT_GE(static_cast<int>(std::set<std::uint32_t>(pixels.begin(), pixels.end()).size()), c.distinctColours);
    // The lowest and the highest value of the image keep the colours of the
    // scale's ends, and they differ unless the image is uniform.
    const auto [low, high] = std::minmax_element(image.begin(), image.end());
    EXPECT_EQ(pixels[static_cast<std::size_t>(low - image.begin())], kBlack);
    if (*high > *low) {
      EXPECT_EQ(pixels[static_cast<std::size_t>(high - image.begin())], kWhite);
    }
  }
}

// ---- legend labels ----------------------------------------------------------

TEST(SpacedLabels, EveryStrideThLabelThatKeepsItsDistance) {
  const std::vector<double> centres = {0, 10, 20, 30, 40};
  // Labels of 8 pixels with a gap of 2 just fit 10 pixels apart.
  EXPECT_EQ(SpacedLabels(centres, std::vector<double>(5, 8.0), 1, 2.0), (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  // 12 pixels need 14: every other one.
  EXPECT_EQ(SpacedLabels(centres, std::vector<double>(5, 12.0), 1, 2.0), (std::vector<std::size_t>{0, 2, 4}));
  // The stride of the tick rule comes first.
  EXPECT_EQ(SpacedLabels(centres, std::vector<double>(5, 8.0), 4, 2.0), (std::vector<std::size_t>{0, 4}));
  // Positions running the other way (a vertical axis), and a wide first one.
  const std::vector<double> down = {40, 30, 20, 10, 0};
  EXPECT_EQ(SpacedLabels(down, {30, 8, 8, 8, 8}, 1, 2.0), (std::vector<std::size_t>{0, 3, 4}));
}

TEST(LogTicks, DecadesAboveTheLowerValue) {
  const AxisTicks t = ComputeLogTicks(0.0, 37.4);
  ASSERT_TRUE(t.draw);
  // A thousandth of the range is 0.0374: decades 0.1, 1 and 10.
  EXPECT_EQ(t.mainTicks, (std::vector<double>{0.0, 0.1, 1.0, 10.0}));
  // 0.2 ... 0.9, 2 ... 9, 20 and 30.
  EXPECT_EQ(t.smallTicks.size(), 18u);
  EXPECT_EQ(FormatAxisLabel(t, 0.1), "0.1");
  EXPECT_EQ(FormatAxisLabel(t, 10.0), "10");

  const AxisTicks wide = ComputeLogTicks(100.0, 1100.0);
  EXPECT_EQ(wide.mainTicks, (std::vector<double>{100.0, 101.0, 110.0, 200.0, 1100.0}));
  EXPECT_FALSE(ComputeLogTicks(EMPTY, 5.0).draw);
  EXPECT_TRUE(ComputeLogTicks(3.0, 3.0).mainTicks.empty());
}

}  // namespace
}  // namespace kestrel
