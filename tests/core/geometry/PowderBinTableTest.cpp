// The powder bins of a detector at one angle against the scattering
// geometry written out independently: a pixel at bin coordinate
// g = 2theta * c gives the share l = (g - int(g)) / c of its counts to the
// bin above int(g) and the rest to int(g), so the first moment of its
// counts over the bins is int(g) + l.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/projection/PowderBinTable.h"
#include "geometry/projection/TwoThetaTable.h"
#include "numeric/Empty.h"

using namespace kestrel;

namespace {

constexpr int kColumns = 12, kRows = 8, kBins = 1801;
constexpr double kBinsPerDegree = 10.0;

DetectorValues Detector() {
  DetectorValues d;
  d.distance = 100.0;
  d.referenceX = 5.5;
  d.referenceY = 3.2;
  d.pixelSizeX = 0.6;
  d.pixelSizeY = 0.5;
  return d;
}

// 2theta of a pixel from its direction: the column lies on a circle of
// radius D about the sample at the horizontal angle gamma = alpha +
// asin(X / D), at a distance R = sqrt(D^2 + X^2) in the plane, the row Y above it.
double TwoThetaOf(const DetectorValues& d, double alpha, int x, int y) {
  const double pi = std::acos(-1.0);
  const double X = (x - d.referenceX) * d.pixelSizeX, Y = (y - d.referenceY) * d.pixelSizeY;
  const double gamma = alpha * pi / 180.0 + std::asin(X / d.distance);
  const double R = std::hypot(d.distance, X);
  const double ux = R * std::cos(gamma), uy = R * std::sin(gamma);
  return std::acos(ux / std::sqrt(ux * ux + uy * uy + Y * Y)) * 180.0 / pi;
}

struct Moments {
  double counts = 0, firstMoment = 0, weight = 0;
};

Moments Of(const PowderSums& sums) {
  Moments m;
  for (std::size_t k = 0; k < sums.value.size(); ++k) {
    if (!sums.reached[k]) continue;
    m.counts += sums.value[k];
    m.firstMoment += sums.value[k] * static_cast<double>(k);
    m.weight += sums.weight[k];
  }
  return m;
}

}  // namespace

TEST(PowderBinTable, FramesAtOneAngleKeepCountsWeightAndPositionOfEveryPixel) {
  const DetectorValues d = Detector();
  const double alpha = 37.3;
  const int x1 = 1, x2 = 11, lower = 1, upper = 7;
  std::vector<double> efficiency(kColumns * kRows, 1.3);
  efficiency[2 * kColumns + 4] = 0.0;     // left out
  efficiency[3 * kColumns + 7] = EMPTY;   // left out
  efficiency[5 * kColumns + 2] = 0.5;
  TwoThetaTable geometry;
  ASSERT_TRUE(geometry.Prepare(d, alpha, kColumns, kRows));
  PowderBinTable table;
  table.Build(geometry, efficiency.data(), kColumns, x1, x2, lower, upper, kBinsPerDegree, kBins);
  EXPECT_EQ(table.Counted(), (x2 - x1) * (upper - lower) - 2);

  // Two frames with their own empty pixels and weights.
  const double weights[2] = {2.0, 3.0};
  std::vector<std::vector<double>> frames(2, std::vector<double>(kColumns * kRows));
  for (int f = 0; f < 2; ++f)
    for (int i = 0; i < kColumns * kRows; ++i) frames[f][i] = (i * (f + 3)) % 7 + 1;
  frames[0][4 * kColumns + 5] = EMPTY;
  frames[1][1 * kColumns + 1] = EMPTY;
  frames[1][6 * kColumns + 10] = EMPTY;

  PowderSums sums;
  sums.Reset(kBins + 2);
  Moments expected;
  for (int f = 0; f < 2; ++f) {
    table.Accumulate(frames[f].data(), weights[f], sums);
    for (int y = lower; y < upper; ++y)
      for (int x = x1; x < x2; ++x) {
        const int i = y * kColumns + x;
        const double factor = efficiency[i];
        if (!(factor > 0.0) || factor == EMPTY || frames[f][i] == EMPTY) continue;
        const double v = frames[f][i] * factor;
        expected.counts += v;
        const double g = TwoThetaOf(d, alpha, x, y) * kBinsPerDegree;
        expected.firstMoment += v * (std::floor(g) + (g - std::floor(g)) / kBinsPerDegree);
        expected.weight += weights[f];
      }
  }
  const Moments got = Of(sums);
  EXPECT_NEAR(got.counts, expected.counts, 1e-9 * expected.counts);
  EXPECT_NEAR(got.firstMoment, expected.firstMoment, 1e-9 * expected.firstMoment);
  EXPECT_NEAR(got.weight, expected.weight, 1e-9 * expected.weight);
  // The reached bins lie around the pixels' angles.
  EXPECT_TRUE(sums.any);
  EXPECT_NEAR(static_cast<double>(sums.lowBin), TwoThetaOf(d, alpha, x1, lower) * kBinsPerDegree, 40.0);
}

TEST(PowderBinTable, AnEmptyPixelReachesNoBin) {
  TwoThetaTable geometry;
  ASSERT_TRUE(geometry.Prepare(Detector(), 50.0, kColumns, kRows));
  PowderBinTable table;
  table.Build(geometry, nullptr, kColumns, 3, 4, 2, 3, kBinsPerDegree, kBins);  // one pixel
  std::vector<double> frame(kColumns * kRows, 5.0);
  frame[2 * kColumns + 3] = EMPTY;
  PowderSums sums;
  sums.Reset(kBins + 2);
  table.Accumulate(frame.data(), 1.0, sums);
  EXPECT_FALSE(sums.any);
  frame[2 * kColumns + 3] = 5.0;
  table.Accumulate(frame.data(), 1.0, sums);
  EXPECT_TRUE(sums.any);
  EXPECT_NEAR(Of(sums).counts, 5.0, 1e-12);
  EXPECT_NEAR(Of(sums).weight, 1.0, 1e-12);
}

TEST(PowderBinTable, AnUnknownGeometryCountsPixelsWithoutBins) {
  DetectorValues incomplete = Detector();
  incomplete.distance = EMPTY;
  TwoThetaTable geometry;
  EXPECT_FALSE(geometry.Prepare(incomplete, 30.0, kColumns, kRows));
  PowderBinTable table;
  table.Build(geometry, nullptr, kColumns, 0, kColumns, 0, kRows, kBinsPerDegree, kBins);
  EXPECT_EQ(table.Counted(), kColumns * kRows);
  std::vector<double> frame(kColumns * kRows, 1.0);
  PowderSums sums;
  sums.Reset(kBins + 2);
  table.Accumulate(frame.data(), 1.0, sums);
  EXPECT_FALSE(sums.any);
}
