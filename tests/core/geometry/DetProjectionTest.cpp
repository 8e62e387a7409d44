// The projection manager and its workers on small in-memory trees: map
// sizes and axes per mode, merging rules, row limits, detector selection,
// monitors, skipped detectors and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "Q4Tree.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

struct Projection {
  explicit Projection(NexusTree& tree) : doc{&tree, 2}, sheet(&doc) {
    sheet.CreateDetectors(doc);
    view.map = &map;
    view.setUpToDate = [this](bool on) { upToDate = on; };
    view.recalculated = [this] { ++recalculated; };
    manager->SetViewLink(&view);
    manager->SetDataTree(&tree);
    manager->SetParameters(&sheet);
    manager->SetDetectorFlags(std::vector<DetectorFlags>(static_cast<std::size_t>(sheet.DetectorCount()), {1, 0, 0}));
  }
  int Run(int mode) {
    manager->SetMode(mode);
    return manager->Run();
  }

  ParameterDocument doc;
  ExperimentParameterLayer sheet;
  DoubleMap map;
  CalcViewLink view;
  std::shared_ptr<CL_DetProjection> manager = std::make_shared<CL_DetProjection>();
  bool upToDate = false;
  int recalculated = 0;
};

TEST(PowderMerge, APixelIsSplitBetweenTwoBinsAsWritten) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(1801));
  ProjectionRun run;
  run.mode = 5;
  run.map = &map;
  run.bins = 1801;
  run.binsPerDegree = 10.0;
  ProjectionResult result;
  ASSERT_TRUE(result.AllocatePixels(3));
  result.angle[0] = 45.04;
  result.value[0] = 100.0;
  result.weight[0] = 10.0;
  result.angle[2] = 400.0;  // beyond the last bin: left out, the rest still merged
  result.value[2] = 1.0;
  result.weight[2] = 1.0;
  MergeProjectionResult(run, result);
  EXPECT_NEAR(map.Data(450), 96.0, 1e-9);
  EXPECT_NEAR(map.Reference(450), 9.6, 1e-9);
  EXPECT_NEAR(map.Data(451), 4.0, 1e-9);
  EXPECT_NEAR(map.Reference(451), 0.4, 1e-9);
  EXPECT_EQ(map.Data(452), EMPTY);
  EXPECT_TRUE(result.angle.empty());  // freed after merging
}

TEST(RowLimits, CoefficientsAndDetectorAngle) {
  struct Case {
    double p[4];
    double alpha;
    int lower, upper;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 30, 5, 250},        // all zero: every row of the area
      {{0, 200, 0, 20}, 30, 20, 200},    // constant limits
      {{1, 0, 1, -40}, 120, 20, 60},     // w = 180 - 120 = 60
      {{1, 0, 1, -40}, 60, 20, 60},
      {{0, 1000, 0, -1000}, 10, 5, 250},  // clipped to the area
  };
  for (const Case& c : cases) {
    const RowRange r = LimitRows(c.p, c.alpha, 5, 250);
    EXPECT_EQ(r.lower, c.lower) << c.alpha;
    EXPECT_EQ(r.upper, c.upper) << c.alpha;
  }
}

TEST(DetProjection, PowderBinsAndAxes) {
  Q4Tree q4;
  q4.Monitor({10, 10});
  q4.Detector({});
  for (double d : {0.1, 0.05}) {
    Projection p(q4.tree);
    PowderParameter powder;
    powder.stepSize = d;
    p.manager->SetPowderParameter(d == 0.1 ? nullptr : &powder);
    ASSERT_GT(p.Run(5), 0) << p.manager->Error();
    EXPECT_EQ(p.map.CellCount(), d == 0.1 ? 1801 : 3601);
    EXPECT_DOUBLE_EQ(p.map.Axis(1)->Value(1), d);
    EXPECT_DOUBLE_EQ(p.map.Axis(1)->Value(2), 2 * d);
    EXPECT_DOUBLE_EQ(p.map.Step(1), d);
    EXPECT_TRUE(p.upToDate);
    EXPECT_EQ(p.recalculated, 1);
    EXPECT_EQ(p.manager->WorkersStarted(), 1);  // both frames in one block
    EXPECT_EQ(p.manager->PixelEvents(), 2 * 6 * 4);
    // Every pixel's weight is the monitor, split over two bins.
    double reference = 0;
    for (int k = 0; k < p.map.AxisSize(1); ++k)
      if (p.map.Reference(k) != EMPTY) reference += p.map.Reference(k);
    EXPECT_NEAR(reference, 2 * 6 * 4 * 10.0, 1e-6);
  }
}

TEST(DetProjection, PerDetectorDiffractogramsFormAChain) {
  Q4Tree q4;
  q4.Monitor({10, 10});
  q4.Detector({});
  Q4Detector second;
  second.name = "ADET2";
  second.angle = {60.0};
  q4.Detector(second);
  Projection p(q4.tree);
  PowderParameter powder;
  powder.stepSize = 0.5;
  p.manager->SetPowderParameter(&powder);
  ASSERT_GT(p.Run(6), 0);
  ASSERT_NE(p.map.Next(), nullptr);
  EXPECT_EQ(p.map.Next()->Next(), nullptr);
  for (const DoubleMap* m : {static_cast<const DoubleMap*>(&p.map), static_cast<const DoubleMap*>(p.map.Next())}) {
    EXPECT_EQ(m->CellCount(), 361);
    EXPECT_DOUBLE_EQ(m->Axis(1)->Value(3), 1.5);
  }
  // Each detector lands in its own map: ADET1 near 30 degrees, ADET2 near 60.
  EXPECT_NE(p.map.Data(60), EMPTY);
  EXPECT_EQ(p.map.Data(120), EMPTY);
  EXPECT_NE(p.map.Next()->Data(120), EMPTY);
  EXPECT_EQ(p.map.Next()->Data(60), EMPTY);
}

TEST(DetProjection, SumsUseOnlySelectedDetectorsAndThePreviousMonitorForZero) {
  Q4Tree q4;
  q4.Monitor({0, 7});
  Q4Detector small;
  q4.Detector(small);
  Q4Detector wide;
  wide.name = "ADET2";
  wide.columns = 10;
  q4.Detector(wide);
  Projection p(q4.tree);
  p.manager->SetDetectorFlags({{0, 0, 0}, {1, 0, 0}});
  ASSERT_GT(p.Run(0), 0);
  ASSERT_EQ(p.map.Dims(), 1);
  EXPECT_EQ(p.map.AxisSize(1), 10);
  // Two frames of 4 rows of ones; monitors 1 (0 keeps the default) and 7.
  EXPECT_EQ(p.map.Data(9), 8.0);
  EXPECT_EQ(p.map.Reference(9), 4 * 1.0 + 4 * 7.0);

  Projection both(q4.tree);
  both.manager->SetFrame(1);
  ASSERT_GT(both.Run(3), 0);
  ASSERT_EQ(both.map.Dims(), 3);  // rows x frames x detectors
  EXPECT_EQ(both.map.Data(2, 1, 0), 6.0);
  EXPECT_EQ(both.map.Data(2, 1, 1), 10.0);
  EXPECT_EQ(both.map.Data(2, 0, 1), EMPTY);  // frame 0 not asked for
}

TEST(DetProjection, WindowAndRowLimitsBoundTheArea) {
  Q4Tree q4;
  q4.Monitor({1, 1});
  Q4Detector d;
  d.rows = 8;
  d.columns = 8;
  d.window = {2, 6, 1, 7};
  q4.Detector(d);
  Projection p(q4.tree);
  p.manager->SetDetectorFlags({{1, 1, 0}});
  p.manager->SetFrame(0);
  ASSERT_GT(p.Run(0), 0);
  EXPECT_EQ(p.map.Data(1), EMPTY);
  EXPECT_EQ(p.map.Data(2), 6.0);  // rows 1 .. 6
  EXPECT_EQ(p.map.Data(5), 6.0);
  EXPECT_EQ(p.map.Data(6), EMPTY);

  Projection limited(q4.tree);
  limited.manager->SetFrame(0);
  limited.manager->SetRowLimits(0, 5, 0, 2);  // rows 2 .. 4
  ASSERT_GT(limited.Run(5), 0);
  EXPECT_EQ(limited.manager->PixelEvents(), 8 * 3);
}

TEST(DetProjection, FlatConeCopiesRotateEachPixel) {
  Q4Tree q4;
  q4.Monitor({1});
  Q4Detector d;
  d.frames = 1;
  d.rows = 3;
  d.columns = 3;
  d.data = {0, 0, 0, 0, 0, 0, 0, 0, 5};
  d.angle = {40.0};
  d.referenceX = 1;
  d.referenceY = 1;
  q4.Detector(d);
  q4.Values("entry_1/sample/rotation_angle", {0.0});
  Projection p(q4.tree);
  ProjectionMapRecord record;
  record.pixelsX = 101;
  record.pixelsY = 101;
  record.latticeA = 1;
  record.latticeB = 1;
  record.wavelength = 1.0;
  record.multiplication = 4;
  record.runVariablePath = "Root/entry_1/sample/rotation_angle";
  p.manager->SetMapRecord(&record);
  ASSERT_GT(p.Run(8), 0) << p.manager->Error();
  // Cell of the origin of the plane, rounded as the workers round.
  const int centre = static_cast<int>((0.0 - p.map.Origin(1)) / p.map.Step(1) + 0.5);
  std::vector<std::pair<int, int>> hits;
  for (int c = 0; c < 101; ++c)
    for (int r = 0; r < 101; ++r)
      if (p.map.Data(c, r) != EMPTY && p.map.Data(c, r) > 0) hits.emplace_back(c - centre, r - centre);
  ASSERT_EQ(hits.size(), 4u);
  // Each copy turned by 90 degrees is another copy (within the rounding).
  for (auto [u, v] : hits) {
    bool found = false;
    for (auto [s, t] : hits) found = found || (std::abs(s + v) <= 1 && std::abs(t - u) <= 1);
    EXPECT_TRUE(found) << u << "," << v;
  }
  EXPECT_DOUBLE_EQ(p.map.Origin(1), -1.732050808);
}

TEST(DetProjection, FlatConePixelsJustBeyondTheFirstCellStayOutsideTheMap) {
  // One pixel at 2theta = alpha, wavelength 1, flat-cone angle 0, rotation
  // 0, a = b = 2 and 10 x 10 cells: the cells start at -2 sqrt 3 and are
  // 4 sqrt 3 / 10 wide; the pixel lies at column coordinate -2 (1 - cos alpha)
  // and row coordinate 2 sin alpha, and takes the nearest cell.
  struct Case {
    double alpha;
    int column, row;  // column -1: outside the map
  };
  const Case cases[] = {
      {150.0, 0, 6},   // column (-3.732 + 3.464) / 0.6928 = -0.387 rounds to 0; row 6.44 to 6
      {165.0, -1, 0},  // column (-3.932 + 3.464) / 0.6928 = -0.675 rounds to -1
  };
  for (const Case& c : cases) {
    Q4Tree q4;
    q4.Monitor({1});
    Q4Detector d;
    d.frames = 1;
    d.rows = 1;
    d.columns = 1;
    d.data = {5};
    d.angle = {c.alpha};
    d.referenceX = 0;
    d.referenceY = 0;
    q4.Detector(d);
    q4.Values("entry_1/sample/rotation_angle", {0.0});
    Projection p(q4.tree);
    ProjectionMapRecord record;
    record.pixelsX = 10;
    record.pixelsY = 10;
    record.latticeA = 2;
    record.latticeB = 2;
    record.wavelength = 1.0;
    record.runVariablePath = "Root/entry_1/sample/rotation_angle";
    p.manager->SetMapRecord(&record);
    ASSERT_GT(p.Run(8), 0) << p.manager->Error();
    int hits = 0;
    for (int col = 0; col < 10; ++col)
      for (int row = 0; row < 10; ++row)
        if (p.map.Data(col, row) != EMPTY) {
          ++hits;
          EXPECT_EQ(col, c.column) << c.alpha;
          EXPECT_EQ(row, c.row) << c.alpha;
        }
    EXPECT_EQ(hits, c.column < 0 ? 0 : 1) << c.alpha;
  }
}

TEST(DetProjection, BadInputIsSkippedOrRefused) {
  Q4Tree q4;  // no monitor
  q4.Detector({});
  {
    Projection p(q4.tree);
    EXPECT_GE(p.Run(5), 0);
    EXPECT_EQ(p.manager->WorkersStarted(), 0);
    ASSERT_EQ(p.manager->Notes().size(), 1u);
    EXPECT_NE(p.manager->Notes()[0].find("monitor"), std::string::npos);
  }
  q4.Monitor({1, 1});
  {
    Projection p(q4.tree);
    p.manager->SetFrame(2);
    EXPECT_GE(p.Run(0), 0);
    EXPECT_EQ(p.manager->WorkersStarted(), 0);
    EXPECT_NE(p.manager->Notes().at(0).find("out of range"), std::string::npos);
  }
  {
    Projection p(q4.tree);
    p.manager->SetDetectorFlags({{0, 0, 0}});
    EXPECT_EQ(p.Run(5), -1);
    EXPECT_EQ(p.map.CellCount(), 0);
    EXPECT_EQ(p.Run(12), -1);
    EXPECT_EQ(p.Run(7), -1);  // no parameter record
  }
  // Data that are not frames: skipped with a note.
  Q4Tree flat;
  flat.Monitor({1});
  flat.root->InsertGroup("entry_1/Q4/ADET1", "NXdetector");
  AddData<double>(flat.root, "entry_1/Q4/ADET1/data", nxtype::kFloat64, {1, 2, 3});
  {
    Projection p(flat.tree);
    EXPECT_GE(p.Run(5), 0);
    EXPECT_EQ(p.manager->WorkersStarted(), 0);
    EXPECT_FALSE(p.manager->Notes().empty());
  }
  // A tree without NXentry group.
  NexusTree bare;
  bare.CreateRoot()->InsertGroup("scan/ADET1", "NXdetector");
  AddData<double>(bare.Root(), "scan/ADET1/data", nxtype::kFloat64, {1}, {1, 1, 1});
  {
    Projection p(bare);
    ASSERT_EQ(p.sheet.DetectorCount(), 1);
    EXPECT_EQ(p.Run(5), -1);
    EXPECT_EQ(p.map.CellCount(), 0);
  }
}

TEST(DetProjection, WorkersGoThroughTheThreadQueue) {
  auto queue = ThreadQ::Create();
  SetJobQueue(queue);
  Q4Tree q4;
  q4.Monitor({1, 2, 3, 4, 5, 6});
  Q4Detector d;
  d.frames = 6;
  q4.Detector(d);
  Projection p(q4.tree);
  const int state = p.Run(1);
  SetJobQueue(nullptr);
  queue->StopTimer();
  EXPECT_EQ(state, kStateFinish);
  EXPECT_EQ(p.manager->WorkersStarted(), 6);
  for (int f = 0; f < 6; ++f) EXPECT_EQ(p.map.Reference(3, f), 4.0 * (f + 1));
  EXPECT_NE(queue->Protocol().find("DetProjection"), std::string::npos);
}

}  // namespace
