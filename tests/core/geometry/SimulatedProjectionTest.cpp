// Projections of simulated measurements opened through the loader thread:
// the powder diffractogram peaks at the silicon ring angles, and the HK map
// of the crystal has its maxima at integer (h, k).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_DetProjection.h"
#include "jobs/JobContext.h"
#include "jobs/ThreadQ.h"
#include "nexus/thread/HeadlessDocument.h"
#include "simulate/MeasurementSimulator.h"
#include "simulate/PowderPattern.h"
#include "simulate/SimulatedInstrument.h"
#include "support/TestFolder.h"

using namespace kestrel;

namespace {

// Each kind and frame count has its own file name in the test folder. The old file is removed
// first so that every run simulates afresh. A failed simulation is reported, but the path is still
// returned.
std::string Simulate(sim::SampleKind kind, int frames) {
  const auto dir = kestrel::testsupport::CurrentTestFolder("kestrel_projection_tests");
  const std::string path = (dir / (std::string(sim::KindName(kind)) + std::to_string(frames) + ".nxs")).string();
  std::filesystem::remove(path);
  sim::SimulationSettings s;
  s.kind = kind;
  s.frames = frames;
  s.detectors = 2;
  s.out = path;
  std::string error;
  EXPECT_TRUE(sim::SimulateMeasurement(s, error)) << error;
  return path;
}

class Simulated : public ::testing::Test {
 protected:
  // The order matters: the document is opened before the parameter layer reads detectors from its
  // tree, and the job queue, map link, tree and parameters are all given to the manager before any
  // Run.
  void Open(const std::string& file) {
    ASSERT_TRUE(doc.Open(file));
    source = {&doc.Tree(), 2};
    sheet = std::make_unique<ExperimentParameterLayer>(&source);
    // The simulations here always have two detectors.
    ASSERT_EQ(sheet->CreateDetectors(source), 2);
    queue = ThreadQ::Create();
    SetJobQueue(queue);
    view.map = &map;
    manager->SetViewLink(&view);
    manager->SetDataTree(&doc.Tree());
    manager->SetParameters(sheet.get());
    // One flag triple for each of the two detectors.
    manager->SetDetectorFlags({{1, 1, 0}, {1, 1, 0}});
  }
  // The HK plane of the opened file with its lattice, wavelength, flat-cone
  // angle and rotation axis, size x size cells.
  ProjectionMapRecord FlatConeRecord(int size) {
    ProjectionMapRecord record;
    record.pixelsX = size;
    record.pixelsY = size;
    record.latticeA = sheet->lattice.A();
    record.latticeB = sheet->lattice.B();
    record.wavelength = sheet->beam.GetWavelength();
    record.flatConeAngle = doc.Tree().ReadDouble("Root/entry_1/Q4/flat_cone_angle/value", "");
    record.runVariablePath = sheet->sample.RotationAxisPath();
    return record;
  }
  // The global job queue is cleared before its timer is stopped.
  void TearDown() override {
    SetJobQueue(nullptr);
    if (queue) queue->StopTimer();
  }

  // thread is declared before doc because doc is built with it, and members are constructed in
  // declaration order.
  NexusThread thread;
  HeadlessDocument doc{thread};
  ParameterDocument source;
  std::unique_ptr<ExperimentParameterLayer> sheet;
  std::shared_ptr<ThreadQ> queue;
  DoubleMap map;
  CalcViewLink view;
  std::shared_ptr<CL_DetProjection> manager = std::make_shared<CL_DetProjection>();
};

TEST_F(Simulated, PowderDiffractogramPeaksAtTheSiliconRings) {
  sim::SimulationSettings s;
  s.kind = sim::SampleKind::Powder;
  s.frames = 10;
  s.detectors = 2;
  Open(Simulate(s.kind, s.frames));
  PowderParameter powder;  // 0.1 degree bins
  manager->SetPowderParameter(&powder);
  // Mode 5 makes the powder diffractogram (one value per 2theta bin).
  manager->SetMode(5);
  ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
  EXPECT_EQ(manager->FramesFailed(), 0);

  // The expected rings come from the same settings that wrote the file.
  const sim::SimulatedInstrument instrument(s);
  const sim::PowderPattern pattern(instrument);
  const double d = 0.1;
  int checked = 0;
  for (const sim::PowderRing& ring : pattern.Rings()) {
    // The bin of the ring: for example, 2theta = 28.44 with 0.1-degree bins gives bin 284.
    const int centre = static_cast<int>(ring.twoTheta / d);
    // Only strong rings that the detectors cover, apart from their neighbours.
    double lo = EMPTY, hi = EMPTY;
    // A ring counts only if all 21 bins around it are filled. One empty bin means the detectors do
    // not cover the ring, so lo is reset and the ring is skipped.
    for (int k = centre - 10; k <= centre + 10; ++k) {
      const double v = map.Value(k);
      if (v == EMPTY) {
        lo = EMPTY;
        break;
      }
      lo = lo == EMPTY ? v : std::min(lo, v);
      hi = hi == EMPTY ? v : std::max(hi, v);
    }
    if (lo == EMPTY || ring.height < 20.0) continue;
    bool isolated = true;
    // Rings within 1.5 degrees of another ring are skipped, because their peaks would overlap.
    for (const sim::PowderRing& other : pattern.Rings())
      if (&other != &ring && std::abs(other.twoTheta - ring.twoTheta) < 1.5) isolated = false;
    if (!isolated) continue;
    int best = centre - 5;
    for (int k = centre - 5; k <= centre + 5; ++k)
      if (map.Value(k) > map.Value(best)) best = k;
    // The axis value plus half a bin must lie within one bin width of the ring angle.
    EXPECT_LE(std::abs(map.Axis(1)->Value(best) + d / 2 - ring.twoTheta), d)
        << "ring " << ring.h << ring.k << ring.l << " at " << ring.twoTheta;
    // The peak has to stand at least 1.5 times above the lowest bin of the 21-bin window.
    EXPECT_GT(map.Value(best), 1.5 * lo);
    ++checked;
  }
  EXPECT_GE(checked, 3);
}

TEST_F(Simulated, HkMapOfTheCrystalHasItsMaximaAtIntegerHk) {
  Open(Simulate(sim::SampleKind::Crystal, 90));
  const ProjectionMapRecord record = FlatConeRecord(400);
  // The HK projection needs the path of the run's rotation axis.
  ASSERT_FALSE(record.runVariablePath.empty());
  manager->SetMapRecord(&record);
  // Mode 8 projects onto the HK plane, giving a two-dimensional map.
  manager->SetMode(8);
  ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
  ASSERT_EQ(map.Dims(), 2);

  // The ten largest cells that are local maxima (3 x 3) lie close to integer
  // (h, k). Cells that few pixels reach (a reference below a tenth of the
  // largest) are too noisy to count.
  double maxReference = 0;
  for (int c = 0; c < 400; ++c)
    for (int r = 0; r < 400; ++r) maxReference = std::max(maxReference, map.Reference(c, r));
  struct Peak {
    double value;
    int c, r;
  };
  std::vector<Peak> peaks;
  // The border cells are left out, so every 3 x 3 neighbourhood lies inside the map.
  for (int c = 1; c < 399; ++c)
    for (int r = 1; r < 399; ++r) {
      const double v = map.Value(c, r);
      if (v == EMPTY || map.Reference(c, r) < 0.1 * maxReference) continue;
      bool top = true;
      for (int dc = -1; dc <= 1 && top; ++dc)
        for (int dr = -1; dr <= 1; ++dr) {
          const double w = map.Value(c + dc, r + dr);
          // Only a strictly larger, filled neighbour removes a cell, so equal neighbours can both
          // count as maxima.
          if ((dc || dr) && w != EMPTY && w > v) top = false;
        }
      if (top) peaks.push_back({v, c, r});
    }
  std::sort(peaks.begin(), peaks.end(), [](const Peak& a, const Peak& b) { return a.value > b.value; });
  ASSERT_GE(peaks.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    // Cell indices become h and k through the map axes.
    const double h = map.Axis(1)->Value(peaks[i].c);
    const double k = map.Axis(2)->Value(peaks[i].r);
    EXPECT_NEAR(h, std::round(h), 0.15) << "peak " << i << " at h " << h << " k " << k;
    EXPECT_NEAR(k, std::round(k), 0.15) << "peak " << i << " at h " << h << " k " << k;
  }
}

// Workers of the HK plane take blocks of frames: the map of a whole run is
// the sum of the maps of every frame projected on its own (20 frames: two
// full blocks and one of four).
TEST_F(Simulated, HkMapOfAllFramesIsTheSumOfSingleFrames) {
  Open(Simulate(sim::SampleKind::Crystal, 20));
  const ProjectionMapRecord record = FlatConeRecord(60);
  manager->SetMapRecord(&record);
  manager->SetMode(8);
  ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
  const std::int64_t cells = map.CellCount();
  // 60 x 60 cells.
  ASSERT_EQ(cells, 3600);
  const std::vector<double> all(map.ValueArray(), map.ValueArray() + cells);
  const std::vector<double> allReference(map.ReferenceArray(), map.ReferenceArray() + cells);
  // The pixel events of the whole run, kept before single-frame runs replace them.
  const std::int64_t events = manager->PixelEvents();

  std::vector<double> sum(static_cast<std::size_t>(cells), 0.0), sumReference(sum);
  std::int64_t frameEvents = 0;
  for (int f = 0; f < 20; ++f) {
    // From here on, each Run projects frame f alone.
    manager->SetFrame(f);
    ASSERT_EQ(manager->Run(), kStateFinish) << manager->Error();
    frameEvents += manager->PixelEvents();
    for (std::int64_t i = 0; i < cells; ++i) {
      // Empty cells of a single frame add nothing to the sum.
      if (map.ValueArray()[i] == EMPTY) continue;
      sum[static_cast<std::size_t>(i)] += map.ValueArray()[i];
      sumReference[static_cast<std::size_t>(i)] += map.ReferenceArray()[i];
    }
  }
  // Each pixel event of the full run must come from exactly one frame.
  EXPECT_EQ(events, frameEvents);
  int filled = 0;
  for (std::size_t i = 0; i < sum.size(); ++i) {
    if (all[i] == EMPTY) {
      // A cell that is empty in the full map must have got no reference from any single frame.
      EXPECT_EQ(sumReference[i], 0.0) << "cell " << i;
      continue;
    }
    ++filled;
    // The small absolute term keeps the tolerance above zero where the sum is 0.
    EXPECT_NEAR(all[i], sum[i], 1e-9 * std::abs(sum[i]) + 1e-12) << "cell " << i;
    EXPECT_NEAR(allReference[i], sumReference[i], 1e-9 * sumReference[i]) << "cell " << i;
  }
  // More than 100 filled cells, so the comparison covers a real part of the map.
  EXPECT_GT(filled, 100);
}

}  // namespace
