// The axes of the map per transformation type, from the formulas: angle
// axes from -10 degrees over 130, reciprocal axes over +- sqrt 3 / lambda,
// l from the flat-cone angles, detector angles and the first detector's
// vertical limits, run-variable and vertical-angle ranges, one-cell axes,
// and the range check that may change them.
#include <gtest/gtest.h>

#include <cmath>

#include "LdetFixture.h"
#include "support/MessageCapture.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

constexpr double kDeg = 0.017453292519943295;
constexpr double kRad = 57.29577951308232;

struct Axes {
  double origin[3], step[3];
};

// Runs the type on the standard measurement (run 0 .. 75 degrees, flat
// cone 0 and 2.5, detectors at 40 and 75 .. 77.5 degrees) and returns the
// map's axes.
Axes RunAxes(const std::string& type, int n, int m, int z, const std::function<void(TrafoView&)>& change = {}) {
  MeasurementSetup measurement = StandardMeasurement();
  Fill(measurement);
  NexusTree tree;
  BuildTree(tree, measurement);
  TrafoView view(tree);
  view.record.transformationType = type;
  view.record.pixelsX = n, view.record.pixelsY = m, view.record.pixelsZ = z;
  view.record.latticeA = 4, view.record.latticeB = 5, view.record.latticeC = 6, view.record.wavelength = 2.36;
  if (change) change(view);
  EXPECT_EQ(view.Run(), kStateFinish) << type;
  Axes a{};
  for (int d = 0; d < view.map.Dims(); ++d) {
    a.origin[d] = view.map.Origin(d + 1);
    a.step[d] = view.map.Step(d + 1);
  }
  return a;
}

// The first detector's vertical limits: refY 4.5, pixel size 2, distance 100, 10 rows.
const double kLower = -std::atan(4.5 * 2 / 100.0) * kRad;
const double kUpper = std::atan((10 - 4.5) * 2 / 100.0) * kRad;

TEST(LdetAxes, AngleAndReciprocalAxesFollowTheFormulas) {
  const double sa = 4 * 1.732050808 / 2.36, sb = 5 * 1.732050808 / 2.36;
  {
    const Axes a = RunAxes("Angle Space (Linear Det)", 61, 6, 0);
    EXPECT_DOUBLE_EQ(a.origin[0], -10.0);
    EXPECT_DOUBLE_EQ(a.step[0], 130.0 / 60);
    EXPECT_DOUBLE_EQ(a.origin[1], 0.0);  // run variable 0 .. 75
    EXPECT_DOUBLE_EQ(a.step[1], 75.0 / 5);
  }
  {
    const Axes a = RunAxes("TTH-Step Plot (Linear Det)", 61, 6, 0);
    EXPECT_DOUBLE_EQ(a.origin[1], 0.0);
    EXPECT_DOUBLE_EQ(a.step[1], 6.0 / 5);
  }
  {
    const Axes a = RunAxes("Reciprocal Space (Linear Det)", 25, 27, 0);
    EXPECT_DOUBLE_EQ(a.origin[0], -sa);
    EXPECT_DOUBLE_EQ(a.step[0], 2 * sa / 24);
    EXPECT_DOUBLE_EQ(a.origin[1], -sb);
    EXPECT_DOUBLE_EQ(a.step[1], 2 * sb / 26);
  }
  {
    // l: flat cone 0 .. 2.5 degrees, cos of the detector angles cos 77.5 .. cos 40.
    const Axes a = RunAxes("Reciprocal Space (3D)", 21, 23, 9);
    EXPECT_DOUBLE_EQ(a.origin[0], -sa);
    const double o3 = (std::sin(0.0) * std::cos(77.5 * kDeg) + 2 * std::sin(kLower / 2 * kDeg)) * 6 / 2.36;
    const double top = (std::sin(2.5 * kDeg) * std::cos(40 * kDeg) + 2 * std::sin(kUpper / 2 * kDeg)) * 6 / 2.36;
    EXPECT_NEAR(a.origin[2], o3, 1e-14);
    EXPECT_NEAR(a.step[2], (top - o3) / 8, 1e-14);
  }
  {
    // Reciprocal Angstrom: 2 pi instead of the lattice.
    const Axes a = RunAxes("Reciprocal Space (3D)", 21, 23, 9, [](TrafoView& v) { v.record.reciprocalAngstrom = 1; });
    EXPECT_DOUBLE_EQ(a.origin[1], -6.283185307179586 * 1.732050808 / 2.36);
  }
}

TEST(LdetAxes, ThreeDimensionalAngleSpaces) {
  const double nuLow = std::atan((0 - 4.5) * 2 / 100.0) * kRad, nuHigh = std::atan((10 - 4.5) * 2 / 100.0) * kRad;
  {
    const Axes a = RunAxes("Oscillating (Rotation) Cystal", 61, 11, 7);
    EXPECT_DOUBLE_EQ(a.origin[1], kLower);
    EXPECT_DOUBLE_EQ(a.step[1], (kUpper - kLower) / 10);
    EXPECT_DOUBLE_EQ(a.origin[2], 0.0);
    EXPECT_DOUBLE_EQ(a.step[2], 75.0 / 6);
  }
  for (const char* type : {"Angle Space (3D)", "Angle Space (Debye)"}) {
    const Axes a = RunAxes(type, 61, 7, 11);
    EXPECT_DOUBLE_EQ(a.step[1], 75.0 / 6) << type;
    EXPECT_DOUBLE_EQ(a.origin[2], nuLow) << type;
    EXPECT_DOUBLE_EQ(a.step[2], (nuHigh - nuLow) / 10) << type;
  }
  {
    const Axes a = RunAxes("TTH-Channel Plot (3D)", 61, 7, 11);
    EXPECT_DOUBLE_EQ(a.origin[2], 0.0);
    EXPECT_DOUBLE_EQ(a.step[2], 10.0 / 10);  // rows of the first detector's data
  }
}

TEST(LdetAxes, OneCellAxesAndStillRunVariablesGetStepOne) {
  {
    const Axes a = RunAxes("Oscillating (Rotation) Cystal", 61, 1, 1);
    EXPECT_DOUBLE_EQ(a.origin[1], 0.0);
    EXPECT_DOUBLE_EQ(a.step[1], 1.0);
    EXPECT_DOUBLE_EQ(a.step[2], 1.0);
  }
  {
    // A run variable that does not move: its axis still has cells of width 1.
    const Axes a = RunAxes("Angle Space (3D)", 61, 7, 11, [](TrafoView& v) {
      v.record.runVariablePath = "Root/entry_1/Q4/ADET1/distance";
    });
    EXPECT_DOUBLE_EQ(a.origin[1], 100.0);
    EXPECT_DOUBLE_EQ(a.step[1], 1.0);
  }
}

TEST(LdetAxes, TheRangeCheckMayChangeStepsAndOrigins) {
  int shown = 0;
  const Axes a = RunAxes("Reciprocal Space (3D)", 21, 23, 9, [&](TrafoView& v) {
    v.record.checkRange = 1;
    v.link.checkRange = [&](double step[3], double origin[3], const int size[3]) {
      ++shown;
      EXPECT_EQ(size[2], 9);
      step[2] = 0.25;
      origin[2] = -1.0;
    };
  });
  EXPECT_EQ(shown, 1);
  EXPECT_DOUBLE_EQ(a.step[2], 0.25);
  EXPECT_DOUBLE_EQ(a.origin[2], -1.0);
  // Without the check box the dialog is not shown.
  RunAxes("Reciprocal Space (3D)", 21, 23, 9, [&](TrafoView& v) {
    v.link.checkRange = [&](double*, double*, const int*) { ++shown; };
  });
  EXPECT_EQ(shown, 1);
}

}  // namespace
