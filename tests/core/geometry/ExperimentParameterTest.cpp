// Experiment parameter sets: loading from a tree, the setter rules, the
// monitor and wavelength fall-backs, the rotation-axis choice, detector sets
// in every data-collector mode, change flags and write-through.
#include <gtest/gtest.h>

#include <cmath>

#include "Q4Tree.h"
#include "geometry/AngleUnits.h"
#include "geometry/parameters/ExperimentParameterLayer.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A layer made without a document keeps its built-in values and default paths, and every read that
// would need the tree falls back to them.
TEST(ExperimentParameters, WithoutDocumentTheDefaultsStay) {
  ExperimentParameterLayer layer;
  EXPECT_EQ(layer.beam.Wavelength(), 1.0);
  EXPECT_EQ(layer.beam.Monitor(), EMPTY);
  EXPECT_EQ(layer.beam.Path(ExperimentParameterBeam::kWavelength), "Root/entry_1/Q4/monochromator/wavelength");
  EXPECT_EQ(layer.lattice.Path(ExperimentParameterLattice::kGamma), "Root/entry_1/sample/unit_cell[5]");
  // Reading is needed (use-path set, monitor not above 0) but no document is known.
  EXPECT_EQ(layer.beam.GetWavelength(true), EMPTY);
  // Although Monitor() is EMPTY, GetMonitor answers 1.0 and clears the monitor's use-path flag.
  EXPECT_EQ(layer.beam.GetMonitor(), 1.0);
  EXPECT_EQ(layer.beam.UsePath(ExperimentParameterBeam::kMonitor), 0);
  layer.Load(nullptr);  // no document: nothing changes
  EXPECT_EQ(layer.lattice.A(), 1.0);
}

// The tree holds only a wavelength, so the monitor has no path and its use-path flag is off,
// GetMonitor gives 1.0, and the unit cell keeps lengths of 1 and angles of 90.
TEST(ExperimentParameters, FileWithoutMonitorAndUnitCell) {
  Q4Tree q4;
  q4.Wavelength(2.36);
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterLayer layer(&doc);
  EXPECT_EQ(layer.beam.Wavelength(), 2.36);
  EXPECT_EQ(layer.beam.Path(ExperimentParameterBeam::kMonitor), "");
  EXPECT_EQ(layer.beam.UsePath(ExperimentParameterBeam::kMonitor), 0);
  EXPECT_EQ(layer.beam.GetMonitor(), 1.0);
  const UnitCell cell = layer.lattice.Cell();
  EXPECT_EQ(cell.a, 1.0);
  EXPECT_EQ(cell.c, 1.0);
  EXPECT_EQ(cell.alpha, 90.0);
  EXPECT_EQ(cell.gamma, 90.0);
  EXPECT_EQ(layer.lattice.UsePath(ExperimentParameterLattice::kA), 0);
}

// Each value is taken from its node: the monitor from the first of 5000 and 6000, the cell from
// six ordered elements with b at index 1 and gamma at index 5, and the UB matrix in the given
// order, so element 7 is 8.
TEST(ExperimentParameters, ValuesComeFromTheirPaths) {
  Q4Tree q4;
  q4.Monitor({5000, 6000});
  q4.UnitCell({4.82, 10.48, 6.09, 90, 91, 92});
  q4.Values("entry_1/sample/temperature_control/mean_temperature", {10.5});
  q4.Values("entry_1/sample/orientation_matrix", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  q4.Values("entry_1/Q4/premonochromator_collimator/soller_angle", {40});
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterLayer layer(&doc);
  EXPECT_EQ(layer.beam.Path(ExperimentParameterBeam::kMonitor), "Root/entry_1/monitor/data");
  EXPECT_EQ(layer.beam.GetMonitor(), 5000.0);
  EXPECT_EQ(layer.beam.Collimation(), 40.0);
  EXPECT_EQ(layer.lattice.B(), 10.48);
  EXPECT_EQ(layer.lattice.Gamma(), 92.0);
  // The second alternative of the temperature path.
  EXPECT_EQ(layer.sample.Path(ExperimentParameterSample::kTemperature),
            "Root/entry_1/sample/temperature_control/mean_temperature");
  EXPECT_EQ(layer.sample.Temperature(), 10.5);
  EXPECT_EQ(layer.sample.UB()[7], 8.0);
  // Missing field and cradle angles: paths empty, values 0.
  EXPECT_EQ(layer.sample.MagneticField(), 0.0);
  EXPECT_EQ(layer.sample.UsePath(ExperimentParameterSample::kChi1), 0);
}

// A first monitor value of 0 is rejected: GetMonitor answers 1.0 and turns the monitor's use-path
// flag off.
TEST(ExperimentParameters, MonitorOfZeroIsNeverUsed) {
  Q4Tree q4;
  q4.Monitor({0, 6000});
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterBeam beam(&doc);
  EXPECT_EQ(beam.GetMonitor(), 1.0);
  EXPECT_EQ(beam.UsePath(ExperimentParameterBeam::kMonitor), 0);
  EXPECT_EQ(beam.GetMonitor(true), 1.0);  // forced: reads 0 again, becomes 1
}

// Setting EMPTY resets lattice lengths to 1, lattice angles to 90 and sample angles to 0.
TEST(ExperimentParameters, SetterRulesForEmpty) {
  ExperimentParameterLattice lattice;
  lattice.SetValue(ExperimentParameterLattice::kB, EMPTY);
  lattice.SetValue(ExperimentParameterLattice::kBeta, EMPTY);
  EXPECT_EQ(lattice.B(), 1.0);
  EXPECT_EQ(lattice.Beta(), 90.0);
  ExperimentParameterSample sample;
  sample.SetValue(ExperimentParameterSample::kChi2, EMPTY);
  EXPECT_EQ(sample.Chi2(), 0.0);
  sample.SetUB(4, EMPTY);  // stored as given
  EXPECT_EQ(sample.UB()[4], EMPTY);
  ExperimentParameterBeam beam;
  beam.SetWavelength(EMPTY);  // no rule for the beam
  EXPECT_EQ(beam.Wavelength(), EMPTY);
}

// The manual value and the path value are kept side by side: switching to the path shows 4.82 from
// the tree, and switching back shows the manual 5.0 set in between.
TEST(ExperimentParameters, PathSwitchKeepsAndRestoresTheTypedValue) {
  Q4Tree q4;
  q4.UnitCell({4.82, 10.48, 6.09, 90, 90, 90});
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterLattice lattice(&doc);
  lattice.SetUsePath(ExperimentParameterLattice::kA, false);
  EXPECT_EQ(lattice.A(), 1.0);  // the manual value
  lattice.SetValue(ExperimentParameterLattice::kA, 5.0);
  lattice.SetUsePath(ExperimentParameterLattice::kA, true);
  EXPECT_EQ(lattice.A(), 4.82);
  lattice.SetUsePath(ExperimentParameterLattice::kA, false);
  EXPECT_EQ(lattice.A(), 5.0);
}

// The view writes every change through to the document layer and puts a mask into the owner flags;
// flags is reset to 0 before each change so each mask is seen on its own.
TEST(ExperimentParameters, ChangeFlagsAndWriteThrough) {
  Q4Tree q4;
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterLayer document(&doc), view(&doc);
  int flags = 0;
  view.SetOwnerFlags(&flags);
  view.WriteThroughTo(&document);
  view.sample.SetValue(ExperimentParameterSample::kTemperature, 4.2);
  // A temperature change sets 0x2c, whose bits all lie inside the 0x7f that UB and path changes
  // set.
  EXPECT_EQ(flags, 0x2c);
  EXPECT_EQ(document.sample.Temperature(), 4.2);
  flags = 0;
  view.sample.SetUB(0, 2.0);
  EXPECT_EQ(flags, 0x7f);
  flags = 0;
  view.beam.SetPath(ExperimentParameterBeam::kWavelength, "Root/x");
  EXPECT_EQ(flags, 0x7f);
  EXPECT_EQ(document.beam.Path(ExperimentParameterBeam::kWavelength), "Root/x");
  EXPECT_EQ(document.sample.UB()[0], 2.0);
}

// Each case holds axis ranges in the order OMGX, OMGS, PHIS, ROTATION, and the axis expected to be
// chosen.
struct AxisCase {
  double omgx, omgs, phis, rotation;  // range; -1: the node does not exist
  int expected;
};

// The axis with the largest range wins; among equal positive ranges the earlier axis wins, and
// when nothing moves the last existing axis is taken.
TEST(RotationAxis, ChoiceByRanges) {
  using S = ExperimentParameterSample;
  const AxisCase cases[] = {
      {-1, 10, 20, -1, S::kAxisPHIS},      // PHIS moves most
      {-1, 0, 0, -1, S::kAxisPHIS},        // nothing moves: the last existing
      {5, 5, -1, -1, S::kAxisOMGX},        // equal ranges of OMGX and OMGS
      {0, 3, 1, -1, S::kAxisOMGS},
      {1, 2, 3, 4, S::kAxisROTATION},
      {-1, -1, -1, -1, S::kAxisNone},
      {2, -1, -1, 0, S::kAxisOMGX},
  };
  for (const AxisCase& c : cases)
    EXPECT_EQ(ChooseRotationAxis(c.omgx, c.omgs, c.phis, c.rotation), c.expected)
        << c.omgx << " " << c.omgs << " " << c.phis << " " << c.rotation;
}

TEST(RotationAxis, ChosenFromTheTreeWithEmptyElementsIgnored) {
  Q4Tree q4;
  // Once EMPTY elements are dropped, omega_sample spans 0 to 10 and phi_sample spans -10 to 10, so
  // the range of 20 makes PHIS the choice.
  q4.Values("entry_1/sample/cross_cradle/omega_sample", {0, 5, 10, EMPTY});
  q4.Values("entry_1/sample/cross_cradle/phi_sample", {EMPTY, -10, 10});
  ParameterDocument doc{&q4.tree, 2};
  ExperimentParameterSample sample(&doc);
  EXPECT_EQ(sample.RotationAxis(), ExperimentParameterSample::kAxisPHIS);
  EXPECT_EQ(sample.RotationAxisName(), "PHIS");
  EXPECT_EQ(sample.RotationAxisPath(), "Root/entry_1/sample/cross_cradle/phi_sample");
}

TEST(DetectorSet, LoadsBelowItsGroupAndKeepsOnlyDistanceInCollectorModesZeroAndOne) {
  Q4Tree q4;
  Q4Detector d;
  d.referenceX = 127.5;
  d.distance = 150.0;
  d.window = {11, 200, 21, 180};
  q4.Detector(d);
  q4.Values("entry_1/Q4/ADET1/efficiency/efficiency", {1, 1});
  // In collector modes 0 and 1, only distance and efficiency come from the tree and the rest keep
  // built-in defaults; in modes 2 and -1, the reference, pixel count and window are read from the
  // tree as well.
  for (int mode : {2, -1, 0, 1}) {
    ParameterDocument doc{&q4.tree, mode};
    ExperimentParameterLayer layer(&doc);
    ASSERT_EQ(layer.CreateDetectors(doc), 1);
    const ExperimentParameterDetector& set = *layer.Detector(0);
    EXPECT_EQ(set.DetectorName(), "ADET1");
    EXPECT_EQ(layer.DetectorIndexOf("ADET1"), 0);
    EXPECT_EQ(layer.DetectorIndexOf("ADET9"), -1);
    EXPECT_EQ(set.Distance(), 150.0);
    EXPECT_EQ(set.EfficiencyPath(), "Root/entry_1/Q4/ADET1/efficiency/efficiency");
    EXPECT_EQ(set.UseEfficiency(), 1);
    if (mode == 0 || mode == 1) {
      EXPECT_EQ(set.Path(ExperimentParameterDetector::kReferenceX), "") << mode;
      EXPECT_EQ(set.UsePath(ExperimentParameterDetector::kReferenceX), 0);
      EXPECT_EQ(set.ReferenceX(), 128.0);
      EXPECT_EQ(set.ReferenceY(), 75.0);
      EXPECT_EQ(set.PixelSizeX(), 0.12777);
      EXPECT_EQ(set.PixelsY(), 256.0);
      EXPECT_EQ(set.WindowX1(), 5.0);
      EXPECT_EQ(set.WindowY2(), 250.0);
    } else {
      EXPECT_EQ(set.Path(ExperimentParameterDetector::kReferenceX), "Root/entry_1/Q4/ADET1/x_pixel_offset");
      EXPECT_EQ(set.ReferenceX(), 127.5);
      // PixelsX follows the six columns of the data.
      EXPECT_EQ(set.PixelsX(), 6.0);
      EXPECT_EQ(set.WindowX2(), 200.0);
      EXPECT_EQ(set.WindowY1(), 21.0);
    }
  }
}

TEST(DetectorSet, VerticalLimits) {
  ExperimentParameterDetector set;  // defaults: 256 pixels, reference 75, size 0.12777, distance 163.3
  // 181 is the 256 pixels less the reference row 75, and the lower limit uses the 75 rows below
  // the reference.
  EXPECT_DOUBLE_EQ(set.UpperAngle(), std::atan(181 * 0.12777 / 163.3) * RAD_TO_DEG);
  EXPECT_DOUBLE_EQ(set.LowerAngle(), -std::atan(75 * 0.12777 / 163.3) * RAD_TO_DEG);
  // With no pixels the upper limit drops to 0, while the lower one, built from the reference row,
  // stays; a distance of 0 then sets it to 0 as well.
  set.SetValue(ExperimentParameterDetector::kPixelsY, 0);
  EXPECT_EQ(set.UpperAngle(), 0.0);
  EXPECT_NE(set.LowerAngle(), 0.0);
  set.SetValue(ExperimentParameterDetector::kDistance, 0);
  EXPECT_EQ(set.LowerAngle(), 0.0);
  // A geometry built from the default set places the reference pixel 128, 75 exactly at the
  // detector angle.
  const DetectorGeometry g = GeometryOf(ExperimentParameterDetector{});
  EXPECT_DOUBLE_EQ(g.PixelTwoTheta(30.0, 128.0, 75.0), 30.0);
}

}  // namespace
