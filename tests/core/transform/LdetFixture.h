#pragma once
// A small linear-detector measurement held in memory (no file, so that the
// thread sanitizer sees every access): one entry with a monitor, the sample's
// rotation, a flat-cone angle and a few area detectors with optional
// efficiency, factor and background datasets. The same description feeds
// the tree the engine reads and the slow reference of the tests.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TreeTestUtil.h"
#include "geometry/DetectorGeometry.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/DoubleMap.h"
#include "transform/CThreadLDET.h"
#include "transform/LdetViewLink.h"
#include "transform/Para_LDET_Trafo.h"

namespace kestrel::test {

struct DetectorSetup {
  std::string name = "ADET1";
  int columns = 12, rows = 10;
  double referenceX = 5.5, referenceY = 4.5, sizeX = 2.0, sizeY = 2.0, distance = 100.0;
  std::vector<double> alpha;                 // per frame
  std::vector<std::int32_t> activeWindow;    // 1-based x from, x to, y from, y to; none when empty
  bool efficiency = false, factor = false, background = false;
  bool angleNode = true;  // the detector has its "polar_angle"
  // Filled by Fill(): counts [frame][row][column], and the correction values.
  std::vector<std::int32_t> counts;
  std::vector<double> efficiencyValues;   // rows x columns
  std::vector<double> factorValues;       // frames x rows x columns
  std::vector<double> backgroundValues;

  DetectorValues Geometry() const { return {distance, referenceX, referenceY, sizeX, sizeY}; }
};

struct MeasurementSetup {
  int frames = 6;
  std::vector<std::int32_t> monitor;  // per frame; no monitor group when empty
  std::vector<double> run;            // the sample rotation per frame (OMGS)
  std::vector<double> phi;            // flat-cone angle per frame; no node when empty
  double wavelength = 2.36;
  std::vector<DetectorSetup> detectors;
};

// A deterministic stream of numbers for the counts and corrections.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

 private:
  std::uint64_t state_;
};

// Counts and correction values for every detector: counts 0 .. 999,
// efficiencies 0.5 .. 1.5 with a few of 0, factors 0.5 .. 1.5 with a few
// negative, backgrounds 0 .. 5 with a few negative.
inline void Fill(MeasurementSetup& m, std::uint64_t seed = 7) {
  Numbers n(seed);
  for (DetectorSetup& d : m.detectors) {
    const std::size_t frame = static_cast<std::size_t>(d.rows) * d.columns;
    const std::size_t all = frame * static_cast<std::size_t>(m.frames);
    d.counts.resize(all);
    for (auto& c : d.counts) c = static_cast<std::int32_t>(n.Next() % 1000);
    if (d.efficiency) {
      d.efficiencyValues.resize(frame);
      for (auto& e : d.efficiencyValues) e = n.Next() % 17 == 0 ? 0.0 : 0.5 + n.Uniform();
    }
    if (d.factor) {
      d.factorValues.resize(all);
      for (auto& f : d.factorValues) f = n.Next() % 19 == 0 ? -1.0 : 0.5 + n.Uniform();
    }
    if (d.background) {
      d.backgroundValues.resize(all);
      for (auto& b : d.backgroundValues) b = n.Next() % 23 == 0 ? -2.0 : 5.0 * n.Uniform();
    }
  }
}

// Two detectors at 40 and 75 degrees, the sample turning by 15 degrees per
// frame, monitors about 1000 (frame 3 without monitor counts).
inline MeasurementSetup StandardMeasurement(int frames = 6) {
  MeasurementSetup m;
  m.frames = frames;
  for (int f = 0; f < frames; ++f) {
    m.monitor.push_back(f == 3 ? 0 : 1000 + 37 * f);
    m.run.push_back(15.0 * f);
    m.phi.push_back(f % 2 == 0 ? 0.0 : 2.5);
  }
  DetectorSetup a;
  a.name = "ADET1";
  DetectorSetup b = a;
  b.name = "ADET2";
  b.referenceX = 6.0;
  for (int f = 0; f < frames; ++f) {
    a.alpha.push_back(40.0);
    b.alpha.push_back(75.0 + 0.5 * f);
  }
  m.detectors = {a, b};
  return m;
}

inline NexusTree* BuildTree(NexusTree& tree, const MeasurementSetup& m) {
  NXdaten* root = tree.CreateRoot();
  root->InsertGroup("entry_1", "NXentry");
  root->InsertGroup("entry_1/Q4", "NXinstrument");
  if (!m.monitor.empty()) {
    root->InsertGroup("entry_1/monitor", "NXmonitor");
    AddData<std::int32_t>(root, "entry_1/monitor/data", nxtype::kInt32, m.monitor);
  }
  AddData<double>(root, "entry_1/Q4/monochromator/wavelength", nxtype::kFloat64, {m.wavelength});
  AddData<double>(root, "entry_1/sample/irelec_cradle/OMGS/value", nxtype::kFloat64, m.run);
  if (!m.phi.empty()) AddData<double>(root, "entry_1/Q4/flat_cone_angle/value", nxtype::kFloat64, m.phi);
  for (const DetectorSetup& d : m.detectors) {
    const std::string g = "entry_1/Q4/" + d.name;
    root->InsertGroup(g, "NXdetector");
    AddData<std::int32_t>(root, g + "/data", nxtype::kInt32, d.counts, {m.frames, d.rows, d.columns});
    if (d.angleNode) AddData<double>(root, g + "/polar_angle", nxtype::kFloat64, d.alpha);
    AddData<double>(root, g + "/x_pixel_offset", nxtype::kFloat64, {d.referenceX});
    AddData<double>(root, g + "/y_pixel_offset", nxtype::kFloat64, {d.referenceY});
    AddData<double>(root, g + "/x_pixel_size", nxtype::kFloat64, {d.sizeX});
    AddData<double>(root, g + "/y_pixel_size", nxtype::kFloat64, {d.sizeY});
    AddData<std::int32_t>(root, g + "/x_pixel_number", nxtype::kInt32, {d.columns});
    AddData<std::int32_t>(root, g + "/y_pixel_number", nxtype::kInt32, {d.rows});
    AddData<double>(root, g + "/distance", nxtype::kFloat64, {d.distance});
    if (!d.activeWindow.empty()) AddData<std::int32_t>(root, g + "/active_window", nxtype::kInt32, d.activeWindow);
    if (d.efficiency) {
      root->InsertGroup(g + "/efficiency", "NXdata");
      AddData<double>(root, g + "/efficiency/efficiency", nxtype::kFloat64, d.efficiencyValues, {d.rows, d.columns});
    }
    if (d.factor) AddData<double>(root, g + "/factor", nxtype::kFloat64, d.factorValues, {m.frames, d.rows, d.columns});
    if (d.background)
      AddData<double>(root, g + "/background", nxtype::kFloat64, d.backgroundValues, {m.frames, d.rows, d.columns});
  }
  return &tree;
}

// A transformation view over a tree: map, record, parameter sheet and the
// notifications it received.
struct TrafoView {
  explicit TrafoView(NexusTree& t) : tree(t), doc{&t, 2}, sheet(&doc) {
    sheet.CreateDetectors(doc);
    link.map = &map;
    link.record = &record;
    link.sheet = &sheet;
    link.documentTitle = "measurement.nxs";
    link.setTitles = [this](const std::string& t, const std::string& d, const std::string& r) {
      title = t;
      subtitle = d + " " + r;
    };
    link.setAxisLabel = [this](int axis, const std::string& label) { labels[axis] = label; };
    link.setUpToDate = [this](bool on) { upToDate = on; };
    link.setSliceCount = [this](int n) { slices = n; };
    link.setCoordinateLimits = [this](double a, double b, double c, double d) {
      limits[0] = a, limits[1] = b, limits[2] = c, limits[3] = d;
    };
    link.recalculated = [this] { ++recalculated; };
    link.treeChanged = [this] { ++treeChanges; };
  }

  // Runs the engine for the record's type; returns the final state (or -1
  // when the start was refused). Without regions the engine takes those of
  // the application's region list.
  int Run(int workers = 2, int slabs = 0, std::optional<RegionSnapshot> regions = RegionSnapshot{}) {
    engine = std::make_shared<CThreadLDET>();
    engine->SetWorkerCount(workers);
    engine->SetSlabCount(slabs);
    engine->SetKeepDeletions(keepDeletions);
    if (regions) engine->SetRegions(std::move(*regions));
    if (!engine->Setup(&link, &tree)) return -1;
    if (!engine->Start(record.transformationType, nullptr)) return -1;
    return engine->State();
  }

  NexusTree& tree;
  ParameterDocument doc;
  ExperimentParameterLayer sheet;
  DoubleMap map;
  Para_LDET_Trafo record;
  LdetViewLink link;
  std::shared_ptr<CThreadLDET> engine;
  bool keepDeletions = true;  // the engine's SetKeepDeletions at the next Run
  std::string title, subtitle;
  std::string labels[4];
  bool upToDate = false;
  int slices = -2;
  double limits[4] = {0, 0, 0, 0};
  int recalculated = 0;
  int treeChanges = 0;
};

}  // namespace kestrel::test
