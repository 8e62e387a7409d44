/*
 * Checks HklTransform, which turns a sample rotation, flat-cone angle, horizontal scattering angle
 * and vertical angle into Miller indices (h, k, l) and, through Place, turns indices back into
 * angles. The tests check sign conventions, round trips from Place through FromAngles (directly
 * and through a detector pixel), points that cannot be reached, the effect of tilts, and the
 * helpers CopyRotation and LatticeScale. Settings are given as wavelength, a, b, c, then an
 * optional height offset and two tilt angles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geometry/DetectorGeometry.h"
#include "geometry/HklTransform.h"
#include "geometry/LatticeScale.h"

using namespace kestrel;

TEST(HklTransform, SignConventionsAtZeroRotation) {
  // lambda 2, a = b = 4: at g = 90 degrees A = B = 1/2, so h = -2 and k = 2.
  const HklTransform t({2.0, 4.0, 4.0, 4.0});
  // Zero rotation and zero flat-cone angle: the reference orientation for the signs below.
  const HklFrame f = HklTransform::Frame(0.0, 0.0);
  const Hkl p = t.FromAngles(f, 90.0, 0.0);
  EXPECT_NEAR(p.h, -2.0, 1e-12);
  EXPECT_NEAR(p.k, 2.0, 1e-12);
  EXPECT_NEAR(p.l, 0.0, 1e-12);
  // Turning the sample by +90 degrees turns (h, k) by -90 degrees.
  const Hkl r = t.FromAngles(HklTransform::Frame(90.0, 0.0), 90.0, 0.0);
  // (-2, 2) turned by -90 degrees is (2, 2).
  EXPECT_NEAR(r.h, 2.0, 1e-12);
  EXPECT_NEAR(r.k, 2.0, 1e-12);
  // l: (2 sin(nu/2) + sin phi) * c / lambda + height offset.
  const HklTransform lt({2.0, 4.0, 4.0, 10.0, 0.25});
  // Frame(0, 30) gives phi = 30 and the vertical angle nu = 10, so with c = 10, lambda = 2 and
  // offset 0.25: (2 sin 5° + 0.5) * 5 + 0.25 = (0.1743 + 0.5) * 5 + 0.25 ≈ 3.622.
  EXPECT_NEAR(lt.FromAngles(HklTransform::Frame(0.0, 30.0), 40.0, 10.0).l,
              (2.0 * std::sin(5.0 * DEG_TO_RAD) + 0.5) * 10.0 / 2.0 + 0.25, 1e-12);
}

TEST(HklTransform, PlacedReflectionsMapBackToTheirIndices) {
  // Each set of lattice settings is tried with its own flat-cone angle.
  struct Setup {
    HklSettings settings;
    double flatCone;
  };
  const Setup setups[] = {
      {{2.36, 5.335, 5.415, 13.13}, 8.0},
      {{2.36, 5.335, 5.415, 13.13}, 0.0},
      {{1.5, 4.0, 7.0, 6.0, 0.1, 3.0, -2.0}, 12.0},                  // tilts and height offset
      {{2.0, TWO_PI, TWO_PI, TWO_PI}, 5.0},                           // inverse Angstrom scale
  };
  const Hkl targets[] = {{1, 0, 1}, {0, 2, 1}, {-2, 3, 1}, {3, -1, 0}, {1, 1, 0}, {2, 2, 2}, {-1, -3, 1}};
  const DetectorValues det{163.3, 128.0, 75.0, 0.12777, 0.12777};
  int placed = 0;
  for (const Setup& s : setups) {
    const HklTransform t(s.settings);
    for (const Hkl& target : targets) {
      // Place fills at most two positions and returns how many it found.
      HklPosition pos[2];
      const int n = t.Place(target, s.flatCone, pos);
      for (int i = 0; i < n; ++i) {
        // Angles straight back.
        const HklFrame f = HklTransform::Frame(pos[i].rotation, s.flatCone);
        const Hkl back = t.FromAngles(f, pos[i].twoThetaH, pos[i].vertical);
        EXPECT_NEAR(back.h, target.h, 1e-9);
        EXPECT_NEAR(back.k, target.k, 1e-9);
        EXPECT_NEAR(back.l, target.l, 1e-9);
        // Only positions on the positive side also go through the pixel check.
        if (pos[i].twoThetaH <= 0.0) continue;
        // Through a detector pixel: place the detector 3 degrees off the reflection.
        const double alpha = pos[i].twoThetaH - 3.0;
        // The column and row where the reflection falls on a detector set to alpha. Turning them
        // back into angles must give the same indices, so the pixel conversions invert each other.
        const double x = ColumnOfHorizontalAngle(det, alpha, pos[i].twoThetaH);
        const double y = RowOfVerticalAngle(det, pos[i].vertical);
        const Hkl pix = t.FromAngles(f, HorizontalTwoTheta(det, alpha, x), VerticalAngle(det, y));
        EXPECT_NEAR(pix.h, target.h, 1e-9);
        EXPECT_NEAR(pix.k, target.k, 1e-9);
        EXPECT_NEAR(pix.l, target.l, 1e-9);
        ++placed;
      }
    }
  }
  // Four setups times seven targets give at most 56 positions. Requiring more than 20 keeps the
  // test from passing when almost nothing is placed.
  EXPECT_GT(placed, 20);
}

TEST(HklTransform, UnreachablePointsHaveNoPosition) {
  const HklTransform t({2.0, 4.0, 4.0, 4.0});
  HklPosition pos[2];
  EXPECT_EQ(t.Place({5, 0, 0}, 0.0, pos), 0);  // |q| = 5/4 > 2/lambda = 1
  EXPECT_EQ(t.Place({0, 0, 0}, 0.0, pos), 0);
  EXPECT_EQ(t.Place({1, 0, 5}, 0.0, pos), 0);  // 2 sin(nu/2) would exceed 2
  // A reachable point has one position on each side of the beam.
  EXPECT_EQ(t.Place({1, 0, 0}, 0.0, pos), 2);
  EXPECT_GT(pos[0].twoThetaH, 0.0);
  EXPECT_LT(pos[1].twoThetaH, 0.0);
  // Bragg's law in the plane: 2theta = 2 asin(lambda / 2d).
  EXPECT_NEAR(pos[0].twoThetaH, 2.0 * std::asin(2.0 / 8.0) * RAD_TO_DEG, 1e-12);
}

TEST(HklTransform, TiltsTurnCoordinatesWithoutChangingTheirLength) {
  const HklTransform plain({2.0, 4.0, 5.0, 6.0});
  const HklTransform tilted({2.0, 4.0, 5.0, 6.0, 0.0, 7.0, -4.0});
  EXPECT_FALSE(plain.Tilted());
  EXPECT_TRUE(tilted.Tilted());
  const HklFrame f = HklTransform::Frame(33.0, 6.0);
  const Hkl a = plain.FromAngles(f, 50.0, 3.0);
  const Hkl b = tilted.FromAngles(f, 50.0, 3.0);
  // Same squared length of (h, k, l) with and without tilts.
  EXPECT_NEAR(a.h * a.h + a.k * a.k + a.l * a.l, b.h * b.h + b.k * b.k + b.l * b.l, 1e-12);
  // The tilts must still change l visibly, or the length check would prove nothing.
  EXPECT_GT(std::abs(a.l - b.l), 1e-3);
}

TEST(HklTransform, CopyRotationsAndLatticeScales) {
  // CopyRotation(i, n) is i * 360 / n degrees.
  EXPECT_EQ(HklTransform::CopyRotation(1, 3), 120.0);
  EXPECT_EQ(HklTransform::CopyRotation(2, 3), 240.0);
  // 360 / 7 ≈ 51.43 gives 51, because only whole degrees are kept.
  EXPECT_EQ(HklTransform::CopyRotation(1, 7), 51.0);  // whole degrees
  EXPECT_EQ(HklTransform::CopyRotation(3, 4), 270.0);
  EXPECT_EQ(LatticeScale(5.4, false), 5.4);
  // With the flag set, the scale is 2π whatever the lattice constant.
  EXPECT_EQ(LatticeScale(5.4, true), TWO_PI);
  // A lattice constant of zero also falls back to 2π.
  EXPECT_EQ(LatticeScale(0.0, false), TWO_PI);
}
