// The older area-detector transformation ("_Old: " types 11 to 15): one lit
// pixel of a small measurement held in memory must land in the cell that the
// formulas give when worked through by hand here (horizontal and vertical
// angles, the rotation and flat-cone terms, tilts, height offset, rotated
// copies), with the axes from the extremes of the measured values. Also:
// the older cell rule, one-cell axes, efficiency, the window and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "TreeTestUtil.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "transform/Para_LDET_Trafo.h"
#include "transform/older/CL_DetTransformation.h"

namespace kestrel::test {
namespace {

// Degrees to radians: multiplying converts to radians, dividing converts to degrees.
constexpr double kDeg = 3.14159265358979323846 / 180.0;

// 8 columns x 6 rows, reference pixel (3.5, 2.5), pixels 2 x 2, distance 100,
// at 40 degrees; three frames of the sample turning by 10 degrees, the flat
// cone at 0, 2.5 and 5 degrees. Every pixel counts 0 except the lit one.
struct Measurement {
  int columns = 8, rows = 6, frames = 3;
  double rx = 3.5, ry = 2.5, sx = 2.0, sy = 2.0, distance = 100.0, alpha = 40.0;
  std::vector<double> run{0.0, 10.0, 20.0};
  std::vector<double> phi{0.0, 2.5, 5.0};
  std::vector<std::int32_t> monitor{1000, 1100, 1200};
  // The lit pixel is frame 1, column 5, row 4. Its counts sit at flat index (1·6 + 4)·8 + 5 = 85.
  int litFrame = 1, litX = 5, litY = 4;
  std::int32_t litCounts = 100;
  std::vector<double> efficiency;  // rows x columns; none when empty
  std::vector<std::int32_t> window;  // active window; none when empty

  // The tree is laid out at the fixed paths the transformation reads. Counts are stored as frames
  // × rows × columns, with one polar angle per frame.
  void Build(NexusTree& tree) const {
    NXdaten* root = tree.CreateRoot();
    root->InsertGroup("entry_1", "NXentry");
    root->InsertGroup("entry_1/Q4", "NXinstrument");
    root->InsertGroup("entry_1/monitor", "NXmonitor");
    AddData<std::int32_t>(root, "entry_1/monitor/data", nxtype::kInt32, monitor);
    AddData<double>(root, "entry_1/Q4/monochromator/wavelength", nxtype::kFloat64, {2.36});
    AddData<double>(root, "entry_1/sample/irelec_cradle/OMGS/value", nxtype::kFloat64, run);
    AddData<double>(root, "entry_1/Q4/flat_cone_angle/value", nxtype::kFloat64, phi);
    const std::string g = "entry_1/Q4/ADET1";
    root->InsertGroup(g, "NXdetector");
    std::vector<std::int32_t> counts(static_cast<std::size_t>(frames * rows * columns), 0);
    counts[static_cast<std::size_t>((litFrame * rows + litY) * columns + litX)] = litCounts;
    AddData<std::int32_t>(root, g + "/data", nxtype::kInt32, counts, {frames, rows, columns});
    AddData<double>(root, g + "/polar_angle", nxtype::kFloat64, std::vector<double>(frames, alpha));
    AddData<double>(root, g + "/x_pixel_offset", nxtype::kFloat64, {rx});
    AddData<double>(root, g + "/y_pixel_offset", nxtype::kFloat64, {ry});
    AddData<double>(root, g + "/x_pixel_size", nxtype::kFloat64, {sx});
    AddData<double>(root, g + "/y_pixel_size", nxtype::kFloat64, {sy});
    AddData<std::int32_t>(root, g + "/x_pixel_number", nxtype::kInt32, {columns});
    AddData<std::int32_t>(root, g + "/y_pixel_number", nxtype::kInt32, {rows});
    AddData<double>(root, g + "/distance", nxtype::kFloat64, {distance});
    if (!window.empty()) AddData<std::int32_t>(root, g + "/active_window", nxtype::kInt32, window);
    if (!efficiency.empty()) {
      root->InsertGroup(g + "/efficiency", "NXdata");
      AddData<double>(root, g + "/efficiency/efficiency", nxtype::kFloat64, efficiency, {rows, columns});
    }
  }
};

// The older cell rule, written out: int(v + 0.5) cut towards zero.
int Cell(double coordinate, double origin, double step) {
  // A step of 0 (a one-cell axis) puts every value into cell 0.
  if (step == 0.0) return 0;
  // The cast truncates towards zero. Example: -1.2 gives -0.7, which becomes 0; -1.5 gives -1.0,
  // which becomes -1.
  return static_cast<int>((coordinate - origin) / step + 0.5);
}

struct Transformation {
  // The tree is built before the parameter sheet reads it.
  explicit Transformation(const Measurement& m) : built((m.Build(tree), true)), doc{&tree, 2}, sheet(&doc) {
    sheet.CreateDetectors(doc);
    // The whole detector as its window.
    if (ExperimentParameterDetector* d = sheet.Detector(0)) {
      // The window spans the whole detector: 0 to columns and 0 to rows.
      d->SetValue(ExperimentParameterDetector::kWindowX1, 0);
      d->SetValue(ExperimentParameterDetector::kWindowX2, m.columns);
      d->SetValue(ExperimentParameterDetector::kWindowY1, 0);
      d->SetValue(ExperimentParameterDetector::kWindowY2, m.rows);
    }
    link.map = &map;
    // Only the first slice count is kept; the tests expect it to be the number of third-axis
    // planes minus one.
    link.setSliceCounts = [this](int s, int) { slices = s; };
    record.runVariablePath = "Root/entry_1/sample/irelec_cradle/OMGS/value";
    record.flatConePath = "Root/entry_1/Q4/flat_cone_angle/value";
    record.wavelength = 2.36;
  }
  // Applies the efficiency switch and wires the manager to the link, tree, sheet and record on
  // every call. Run returns a negative value when it refuses.
  int Go(int mode) {
    if (auto* set = sheet.Detector(0)) set->SetUseEfficiency(useEfficiency);
    manager.SetViewLink(&link);
    manager.SetDataTree(&tree);
    manager.SetParameters(&sheet);
    manager.SetMode(mode);
    manager.SetRecord(&record);
    return manager.Run();
  }
  // Sum of all values; the cells holding a value above 0.
  double Total() const {
    double sum = 0.0;
    for (std::int64_t i = 0; i < map.CellCount(); ++i)
      if (map.ValueArray()[i] != EMPTY) sum += map.ValueArray()[i];
    return sum;
  }

  NexusTree tree;
  bool built;
  ParameterDocument doc;
  ExperimentParameterLayer sheet;
  DoubleMap map;
  CalcViewLink link;
  Para_LDET_Trafo record;
  CL_DetTransformation manager;
  bool useEfficiency = false;
  int slices = -1;
};

// The angles of the lit pixel, by hand.
struct PixelAngles {
  double g, nu;  // horizontal 2theta and vertical angle, degrees
};
// For the lit pixel: (5 - 3.5)·2 = 3 mm gives atan2(3, 100) ≈ 1.72°, so g ≈ 41.72° and nu ≈ 1.72°.
PixelAngles AnglesOf(const Measurement& m) {
  return {std::atan2((m.litX - m.rx) * m.sx, m.distance) / kDeg + m.alpha,
          std::atan2((m.litY - m.ry) * m.sy, m.distance) / kDeg};
}

struct HklCase {
  const char* name;
  int copies;
  double t1, t2, height, omegaOffset;
};

class OlderHklTest : public ::testing::TestWithParam<HklCase> {};

TEST_P(OlderHklTest, ThePixelLandsWhereTheFormulasPutIt) {
  const HklCase c = GetParam();
  Measurement m;
  Transformation run(m);
  const int N = 41, M = 37, Z = 23;
  run.record.pixelsX = N;
  run.record.pixelsY = M;
  run.record.pixelsZ = Z;
  run.record.latticeA = 5.0;
  run.record.latticeB = 6.0;
  run.record.latticeC = 0.0;  // 2 pi
  run.record.copies = c.copies;
  run.record.tiltVertical = c.t1;
  run.record.tiltHorizontal = c.t2;
  run.record.heightOffset = c.height;
  run.record.omegaOffset = c.omegaOffset;
  ASSERT_GE(run.Go(11), 0) << run.manager.Error();

  // Axes: h and k over +-s sqrt(3) / lambda, l from the flat-cone and
  // detector-angle extremes and the detector's lower and upper angle.
  const double lambda = 2.36, sa = 5.0, sb = 6.0, sc = 2.0 * 3.14159265358979323846;
  // h spans ±sa·√3/λ over N - 1 steps. Example: 5·1.732/2.36 ≈ 3.67, so the origin is ≈ -3.67 and
  // the step ≈ 7.34/40 ≈ 0.183.
  const double o1 = -sa * 1.732050808 / lambda, s1 = 2 * sa * 1.732050808 / lambda / (N - 1);
  const double o2 = -sb * 1.732050808 / lambda, s2 = 2 * sb * 1.732050808 / lambda / (M - 1);
  // The lowest and highest vertical angles of the detector: -atan(0.05) ≈ -2.86° and atan(0.07) ≈
  // 4.00°.
  const double lower = -std::atan(m.ry * m.sy / m.distance) / kDeg;
  const double upper = std::atan((m.rows - m.ry) * m.sy / m.distance) / kDeg;
  const double c40 = std::cos(40.0 * kDeg);
  // The l axis runs from the smallest flat-cone angle (0) with the lower angle to the largest (5°)
  // with the upper angle. The flat-cone term is scaled by the cosine of the 40° detector angle.
  const double o3 = (std::sin(0.0) * c40 + 2 * std::sin(lower / 2 * kDeg)) * sc / lambda;
  const double s3 = ((std::sin(5.0 * kDeg) * c40 + 2 * std::sin(upper / 2 * kDeg)) * sc / lambda - o3) / (Z - 1);
  EXPECT_NEAR(run.map.Origin(1), o1, 1e-12);
  EXPECT_NEAR(run.map.Step(1), s1, 1e-12);
  EXPECT_NEAR(run.map.Origin(2), o2, 1e-12);
  EXPECT_NEAR(run.map.Step(2), s2, 1e-12);
  EXPECT_NEAR(run.map.Origin(3), o3, 1e-12);
  EXPECT_NEAR(run.map.Step(3), s3, 1e-12);
  EXPECT_EQ(run.slices, Z - 1);

  // The lit pixel, copy by copy.
  const PixelAngles a = AnglesOf(m);
  // Uses the run value and flat-cone angle of frame 1, the lit frame.
  const double omega = m.run[1] + c.omegaOffset, phi = m.phi[1] * kDeg, g = a.g * kDeg;
  const double L = (2 * std::sin(a.nu / 2 * kDeg) + std::sin(phi)) * sc / lambda + c.height;
  const double A = (std::cos(phi) - std::cos(g)) / lambda, B = std::sin(g) / lambda;
  double expectedTotal = 0.0;
  for (int k = 0; k < c.copies; ++k) {
    const double z = (360 * k / c.copies + omega) * kDeg;
    double h = (std::sin(z) * B - std::cos(z) * A) * sa;
    double kk = (std::cos(z) * B + std::sin(z) * A) * sb;
    double l = L;
    // The same tilt rotation as the engine's, applied to (h, k, l) of each copy.
    if (c.t1 != 0.0 || c.t2 != 0.0) {
      const double t1 = c.t1 * kDeg, t2 = c.t2 * kDeg;
      l = L * std::cos(t1) * std::cos(t2) + kk * std::sin(t1) - h * std::cos(t1) * std::sin(t2);
      const double k2 = kk * std::cos(t1) - L * std::cos(t2) * std::sin(t1) + h * std::sin(t1) * std::sin(t2);
      h = h * std::cos(t2) + L * std::sin(t2);
      kk = k2;
    }
    const int i1 = Cell(h, o1, s1), i2 = Cell(kk, o2, s2), i3 = Cell(l, o3, s3);
    ASSERT_TRUE(i1 >= 0 && i1 < N && i2 >= 0 && i2 < M && i3 >= 0 && i3 < Z) << k << ": " << i1 << " " << i2 << " " << i3;
    // GE is used because two copies may fall into one cell. The reference must hold at least the
    // lit frame's monitor, 1100.
    EXPECT_GE(run.map.Data(i1, i2, i3), m.litCounts) << "copy " << k;
    EXPECT_GE(run.map.Reference(i1, i2, i3), 1100.0) << "copy " << k;
    expectedTotal += m.litCounts;
  }
  // Each copy adds the lit counts once, so the total is copies × 100.
  EXPECT_DOUBLE_EQ(run.Total(), expectedTotal);
}

INSTANTIATE_TEST_SUITE_P(Cases, OlderHklTest,
                         ::testing::Values(HklCase{"plain", 1, 0, 0, 0, 0}, HklCase{"omegaOffset", 1, 0, 0, 0, 7.5},
                                           HklCase{"tilts", 1, 4.0, -3.0, 0, 0},
                                           HklCase{"heightOffset", 1, 0, 0, 0.06, 0},
                                           HklCase{"tiltsAndHeight", 1, 2.0, 1.5, -0.04, 0},
                                           HklCase{"threeCopies", 3, 0, 0, 0, 0},
                                           HklCase{"sevenCopiesTilted", 7, 0.5, 0, 0.02, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OlderTransformation, AngleSpacesPutThePixelByItsAnglesAndRunValue) {
  Measurement m;
  const PixelAngles a = AnglesOf(m);
  const double lower = -std::atan(m.ry * m.sy / m.distance) / kDeg;
  const double upper = std::atan((m.rows - m.ry) * m.sy / m.distance) / kDeg;
  // Vertical angles at row 0 and at row "pixels Y".
  const double nu0 = std::atan2((0 - m.ry) * m.sy, m.distance) / kDeg;
  const double nuN = std::atan2((m.rows - m.ry) * m.sy, m.distance) / kDeg;
  // The scattering angle of the lit pixel for mode 15.
  const double X = (m.litX - m.rx) * m.sx, Y = (m.litY - m.ry) * m.sy;
  const double r2 = m.distance * m.distance + X * X;
  const double gamma = std::asin(X / m.distance) + m.alpha * kDeg;
  const double t = std::sqrt(std::sin(gamma) * std::sin(gamma) * r2 + Y * Y) / std::cos(gamma);
  const double tth = std::atan2(t, std::sqrt(r2)) / kDeg;
  const int N = 131, M = 5, Z = 7;
  struct Expect {
    int mode;
    double c1, c2, c3;
    double o2, s2, o3, s3;
  };
  // The run variable spans 0 to 20 over M - 1 steps, which is 5 per step here.
  const double runStep = 20.0 / (M - 1);
  // Each row gives the coordinates of the lit pixel for the mode, plus the origin and step
  // expected on axes 2 and 3. Mode 12 puts the vertical angles on axis 2 and the run on axis 3.
  // Mode 14 uses the row number, spread over 0..rows.
  const Expect cases[] = {
      {12, a.g, a.nu, m.run[1], lower, (upper - lower) / (M - 1), 0.0, 20.0 / (Z - 1)},
      {13, a.g, m.run[1], a.nu, 0.0, runStep, nu0, (nuN - nu0) / (Z - 1)},
      {14, a.g, m.run[1], static_cast<double>(m.litY), 0.0, runStep, 0.0, static_cast<double>(m.rows) / (Z - 1)},
      {15, tth, m.run[1], a.nu, 0.0, runStep, nu0, (nuN - nu0) / (Z - 1)},
  };
  for (const Expect& e : cases) {
    SCOPED_TRACE(e.mode);
    Transformation run(m);
    run.record.pixelsX = N;
    run.record.pixelsY = M;
    run.record.pixelsZ = Z;
    ASSERT_GE(run.Go(e.mode), 0) << run.manager.Error();
    EXPECT_TRUE(run.manager.Notes().empty());
    // Axis 1 is expected to span -10 to 120. With N = 131 the step is 1, so g ≈ 41.72 lands in
    // cell int(51.72 + 0.5) = 52.
    const double s1 = 130.0 / (N - 1);
    EXPECT_DOUBLE_EQ(run.map.Origin(1), -10.0);
    EXPECT_DOUBLE_EQ(run.map.Step(1), s1);
    EXPECT_NEAR(run.map.Origin(2), e.o2, 1e-12);
    EXPECT_NEAR(run.map.Step(2), e.s2, 1e-12);
    EXPECT_NEAR(run.map.Origin(3), e.o3, 1e-12);
    EXPECT_NEAR(run.map.Step(3), e.s3, 1e-12);
    const int i1 = Cell(e.c1, -10.0, s1), i2 = Cell(e.c2, e.o2, e.s2), i3 = Cell(e.c3, e.o3, e.s3);
    EXPECT_DOUBLE_EQ(run.map.Data(i1, i2, i3), m.litCounts);
    EXPECT_DOUBLE_EQ(run.Total(), m.litCounts);
  }
}

TEST(OlderTransformation, OneCellAxesTakeEveryValueIntoCellZero) {
  // N = 1 and Z = 1: steps 0; every pixel lands in index 0 of those axes.
  Measurement m;
  Transformation run(m);
  run.record.pixelsX = 1;
  run.record.pixelsY = 9;
  run.record.pixelsZ = 1;
  ASSERT_GE(run.Go(11), 0) << run.manager.Error();
  // With one cell, an axis has step 0, and the slice count is 0.
  EXPECT_EQ(run.map.Step(1), 0.0);
  EXPECT_EQ(run.map.Step(3), 0.0);
  EXPECT_EQ(run.slices, 0);
  EXPECT_DOUBLE_EQ(run.Total(), m.litCounts);
  // A Z of 0 counts as one plane as well.
  Transformation flat(m);
  flat.record.pixelsX = 9;
  flat.record.pixelsY = 9;
  flat.record.pixelsZ = 0;
  ASSERT_GE(flat.Go(13), 0) << flat.manager.Error();
  EXPECT_EQ(flat.map.AxisSize(3), 1);
  EXPECT_DOUBLE_EQ(flat.Total(), m.litCounts);
}

TEST(OlderTransformation, CellsRoundHalfUpCuttingTowardsZero) {
  const struct {
    double v;
    int cell;
  } cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {2.5, 3}, {-0.5, 0}, {-1.2, 0}, {-1.49, 0}, {-1.5, -1}, {-3.0, -1}};
  for (const auto& c : cases) EXPECT_EQ(OlderCellIndex(c.v, 0.0, 1.0), c.cell) << c.v;
  // With step 0 even a huge coordinate lands in cell 0, while NaN gives -1.
  EXPECT_EQ(OlderCellIndex(1e300, 0.0, 0.0), 0);
  EXPECT_EQ(OlderCellIndex(std::nan(""), 0.0, 1.0), -1);
}

TEST(OlderTransformation, EfficiencyZeroAndTheWindowLeaveThePixelOut) {
  Measurement m;
  m.efficiency.assign(static_cast<std::size_t>(m.rows * m.columns), 2.0);
  {
    Transformation run(m);
    run.useEfficiency = true;
    run.record.pixelsX = 131;
    run.record.pixelsY = 5;
    run.record.pixelsZ = 3;
    ASSERT_GE(run.Go(13), 0) << run.manager.Error();
    // An efficiency of 2 doubles the pixel's 100 counts.
    EXPECT_DOUBLE_EQ(run.Total(), 2.0 * m.litCounts);  // counts x efficiency
  }
  // A zero efficiency at the lit pixel leaves that pixel out.
  m.efficiency[static_cast<std::size_t>(m.litY * m.columns + m.litX)] = 0.0;
  {
    Transformation run(m);
    run.useEfficiency = true;
    run.record.pixelsX = 131;
    run.record.pixelsY = 5;
    run.record.pixelsZ = 3;
    ASSERT_GE(run.Go(13), 0) << run.manager.Error();
    EXPECT_DOUBLE_EQ(run.Total(), 0.0);
  }
  // The window's upper column bound is not part of it.
  m.efficiency.clear();
  // With an upper column bound of litX + 1 the lit column is inside; with litX it is outside. Each
  // pass builds its own measurement and transformation.
  for (const bool inside : {true, false}) {
    Measurement w = m;
    Transformation run(w);
    ExperimentParameterDetector* d = run.sheet.Detector(0);
    d->SetValue(ExperimentParameterDetector::kWindowX1, 0);
    d->SetValue(ExperimentParameterDetector::kWindowX2, inside ? m.litX + 1 : m.litX);
    d->SetValue(ExperimentParameterDetector::kWindowY1, 0);
    d->SetValue(ExperimentParameterDetector::kWindowY2, m.rows);
    run.record.pixelsX = 131;
    run.record.pixelsY = 5;
    run.record.pixelsZ = 3;
    ASSERT_GE(run.Go(13), 0) << run.manager.Error();
    EXPECT_DOUBLE_EQ(run.Total(), inside ? m.litCounts : 0.0) << inside;
  }
}

TEST(OlderTransformation, RefusesWithoutWavelengthOrEntries) {
  Measurement m;
  Transformation run(m);
  run.record.pixelsX = 9;
  run.record.pixelsY = 9;
  run.record.pixelsZ = 3;
  // A wavelength of 0 or below is refused with -1, and the error mentions the wavelength.
  for (double lambda : {0.0, -1.0}) {
    run.record.wavelength = lambda;
    EXPECT_EQ(run.Go(11), -1);
    EXPECT_NE(run.manager.Error().find("wavelength"), std::string::npos) << run.manager.Error();
  }
  // The angle spaces do not use the wavelength.
  EXPECT_GE(run.Go(13), 0) << run.manager.Error();

  // A tree with no entries is refused with this exact error text.
  NexusTree empty;
  empty.CreateRoot();
  ParameterDocument doc{&empty, 2};
  ExperimentParameterLayer sheet(&doc);
  DoubleMap map;
  CalcViewLink link;
  link.map = &map;
  Para_LDET_Trafo record;
  CL_DetTransformation manager;
  manager.SetViewLink(&link);
  manager.SetDataTree(&empty);
  manager.SetParameters(&sheet);
  manager.SetRecord(&record);
  manager.SetMode(11);
  EXPECT_EQ(manager.Run(), -1);
  EXPECT_EQ(manager.Error(), "the file has no NXentry group");
}

}  // namespace
}  // namespace kestrel::test
