#include <gtest/gtest.h>

#include <cmath>

#include "geometry/DetectorGeometry.h"

using namespace kestrel;

namespace {
// distance, reference X, reference Y, pixel size X, pixel size Y
const DetectorValues kSmall{100.0, 128.0, 75.0, 0.5, 0.5};
const DetectorValues kDefault{163.3, 128.0, 75.0, 0.12777, 0.12777};
}  // namespace

TEST(PixelTwoTheta, ReferencePixelSeesTheDetectorAngle) {
  const DetectorGeometry g(kDefault);
  for (double alpha : {0.0, 0.5, 30.0, 89.0, 90.0, 91.0, 120.0, 170.0, 179.5})
    EXPECT_NEAR(g.PixelTwoTheta(alpha, 128.0, 75.0), alpha, 1e-9) << alpha;
}

TEST(PixelTwoTheta, HandComputedPixels) {
  struct Case {
    double alpha, x, y, expected;
  };
  // gamma = asin(X / D) + alpha; T = sqrt(sin^2 gamma * R^2 + Y^2) / cos gamma;
  // 2theta = atan2(T, R), +180 when negative.
  const Case cases[] = {
      {30.0, 148.0, 75.0, 35.73917047726679},   // horizontal offset only: asin(0.1) + 30
      {0.0, 128.0, 95.0, 5.710593137499642},    // vertical offset only: atan(10 / 100)
      {40.0, 138.0, 85.0, 42.94275631938824},   // both offsets
      {120.0, 108.0, 55.0, 114.13399808675572},  // beyond 90 degrees: the +180 fold
      {150.0, 158.0, 115.0, 155.99782936736023},
  };
  const DetectorGeometry g(kSmall);
  for (const Case& c : cases) EXPECT_NEAR(g.PixelTwoTheta(c.alpha, c.x, c.y), c.expected, 1e-9) << c.alpha;
}

TEST(PixelTwoTheta, RowsAboveAndBelowTheReferenceAreSymmetric) {
  const DetectorGeometry g(kDefault);
  EXPECT_DOUBLE_EQ(g.PixelTwoTheta(45.0, 60.0, 75.0 + 40.0), g.PixelTwoTheta(45.0, 60.0, 75.0 - 40.0));
  EXPECT_GT(g.PixelTwoTheta(45.0, 128.0, 200.0), 45.0);  // leaving the plane raises 2theta
}

TEST(PixelTwoTheta, UsesTheFirstDetectorOfSeveral) {
  const DetectorGeometry g(std::vector<DetectorValues>{kSmall, kDefault});
  EXPECT_EQ(g.Count(), 2);
  EXPECT_NEAR(g.PixelTwoTheta(30.0, 148.0, 75.0), 35.73917047726679, 1e-9);
  EXPECT_EQ(g.Detector(1).distance, 163.3);
}

TEST(PixelTwoTheta, UndefinedCasesGiveEmpty) {
  EXPECT_EQ(DetectorGeometry().PixelTwoTheta(30.0, 128.0, 75.0), EMPTY);  // no detector
  const DetectorGeometry g(kSmall);
  EXPECT_EQ(g.PixelTwoTheta(EMPTY, 128.0, 75.0), EMPTY);
  // A horizontal offset beyond the distance has no angle (asin undefined), never NaN.
  EXPECT_EQ(g.PixelTwoTheta(30.0, 128.0 + 201.0 * 2.0, 75.0), EMPTY);
  DetectorValues zero = kSmall;
  zero.distance = 0.0;
  EXPECT_EQ(DetectorGeometry(zero).PixelTwoTheta(30.0, 130.0, 75.0), EMPTY);
  // Unfilled values stay EMPTY and give no angle.
  DetectorGeometry unfilled = DetectorGeometry::WithCount(2);
  EXPECT_EQ(unfilled.PixelTwoTheta(30.0, 128.0, 75.0), EMPTY);
  EXPECT_TRUE(unfilled.Set(0, kSmall));
  EXPECT_FALSE(unfilled.Set(2, kSmall));
  EXPECT_NEAR(unfilled.PixelTwoTheta(30.0, 148.0, 75.0), 35.73917047726679, 1e-9);
  EXPECT_EQ(unfilled.Detector(5).distance, EMPTY);
}

TEST(HorizontalTwoTheta, AddsTheColumnOffsetAndFoldsOnlyNegativeSums) {
  const DetectorGeometry g(kSmall);
  const double x20 = 128.0 + 100.0 * std::tan(20.0 * DEG_TO_RAD) / 0.5;  // 20 degrees off the reference
  EXPECT_NEAR(g.HorizontalTwoTheta(170.0, x20), 190.0, 1e-9);
  EXPECT_NEAR(g.HorizontalTwoTheta(10.0, x20), 30.0, 1e-9);
  const double xm20 = 128.0 - (x20 - 128.0);
  EXPECT_NEAR(g.HorizontalTwoTheta(5.0, xm20), 165.0, 1e-9);  // -15 + 180
  EXPECT_EQ(g.HorizontalTwoTheta(EMPTY, x20), EMPTY);
}

TEST(DetectorAngles, ColumnsAndRowsInvertTheAngles) {
  for (double x : {0.0, 40.5, 128.0, 255.0}) {
    const double g = HorizontalTwoTheta(kDefault, 62.0, x);
    EXPECT_NEAR(ColumnOfHorizontalAngle(kDefault, 62.0, g), x, 1e-9);
  }
  for (double y : {0.0, 75.0, 180.25, 255.0}) {
    const double nu = VerticalAngle(kDefault, y);
    EXPECT_NEAR(RowOfVerticalAngle(kDefault, nu), y, 1e-9);
  }
  EXPECT_NEAR(VerticalAngle(kDefault, 256.0), 8.06056441405403, 1e-9);  // atan(181 * 0.12777 / 163.3)
  EXPECT_EQ(ColumnOfHorizontalAngle(kDefault, 30.0, 130.0), EMPTY);    // behind the detector
}
