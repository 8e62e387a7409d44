// The linear-detector transformation against its slow reference: every type
// with its options (tilts, height offset, copies, flips, row limits,
// corrections, background reference, region deletion) cell by cell, the
// correction datasets it writes, conservation of the weights, several
// workers, and the view it finishes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <functional>
#include <string>

#include "LdetFixture.h"
#include "LdetReference.h"
#include "support/MessageCapture.h"
#include "regions/RegionList.h"
#include "transform/LdetRun.h"
#include "support/TiledMapCells.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Value and reference of every cell agree (both EMPTY, or within 1e-12
// relative: the two sum in different orders). Returns the non-empty cells.
std::int64_t ExpectSameCells(const DoubleMap& engine, const DoubleMap& reference, const std::string& what) {
  EXPECT_EQ(engine.CellCount(), reference.CellCount()) << what;
  if (engine.CellCount() != reference.CellCount()) return 0;
  std::int64_t filled = 0, wrong = 0;
  const double* ev = engine.ValueArray();
  const double* er = engine.ReferenceArray();
  const double* rv = reference.ValueArray();
  const double* rr = reference.ReferenceArray();
  auto same = [](double a, double b) {
    if (a == EMPTY || b == EMPTY) return a == b;
    return std::abs(a - b) <= 1e-12 * std::max({std::abs(a), std::abs(b), 1.0});
  };
  for (std::int64_t c = 0; c < engine.CellCount(); ++c) {
    if (rv[c] != EMPTY) ++filled;
    if (same(ev[c], rv[c]) && same(er[c], rr[c])) continue;
    if (++wrong <= 5)
      ADD_FAILURE() << what << ": cell " << c << " engine (" << ev[c] << ", " << er[c] << ") reference (" << rv[c]
                    << ", " << rr[c] << ")";
  }
  EXPECT_EQ(wrong, 0) << what;
  return filled;
}

// The dataset's values equal the expected ones exactly.
void ExpectDataset(NexusTree& tree, const std::string& path, const std::vector<double>& expected,
                   const std::string& what) {
  NXattribute* node = tree.FindNode(path, "", request::kNoChange);
  ASSERT_NE(node, nullptr) << what << ": " << path;
  ASSERT_EQ(node->ElementCount(), static_cast<std::int32_t>(expected.size())) << what;
  int wrong = 0;
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (node->GetDouble(static_cast<std::int32_t>(i)) != expected[i] && ++wrong <= 3)
      ADD_FAILURE() << what << ": " << path << "[" << i << "] = " << node->GetDouble(static_cast<std::int32_t>(i))
                    << ", expected " << expected[i];
}

struct Case {
  std::string name;
  std::string type;
  int sizes[3];
  std::function<void(Para_LDET_Trafo&)> record;      // options of the record
  std::function<void(MeasurementSetup&)> measurement;  // changes of the measurement
  bool rowLimits = false;
  double p[4] = {0, 0, 0, 0};
  RegionSnapshot regions = {};
  int workers = 2;
  bool applicationRegions = false;  // the regions are those of the application's list
  bool keepDeletions = true;        // deleted pixels are written into the factor datasets
};

Region MakeRegion(const std::string& kind, RegionAxis x, RegionAxis y, RegionAxis z, const std::string& detector = "") {
  Region r;
  r.number = 1;
  r.kind = kind;
  r.detector = detector;
  r.x = x;
  r.y = y;
  r.z = z;
  return r;
}

void Lattice(Para_LDET_Trafo& r) {
  r.latticeA = 4.0;
  r.latticeB = 5.0;
  r.latticeC = 6.0;
  r.wavelength = 2.36;
}

// A reference map: 3-D cells over the reciprocal space of the measurement,
// some empty, the others with ratio (index + 1) / 2.
void FillReferenceMap(DoubleMap& map) {
  map.Create(15, 17, 5);
  map.SetOrigin(1, -3.0), map.SetStep(1, 0.4);
  map.SetOrigin(2, -3.5), map.SetStep(2, 0.45);
  map.SetOrigin(3, -0.3), map.SetStep(3, 0.15);
  for (int c = 0; c < map.CellCount(); ++c)
    if (c % 7 != 3) map.AddAt(c + 1.0, 2.0, c);
}

// What the engine made, for comparisons of two runs.
struct EngineResult {
  DoubleMap map;       // a copy of the engine's map
  bool tiled = false;  // the engine's map kept its tiles to the end
};

void RunCase(const Case& c, DoubleMap* referenceMap = nullptr, EngineResult* result = nullptr) {
  SCOPED_TRACE(c.name);
  MeasurementSetup m = StandardMeasurement();
  if (c.measurement) c.measurement(m);
  Fill(m);
  const MeasurementSetup given = m;  // the reference changes the factors of m
  NexusTree tree;
  BuildTree(tree, m);
  TrafoView view(tree);
  view.keepDeletions = c.keepDeletions;
  view.record.transformationType = c.type;
  view.record.pixelsX = c.sizes[0];
  view.record.pixelsY = c.sizes[1];
  view.record.pixelsZ = c.sizes[2];
  Lattice(view.record);
  if (c.record) c.record(view.record);
  view.record.referenceMap = referenceMap;
  PowderParameter powder;
  if (c.rowLimits) {
    powder.upperSlope = c.p[0];
    powder.upperOffset = c.p[1];
    powder.lowerSlope = c.p[2];
    powder.lowerOffset = c.p[3];
    view.link.powder = &powder;
  }
  MessageCapture messages;
  if (c.applicationRegions) {
    auto list = std::make_shared<RegionList>();
    list->AddAll(c.regions);
    InstallApplicationRegions(list);
    ASSERT_EQ(view.Run(c.workers, 0, std::nullopt), kStateFinish) << view.engine->Error();
    InstallApplicationRegions(nullptr);
  } else {
    ASSERT_EQ(view.Run(c.workers, 0, c.regions), kStateFinish) << view.engine->Error();
  }

  if (result) {
    result->tiled = view.map.IsTiled();
    ASSERT_TRUE(result->map.CopyFrom(&view.map));
  }

  // The reference on a map of the same shape and axes.
  DoubleMap expected;
  const int dims = view.map.Dims();
  ASSERT_TRUE(dims == 3 ? expected.Create(c.sizes[0], c.sizes[1], c.sizes[2]) : expected.Create(c.sizes[0], c.sizes[1]));
  for (int a = 1; a <= dims; ++a) {
    expected.SetOrigin(a, view.map.Origin(a));
    expected.SetStep(a, view.map.Step(a));
  }
  ReferenceOptions options;
  options.mode = ModeIndexOf(c.type);
  options.record = &view.record;
  options.rowLimits = c.rowLimits;
  for (int i = 0; i < 4; ++i) options.p[i] = c.p[i];
  options.regions = c.regions;
  const ReferenceTotals totals = ReferenceTransform(options, m, expected);
  const std::int64_t filled = ExpectSameCells(view.map, expected, c.name);
  EXPECT_GT(filled, 20) << "too few cells reached to tell anything";
  EXPECT_GT(totals.adds, 100);

  // The correction datasets as the reference changed them.
  for (std::size_t i = 0; i < m.detectors.size(); ++i) {
    const DetectorSetup& d = m.detectors[i];
    const std::string group = "Root/entry_1/Q4/" + d.name;
    if (!c.keepDeletions) {
      // The factors of the file are read, never written; none is created.
      const DetectorSetup& before = given.detectors[i];
      if (before.factor)
        ExpectDataset(tree, group + "/factor", before.factorValues, c.name);
      else
        EXPECT_EQ(tree.FindNode(group + "/factor", "", request::kNoChange), nullptr) << c.name;
    } else if (d.factor && view.record.useDeleteList) {
      ExpectDataset(tree, group + "/factor", d.factorValues, c.name);
    }
    if (d.background && referenceMap) ExpectDataset(tree, group + "/background", d.backgroundValues, c.name);
  }
}

const Case kCases[] = {
    {"angle space", "Angle Space (Linear Det)", {61, 7, 0}, nullptr, nullptr},
    {"angle space, rows 2 to 7 and a window", "Angle Space (Linear Det)", {61, 9, 0},
     [](Para_LDET_Trafo& r) {
       r.rowLow = 2;
       r.rowUp = 7;
     },
     [](MeasurementSetup& m) { m.detectors[0].activeWindow = {2, 11, 1, 9}; }},
    {"angle space with row limits and corrections", "Angle Space (Linear Det)", {61, 7, 0}, nullptr,
     [](MeasurementSetup& m) {
       m.detectors[0].efficiency = m.detectors[0].factor = true;
       m.detectors[1].background = true;
     },
     true, {0.05, 5, -0.02, 2}},
    {"reciprocal plane", "Reciprocal Space (Linear Det)", {25, 27, 0}, nullptr, nullptr},
    {"reciprocal plane, 3 copies, omega offset, flat cone from the record", "Reciprocal Space (Linear Det)",
     {25, 27, 0},
     [](Para_LDET_Trafo& r) {
       r.copies = 3;
       r.omegaOffset = 7.5;
       r.flatConeAngle = 1.5;
     },
     [](MeasurementSetup& m) { m.phi.clear(); }},
    {"2theta steps", "TTH-Step Plot (Linear Det)", {61, 7, 0}, nullptr,
     [](MeasurementSetup& m) { m.detectors[1].efficiency = true; }},
    {"HKL", "Reciprocal Space (3D)", {21, 23, 9}, nullptr, nullptr},
    {"HKL, 4 copies, height offset, reciprocal Angstrom", "Reciprocal Space (3D)", {21, 23, 9},
     [](Para_LDET_Trafo& r) {
       r.copies = 4;
       r.heightOffset = 0.05;
       r.reciprocalAngstrom = 1;
     },
     nullptr},
    // With a flip the axes stay those of (h, k, l): a small lattice b (a)
    // keeps k (h) within the range of l.
    {"HKL, horizontal flip, 2 copies", "Reciprocal Space (3D)", {21, 9, 23},
     [](Para_LDET_Trafo& r) {
       r.flip = TrafoFlip::Horizontal;
       r.copies = 2;
       r.latticeB = 0.5;
     },
     nullptr},
    {"HKL, vertical flip", "Reciprocal Space (3D)", {9, 23, 21},
     [](Para_LDET_Trafo& r) {
       r.flip = TrafoFlip::Vertical;
       r.latticeA = 0.5;
     },
     nullptr},
    {"HKL with tilts", "Reciprocal Space (3D)", {21, 23, 9},
     [](Para_LDET_Trafo& r) {
       r.tiltVertical = 3.0;
       r.tiltHorizontal = -2.0;
       r.copies = 2;
     },
     nullptr},
    {"HKL with tilts, horizontal flip", "Reciprocal Space (3D)", {21, 9, 23},
     [](Para_LDET_Trafo& r) {
       r.tiltVertical = -1.5;
       r.tiltHorizontal = 4.0;
       r.flip = TrafoFlip::Horizontal;
       r.latticeB = 0.5;
     },
     nullptr},
    {"HKL with corrections and row limits", "Reciprocal Space (3D)", {21, 23, 9}, nullptr,
     [](MeasurementSetup& m) {
       for (DetectorSetup& d : m.detectors) d.efficiency = d.factor = d.background = true;
     },
     true, {0.04, 4, 0.03, -1}},
    {"oscillating crystal", "Oscillating (Rotation) Cystal", {61, 11, 7}, nullptr, nullptr, true, {0.1, 1, 0, 1}},
    {"oscillating crystal on one plane", "Oscillating (Rotation) Cystal", {61, 11, 1}, nullptr, nullptr, true,
     {0.1, 1, 0, 1}},
    {"angle space 3D", "Angle Space (3D)", {61, 7, 11}, nullptr,
     [](MeasurementSetup& m) { m.detectors[0].factor = true; }},
    {"2theta and channel", "TTH-Channel Plot (3D)", {61, 7, 11}, nullptr, nullptr, true, {0.02, 6, 0, 1}},
    {"Debye angle space", "Angle Space (Debye)", {61, 7, 11}, nullptr,
     [](MeasurementSetup& m) { m.detectors[1].background = true; }, true, {0.05, 5, 0, 0}},
};

TEST(LdetEngine, AgreesWithTheReferenceCellByCell) {
  for (const Case& c : kCases) RunCase(c);
}

TEST(LdetEngine, RegionKindsDeleteAsTheReferenceDoes) {
  const RegionAxis h{"H", 0.0, 0.0};
  // Each region kind on its own; factors are created where missing.
  const struct {
    const char* name;
    Region region;
  } regions[] = {
      {"sphere", MakeRegion("Sphere", {"H", 1.0, 0.6}, {"K", 0.5, 0.8}, {"L", 0.0, 0.5})},
      {"cuboid", MakeRegion("Cuboid", {"H", -1.0, 0.5}, {"K", -2.0, 1.0}, {"L", -0.1, 0.2})},
      {"inverse cuboid", MakeRegion("InvCuboid", {"H", -1.5, 1.5}, {"K", -2.5, 2.5}, {"L", -0.2, 0.3})},
      {"cone", MakeRegion("Cone", {"H", 1.0, 2.5}, {"K", 1.0, 2.5}, {"L", 1.0, 2.5})},
      {"Debye ring", MakeRegion("Debye", {"TTHS", 38.0, 44.0}, {"K", 0, 0}, {"L", 0, 0})},
      {"frames 2 to 3", MakeRegion("Frame", {"x", 2.0, 3.0}, h, h)},
      {"sphere of the second detector only", MakeRegion("Sphere", {"H", -1.0, 1.0}, {"K", 1.0, 1.0}, {"L", 0.0, 1.0}, "ADET2")},
      {"sphere on other axes (no test)", MakeRegion("Sphere", {"TTHS", 40, 5}, {"Rot", 0, 90}, {"-", 0, 1})},
  };
  for (const auto& r : regions) {
    Case c{std::string("HKL without ") + r.name, "Reciprocal Space (3D)", {21, 23, 9},
           [](Para_LDET_Trafo& rec) {
             rec.useDeleteList = 1;
             rec.copies = 2;
           },
           [](MeasurementSetup& m) { m.detectors[1].factor = true; }};
    c.regions = {r.region};
    RunCase(c);
  }
  // Several regions in a row, with tilts and a flip.
  Case several{"HKL, two regions, tilts, flip", "Reciprocal Space (3D)", {21, 9, 23},
               [](Para_LDET_Trafo& rec) {
                 rec.useDeleteList = 1;
                 rec.tiltVertical = 2.0;
                 rec.flip = TrafoFlip::Horizontal;
                 rec.latticeB = 0.5;
                 rec.copies = 3;
               },
               nullptr};
  several.regions = {regions[0].region, regions[4].region};
  RunCase(several);
  // Without regions of its own the engine takes those of the application's
  // list (the region dialog's), as they are when it starts.
  Case application = several;
  application.name = "HKL, the application's regions";
  application.applicationRegions = true;
  RunCase(application);
}

// Many regions at once are found through the grid of candidate lists:
// spheres spread over the map (some with a width of 0, which counts as 1),
// a cuboid, a cuboid whose ends are the wrong way round (deletes nothing), a
// cone and a frame range, with and without tilts.
TEST(LdetEngine, ManyRegionsDeleteAsTheReferenceDoes) {
  RegionSnapshot many;
  std::uint32_t seed = 7;
  auto next = [&seed](double low, double high) {
    seed = seed * 1664525u + 1013904223u;
    return low + (high - low) * (seed >> 8) / double(1u << 24);
  };
  for (int i = 0; i < 300; ++i) {
    const double width = i % 50 == 0 ? 0.0 : next(0.05, 0.3);
    many.push_back(MakeRegion("Sphere", {"H", next(-3, 3), width}, {"K", next(-3.5, 3.5), next(0.05, 0.3)},
                              {"L", next(-0.4, 0.6), next(0.02, 0.1)}));
  }
  many.push_back(MakeRegion("Cuboid", {"H", 1.0, 1.4}, {"K", -1.0, 2.0}, {"L", -1.0, 1.0}));
  many.push_back(MakeRegion("Cuboid", {"H", 1.0, -1.0}, {"K", -9.0, 9.0}, {"L", -9.0, 9.0}));
  many.push_back(MakeRegion("Cone", {"H", 0.5, 0.8}, {"K", 0.5, 0.8}, {"L", 5.0, 9.0}));
  many.push_back(MakeRegion("Frame", {"x", 4.0, 4.0}, {"H", 0, 0}, {"H", 0, 0}));
  for (const bool tilted : {false, true}) {
    Case c{tilted ? "HKL, many regions, tilted" : "HKL, many regions", "Reciprocal Space (3D)", {21, 23, 9},
           [tilted](Para_LDET_Trafo& rec) {
             rec.useDeleteList = 1;
             rec.copies = 2;
             if (tilted) rec.tiltHorizontal = 2.5;
           },
           [](MeasurementSetup& m) { m.detectors[0].factor = true; }};
    c.regions = many;
    RunCase(c);
  }
}

// Without keeping the deletions (kestrel-cli, which drops the tree) the
// regions leave out the same pixels, cell by cell as the reference does,
// while no factor dataset is created and the file's factors stay as they
// are: the separable rows (untilted), the pixel loop (tilted), frame and
// unbounded regions, and a detector with a factor of its own.
TEST(LdetEngine, RegionsLeaveOutTheSamePixelsWithoutKeepingTheDeletions) {
  RegionSnapshot regions;
  std::uint32_t seed = 11;
  auto next = [&seed](double low, double high) {
    seed = seed * 1664525u + 1013904223u;
    return low + (high - low) * (seed >> 8) / double(1u << 24);
  };
  for (int i = 0; i < 200; ++i)
    regions.push_back(MakeRegion("Sphere", {"H", next(-3, 3), next(0.05, 0.4)}, {"K", next(-3.5, 3.5), next(0.05, 0.3)},
                                 {"L", next(-0.4, 0.6), next(0.02, 0.1)}));
  const RegionSnapshot bounded = regions;
  regions.push_back(MakeRegion("Frame", {"x", 3.0, 3.0}, {"H", 0, 0}, {"H", 0, 0}));
  regions.push_back(MakeRegion("Debye", {"TTHS", 38.0, 44.0}, {"K", 0, 0}, {"L", 0, 0}));
  const struct {
    const char* name;
    bool tilted;
    const RegionSnapshot* regions;
  } rows[] = {{"spheres", false, &bounded}, {"spheres, a frame and a ring", false, &regions},
              {"spheres, tilted", true, &bounded}, {"spheres, a frame and a ring, tilted", true, &regions}};
  for (const auto& row : rows) {
    Case c{std::string("HKL, deletions not kept: ") + row.name, "Reciprocal Space (3D)", {21, 23, 9},
           [tilted = row.tilted](Para_LDET_Trafo& rec) {
             rec.useDeleteList = 1;
             rec.copies = 2;
             if (tilted) rec.tiltVertical = 2.0;
           },
           [](MeasurementSetup& m) { m.detectors[0].factor = true; }};
    c.regions = *row.regions;
    c.keepDeletions = false;
    RunCase(c);
  }
}

TEST(LdetEngine, RegionsGivenToTheEngineReplaceTheApplicationsList) {
  MeasurementSetup m = StandardMeasurement();
  m.detectors[0].factor = true;
  Fill(m);
  NexusTree tree;
  BuildTree(tree, m);
  TrafoView view(tree);
  view.record.transformationType = "Reciprocal Space (3D)";
  view.record.pixelsX = 21, view.record.pixelsY = 23, view.record.pixelsZ = 9;
  Lattice(view.record);
  view.record.useDeleteList = 1;
  auto list = std::make_shared<RegionList>();
  list->Add(MakeRegion("Cuboid", {"H", -100, 100}, {"K", -100, 100}, {"L", -100, 100}));
  InstallApplicationRegions(list);
  const int state = view.Run(2, 0, RegionSnapshot{});
  InstallApplicationRegions(nullptr);
  ASSERT_EQ(state, kStateFinish) << view.engine->Error();
  // The application's box would have deleted every pixel.
  NXattribute* factor = tree.FindNode("Root/entry_1/Q4/ADET1/factor", "", request::kNoChange);
  ASSERT_NE(factor, nullptr);
  for (std::size_t i = 0; i < m.detectors[0].factorValues.size(); ++i)
    ASSERT_EQ(factor->GetDouble(static_cast<std::int32_t>(i)), m.detectors[0].factorValues[i]) << i;
}

TEST(LdetEngine, BackgroundReferenceWritesTheBackgroundAsTheReferenceDoes) {
  DoubleMap referenceMap;
  FillReferenceMap(referenceMap);
  Case c{"HKL with background reference", "Reciprocal Space (3D)", {21, 23, 9},
         [](Para_LDET_Trafo& r) {
           r.backgroundReference = 1;
           r.copies = 2;
         },
         [](MeasurementSetup& m) { m.detectors[0].background = m.detectors[0].factor = true; }};
  RunCase(c, &referenceMap);
  Case withRegions = c;
  withRegions.name = "HKL with background reference and a region";
  withRegions.record = [](Para_LDET_Trafo& r) {
    r.backgroundReference = 1;
    r.useDeleteList = 1;
    r.copies = 3;
  };
  withRegions.regions = {MakeRegion("Sphere", {"H", 1.0, 0.6}, {"K", 0.5, 0.8}, {"L", 0.0, 0.5})};
  RunCase(withRegions, &referenceMap);
}

using testsupport::TiledMaps;

// Every cell's value and reference agree bit by bit (cells empty in both
// may differ in the half no read shows).
void ExpectSameBits(const DoubleMap& a, const DoubleMap& b, const std::string& what) {
  ASSERT_EQ(a.CellCount(), b.CellCount()) << what;
  std::vector<double> av(a.CellCount()), ar(a.CellCount()), bv(b.CellCount()), br(b.CellCount());
  a.ReadCells(0, a.CellCount(), av.data(), ar.data());
  b.ReadCells(0, b.CellCount(), bv.data(), br.data());
  std::int64_t wrong = 0, filled = 0;
  for (std::size_t n = 0; n < av.size(); ++n) {
    const bool emptyA = av[n] == EMPTY || ar[n] == EMPTY, emptyB = bv[n] == EMPTY || br[n] == EMPTY;
    if (emptyA && emptyB) continue;
    ++filled;
    if (std::memcmp(&av[n], &bv[n], sizeof(double)) != 0 || std::memcmp(&ar[n], &br[n], sizeof(double)) != 0)
      if (++wrong <= 3) ADD_FAILURE() << what << ": cell " << n << " (" << av[n] << ", " << ar[n] << ") against (" << bv[n] << ", " << br[n] << ")";
  }
  EXPECT_GT(filled, 20) << what;
}

TEST(LdetEngine, TiledMapsHoldTheCellsOfContiguousOnes) {
  // Every type with a map of three axes, tiled and contiguous; the tiled
  // run is checked against the reference too.
  for (const Case& c : kCases) {
    if (c.sizes[2] == 0) continue;  // maps of two axes are never tiled
    EngineResult dense, tiled;
    RunCase(c, nullptr, &dense);
    {
      TiledMaps tiles;
      RunCase(c, nullptr, &tiled);
    }
    EXPECT_FALSE(dense.tiled) << c.name;
    EXPECT_TRUE(tiled.tiled) << c.name;
    ExpectSameBits(tiled.map, dense.map, c.name);
  }
  // A tiled background reference map, read by the workers.
  DoubleMap denseReference, tiledReference;
  FillReferenceMap(denseReference);
  {
    TiledMaps tiles;
    FillReferenceMap(tiledReference);
  }
  ASSERT_TRUE(tiledReference.IsTiled());
  Case c{"HKL with a tiled background reference", "Reciprocal Space (3D)", {21, 23, 9},
         [](Para_LDET_Trafo& r) { r.backgroundReference = 1; },
         [](MeasurementSetup& m) { m.detectors[0].background = m.detectors[0].factor = true; }};
  EngineResult dense, tiled;
  RunCase(c, &denseReference, &dense);
  RunCase(c, &tiledReference, &tiled);
  ExpectSameBits(tiled.map, dense.map, c.name);
}

}  // namespace

namespace {

// Without tilts and flat-cone angle, with detectors below 120 degrees, every
// pixel of the HKL map lands inside: the map's axes reach sqrt 3 / lambda
// in h and k and span the detectors' vertical angles in l.
struct AllInside {
  AllInside(int frames, int copies) : m(StandardMeasurement(frames)) {
    for (double& phi : m.phi) phi = 0.0;
    Fill(m, 11);
    BuildTree(tree, m);
    view = std::make_unique<TrafoView>(tree);
    view->record.transformationType = "Reciprocal Space (3D)";
    view->record.pixelsX = 40;
    view->record.pixelsY = 44;
    view->record.pixelsZ = 12;
    Lattice(view->record);
    view->record.copies = copies;
  }
  // Sums of the counts and of the monitors over every pixel that is used.
  void Expected(double& values, double& weights) const {
    values = weights = 0.0;
    for (const DetectorSetup& d : m.detectors)
      for (int f = 0; f < m.frames; ++f) {
        if (m.monitor[static_cast<std::size_t>(f)] <= 0) continue;
        const std::size_t n = static_cast<std::size_t>(d.rows * d.columns);
        for (std::size_t p = 0; p < n; ++p) values += d.counts[n * static_cast<std::size_t>(f) + p];
        weights += static_cast<double>(m.monitor[static_cast<std::size_t>(f)]) * static_cast<double>(n);
      }
  }
  MeasurementSetup m;
  NexusTree tree;
  std::unique_ptr<TrafoView> view;
};

double Sum(const double* p, std::int64_t n) {
  double s = 0.0;
  for (std::int64_t i = 0; i < n; ++i)
    if (p[i] != EMPTY) s += p[i];
  return s;
}

TEST(LdetEngine, WeightsAreConservedAndNoPixelCountsTwice) {
  // One worker, then four workers over many small slabs: the sums are the
  // counts and monitors of every used pixel times the copies, and the two
  // maps hold the same cells.
  AllInside one(24, 3);
  ASSERT_EQ(one.view->Run(1, 1), kStateFinish) << one.view->engine->Error();
  AllInside four(24, 3);
  ASSERT_EQ(four.view->Run(4, 64), kStateFinish) << four.view->engine->Error();
  EXPECT_EQ(four.view->engine->WorkersStarted(), 4);
  ASSERT_GT(four.view->engine->LastRun()->SlabCount(), 8);
  double values = 0.0, weights = 0.0;
  one.Expected(values, weights);
  for (AllInside* run : {&one, &four}) {
    const DoubleMap& map = run->view->map;
    EXPECT_NEAR(Sum(map.ReferenceArray(), map.CellCount()), 3 * weights, 1e-12 * 3 * weights);
    EXPECT_NEAR(Sum(map.ValueArray(), map.CellCount()), 3 * values, 1e-12 * 3 * values);
  }
  ExpectSameCells(four.view->map, one.view->map, "four workers against one");
}

TEST(LdetEngine, FramesOfTwoDimensionalTypesAreTakenOnce) {
  // The reciprocal plane through the busy bytes: four workers over 40 frames.
  auto run = [](int workers, DoubleMap& out) {
    MeasurementSetup m = StandardMeasurement(40);
    Fill(m, 5);
    NexusTree tree;
    BuildTree(tree, m);
    TrafoView view(tree);
    view.record.transformationType = "Reciprocal Space (Linear Det)";
    view.record.pixelsX = 31;
    view.record.pixelsY = 29;
    view.record.copies = 2;
    Lattice(view.record);
    ASSERT_EQ(view.Run(workers), kStateFinish);
    EXPECT_EQ(view.engine->PixelEvents(), 39 * 2 * 120);  // frame 3 has no monitor
    out.CopyFrom(&view.map);
  };
  DoubleMap one, four;
  run(1, one);
  run(4, four);
  ExpectSameCells(four, one, "four workers against one");
}

TEST(LdetEngine, FinishesTheViewAndFreesTheProcessList) {
  MeasurementSetup m = StandardMeasurement();
  Fill(m);
  NexusTree tree;
  BuildTree(tree, m);
  TrafoView view(tree);
  view.record.transformationType = "Oscillating (Rotation) Cystal";
  view.record.pixelsX = 61;
  view.record.pixelsY = 11;
  view.record.pixelsZ = 7;
  ASSERT_EQ(view.Run(), kStateFinish);
  EXPECT_EQ(view.title, "Oscillating (Rotation) Cystal Transformation");
  EXPECT_EQ(view.subtitle, "measurement.nxs OMGS");
  EXPECT_EQ(view.labels[1], "2Theta");
  EXPECT_EQ(view.labels[2], "Hight");
  EXPECT_TRUE(view.upToDate);
  EXPECT_EQ(view.recalculated, 1);
  EXPECT_EQ(view.slices, 6);
  EXPECT_DOUBLE_EQ(view.limits[0], -10.0);
  EXPECT_DOUBLE_EQ(view.limits[1], -10.0 + 61 * 130.0 / 60);
  EXPECT_EQ(view.record.processList.Count(), 0);  // built again at the next setup
  // Axis values follow origin and step.
  for (int a = 1; a <= 3; ++a) {
    const DoubleMapAxis* axis = view.map.Axis(a);
    ASSERT_NE(axis, nullptr);
    EXPECT_DOUBLE_EQ(axis->Value(axis->Count() - 1), view.map.Origin(a) + (axis->Count() - 1) * view.map.Step(a));
  }
  // The frame without monitor is reported.
  ASSERT_FALSE(view.engine->Notes().empty());
  EXPECT_NE(view.engine->Notes().back().find("2 frames"), std::string::npos);

  // A list left by the dialog keeps its active flags: only ADET2 is used.
  view.record.transformationType = "Reciprocal Space (3D)";
  view.record.pixelsX = 21, view.record.pixelsY = 23, view.record.pixelsZ = 9;
  Lattice(view.record);
  view.record.processList.Build(tree);
  view.record.processList.Item(0)->active = 0;
  ASSERT_EQ(view.Run(), kStateFinish);
  EXPECT_EQ(view.title, "HKL Transformation");
  EXPECT_EQ(view.engine->PixelEvents(), 5 * 120);
}

struct Refusal {
  const char* name;
  std::function<void(Para_LDET_Trafo&, MeasurementSetup&)> change;
  const char* message;  // part of the message shown
};

TEST(LdetEngine, BadStartsAreRefusedBeforeAnythingIsMade) {
  const Refusal refusals[] = {
      {"wavelength 0", [](Para_LDET_Trafo& r, MeasurementSetup&) { r.wavelength = 0.0; }, "wavelength"},
      {"negative wavelength", [](Para_LDET_Trafo& r, MeasurementSetup&) { r.wavelength = -1.0; }, "wavelength"},
      {"no Z size", [](Para_LDET_Trafo& r, MeasurementSetup&) { r.pixelsZ = 0; }, "Z size"},
      {"absurd size", [](Para_LDET_Trafo& r, MeasurementSetup&) { r.pixelsX = r.pixelsY = 100000; r.pixelsZ = 5000; },
       "does not fit into the memory"},
      {"one-cell axis of a 2-D type",
       [](Para_LDET_Trafo& r, MeasurementSetup&) {
         r.transformationType = "Angle Space (Linear Det)";
         r.pixelsY = 1;
       },
       "at least 2 x 2"},
      {"unknown type", [](Para_LDET_Trafo& r, MeasurementSetup&) { r.transformationType = "HKL"; },
       "unknown transformation type"},
      {"no monitor", [](Para_LDET_Trafo&, MeasurementSetup& m) { m.monitor.clear(); }, "no monitor"},
      {"no run variable",
       [](Para_LDET_Trafo& r, MeasurementSetup&) {
         r.transformationType = "Angle Space (3D)";
         r.runVariablePath = "/sample/no_such_axis";
       },
       "run variable"},
      // HKL turns each frame by its run variable: without one it is refused,
      // not made with 0 degrees for every frame.
      {"HKL of a measurement without run variable", [](Para_LDET_Trafo& r, MeasurementSetup&) { r.runVariablePath = ""; },
       "has no run variable"},
      {"reciprocal plane with a missing run variable",
       [](Para_LDET_Trafo& r, MeasurementSetup&) {
         r.transformationType = "Reciprocal Space (Linear Det)";
         r.pixelsY = 21;
         r.runVariablePath = "/sample/no_such_axis";
       },
       "run variable \"/sample/no_such_axis\" is not found"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    MeasurementSetup m = StandardMeasurement();
    Para_LDET_Trafo changes;
    Fill(m);
    changes.transformationType = "Reciprocal Space (3D)";
    changes.pixelsX = 21, changes.pixelsY = 23, changes.pixelsZ = 9;
    Lattice(changes);
    c.change(changes, m);
    NexusTree tree;
    BuildTree(tree, m);
    TrafoView view(tree);
    view.record.transformationType = changes.transformationType;
    view.record.pixelsX = changes.pixelsX, view.record.pixelsY = changes.pixelsY, view.record.pixelsZ = changes.pixelsZ;
    view.record.wavelength = changes.wavelength;
    view.record.latticeA = changes.latticeA, view.record.latticeB = changes.latticeB;
    view.record.latticeC = changes.latticeC;
    view.record.runVariablePath = changes.runVariablePath;
    view.record.useDeleteList = 1;
    DoubleMap reference;
    FillReferenceMap(reference);
    view.record.referenceMap = &reference;
    ASSERT_TRUE(view.map.Create(3, 3));
    MessageCapture messages;
    EXPECT_NE(view.Run(), kStateFinish);
    // Told why, and nothing half made: no datasets, the old map untouched.
    bool told = false;
    for (const std::string& text : messages.Messages()) told = told || text.find(c.message) != std::string::npos;
    EXPECT_TRUE(told) << view.engine->Error();
    EXPECT_EQ(tree.FindNode("Root/entry_1/Q4/ADET1/factor", "", request::kNoChange), nullptr);
    EXPECT_EQ(tree.FindNode("Root/entry_1/Q4/ADET1/background", "", request::kNoChange), nullptr);
    EXPECT_EQ(view.map.CellCount(), 9);
    EXPECT_EQ(view.treeChanges, 0);
  }
}

TEST(LdetEngine, DataSetsWithoutDataOrAngleAreSkippedWithAMessage) {
  MeasurementSetup m = StandardMeasurement();
  Fill(m);
  m.detectors[0].angleNode = false;  // ADET1 has no angle, ADET2 (below) no data
  NexusTree tree;
  BuildTree(tree, m);
  TrafoView view(tree);
  view.record.transformationType = "Angle Space (3D)";
  view.record.pixelsX = 61, view.record.pixelsY = 7, view.record.pixelsZ = 11;
  view.record.processList.Build(tree);
  view.record.processList.Item(1)->dataPath = "Root/entry_1/Q4/ADET2/no_data";
  MessageCapture messages;
  EXPECT_NE(view.Run(), kStateFinish);
  const std::vector<std::string> shown = messages.Messages();
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], "CThreadLDET::Run() --> getData(i)==NULL");
  EXPECT_NE(view.engine->Error().find("no detector angle"), std::string::npos) << view.engine->Error();
}

TEST(LdetEngine, ViewsOfAnotherClassAreRefused) {
  NexusTree tree;
  MeasurementSetup m = StandardMeasurement();
  Fill(m);
  BuildTree(tree, m);
  TrafoView view(tree);
  MessageCapture messages;
  CThreadLDET engine;
  view.link.isTransformationView = false;
  EXPECT_FALSE(engine.Setup(&view.link, &tree));
  view.link.isGraphicView = false;
  EXPECT_FALSE(engine.Setup(&view.link, &tree));
  EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"Wrong ViewClass: CThreadLDET!=CViewATrafo",
                                                           "Wrong ViewClass: CThreadLDET!=CViewGraphic"}));
  std::vector<TrafoMode> modes;
  engine.ListModes(modes);
  engine.ListModes(modes);  // a name is added only once
  ASSERT_EQ(modes.size(), 8u);
  EXPECT_EQ(engine.ModeIndexOf("TTH-Step Plot (Linear Det)"), 9);
  EXPECT_EQ(engine.ModeIndexOf("_Old: Reciprocal Space (3D)"), -1);
}

}  // namespace

TEST(LdetEngine, StoppedRunLeavesTheRestOfTheWork) {
  // The work of a finished run again, once stopped before it starts and once
  // not: the stopped one takes no frame (a closing view waits only for the
  // block of frames in hand).
  for (const char* type : {"Reciprocal Space (Linear Det)", "Reciprocal Space (3D)"}) {
    SCOPED_TRACE(type);
    MeasurementSetup m = StandardMeasurement(12);
    Fill(m);
    NexusTree tree;
    BuildTree(tree, m);
    TrafoView view(tree);
    view.record.transformationType = type;
    view.record.pixelsX = 21, view.record.pixelsY = 23, view.record.pixelsZ = 9;
    Lattice(view.record);
    ASSERT_EQ(view.Run(1), kStateFinish);
    const LdetRun& done = *view.engine->LastRun();
    ASSERT_GT(done.PixelEvents(), 0);
    for (const bool stop : {true, false}) {
      DoubleMap map;
      map.CopyFrom(&view.map);
      LdetRun again(done.Settings(), done.DataSets(), map);
      if (stop) again.RequestStop();
      again.Work();
      EXPECT_EQ(again.PixelEvents(), stop ? 0 : done.PixelEvents());
    }
  }
}
