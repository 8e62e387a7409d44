// Region tests of the reciprocal-space transformation, one row per case:
// which test a region gets for a data set, and what each test deletes.
#include <gtest/gtest.h>

#include "LdetFixture.h"
#include "transform/CorrectionDatasets.h"
#include "transform/LdetRegions.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// Regions are numbered 1, because RegionTestFor treats number -1 as no region.
Region Make(const std::string& kind, RegionAxis x, RegionAxis y, RegionAxis z, const std::string& detector = "") {
  Region r;
  r.number = 1;
  r.kind = kind;
  r.detector = detector;
  r.x = x, r.y = y, r.z = z;
  return r;
}

// Each row gives the test that RegionTestFor must pick for the region on the given detector. Axis
// names, the kind, the presence of TTHS for Debye, and the detector name all count exactly.
TEST(LdetRegions, TheTestOfARegionFollowsItsKindAxesAndDetector) {
  const RegionAxis H{"H", 0, 1}, K{"K", 0, 1}, L{"L", 0, 1};
  struct Row {
    Region region;
    const char* detector;
    RegionTest test;
  } rows[] = {
      {Make("Sphere", H, K, L), "ADET1", RegionTest::Sphere},
      {Make("Cuboid", H, K, L), "ADET1", RegionTest::Cuboid},
      {Make("InvCuboid", H, K, L), "ADET1", RegionTest::InvCuboid},
      {Make("Cone", H, K, L), "ADET1", RegionTest::Cone},
      {Make("Frame", {"Frame", 1, 2}, {"y axis"}, {"z axis"}), "ADET1", RegionTest::Frame},
      {Make("Debye", {"TTHS", 30, 31}, K, L), "ADET1", RegionTest::Debye},
      {Make("Debye", H, K, L), "ADET1", RegionTest::None},                              // Debye needs TTHS
      {Make("Sphere", {"TTHS", 0, 1}, {"Rot", 0, 1}, {"-", 0, 1}), "ADET1", RegionTest::None},
      {Make("Sphere", {"h", 0, 1}, K, L), "ADET1", RegionTest::None},                   // names are exact
      {Make("Sphere", H, K, L, "ADET2"), "ADET1", RegionTest::None},                    // another detector
      {Make("Sphere", H, K, L, "ADET2"), "ADET2", RegionTest::Sphere},
      {Make("Sphere", H, K, L, "adet2"), "ADET2", RegionTest::None},                    // case counts
      {Make("", H, K, L), "ADET1", RegionTest::None},
  };
  // The failure message names the kind, the first axis and both detectors, so a failing row can be
  // found.
  for (const Row& row : rows)
    EXPECT_EQ(RegionTestFor(row.region, row.detector), row.test)
        << row.region.kind << " " << row.region.x.name << " " << row.region.detector << " for " << row.detector;
  // A region with a valid kind and axes still gets no test once its number is -1.
  Region empty = Make("Sphere", H, K, L);
  empty.number = -1;
  EXPECT_EQ(RegionTestFor(empty, "ADET1"), RegionTest::None);
}

TEST(LdetRegions, WhatEachTestDeletes) {
  const Region sphere = Make("Sphere", {"H", 1, 0.1}, {"K", 0, 0.1}, {"L", 0, 0.1});
  const Region flat = Make("Sphere", {"H", 1, 0}, {"K", 0, 0.5}, {"L", 0, 0.5});  // width 0: plain distance
  const Region box = Make("Cuboid", {"H", -1, 1}, {"K", -2, 2}, {"L", 0, 0.5});
  const Region outside = Make("InvCuboid", {"H", -1, 1}, {"K", -2, 2}, {"L", 0, 0.5});
  const Region cone = Make("Cone", {"H", 1, 2}, {"K", 1, 2}, {"L", 1, 2});
  const Region ring = Make("Debye", {"TTHS", 30, 32}, {"K", 0, 0}, {"L", 0, 0});
  // The frame limits 3..5 are 1-based, while RegionPoint carries a 0-based frame. Indices 2 to 4
  // are deleted; indices 1 and 5 are not.
  const Region frames = Make("Frame", {"Frame", 3, 5}, {"y axis"}, {"z axis"});
  struct Row {
    const Region* region;
    RegionTest test;
    RegionPoint point;
    bool deleted;
  } rows[] = {
      {&sphere, RegionTest::Sphere, {1.05, 0, 0}, true},
      {&sphere, RegionTest::Sphere, {1.1, 0, 0}, false},  // on the surface: kept
      {&sphere, RegionTest::Sphere, {1.05, 0.05, 0.05}, true},    // sqrt(0.75) < 1
      {&sphere, RegionTest::Sphere, {1.06, 0.06, 0.06}, false},   // sqrt(1.08) > 1
      {&flat, RegionTest::Sphere, {1.9, 0, 0}, true},
      {&flat, RegionTest::Sphere, {2.0, 0, 0}, false},
      {&box, RegionTest::Cuboid, {1, 2, 0.5}, true},  // the bounds belong to the box
      {&box, RegionTest::Cuboid, {1.01, 0, 0.2}, false},
      {&outside, RegionTest::InvCuboid, {0, 0, 0.6}, true},
      {&outside, RegionTest::InvCuboid, {1, 2, 0.5}, false},
      {&cone, RegionTest::Cone, {1.5, 0, 0}, true},
      {&cone, RegionTest::Cone, {0.5, 0.5, 0}, false},  // inside the inner surface
      {&cone, RegionTest::Cone, {1.5, 1.5, 0}, false},  // beyond the outer one
      {&ring, RegionTest::Debye, {0, 0, 0, 31.0, 0.0}, true},
      {&ring, RegionTest::Debye, {0, 0, 0, 32.5, 0.0}, false},
      {&ring, RegionTest::Debye, {0, 0, 0, 26.0, 15.0}, true},  // 30 sqrt(1 - 1/4) = 25.98 .. 32 sqrt(...) = 28.3
      {&ring, RegionTest::Debye, {0, 0, 0, 31.0, 31.0}, false}, // no root for the inner limit
      {&frames, RegionTest::Frame, {0, 0, 0, 0, 0, 2}, true},   // the third frame
      {&frames, RegionTest::Frame, {0, 0, 0, 0, 0, 4}, true},
      {&frames, RegionTest::Frame, {0, 0, 0, 0, 0, 5}, false},
      {&frames, RegionTest::Frame, {0, 0, 0, 0, 0, 1}, false},
  };
  // Each row calls RegionDeletes with the test named in the row, not the one RegionTestFor would
  // choose.
  for (const Row& row : rows)
    EXPECT_EQ(RegionDeletes(row.test, *row.region, row.point), row.deleted)
        << row.region->kind << " at (" << row.point.h << ", " << row.point.k << ", " << row.point.l << ") angle "
        << row.point.twoThetaH << " frame " << row.point.frame;
  // A table deletes with the first region that does.
  const RegionTable table({box, sphere}, "ADET1");
  // (0, 0, 0.1) lies in the box. (1.05, 0, 0) lies outside the box but inside the sphere. (3, 0,
  // 0) lies in neither.
  EXPECT_TRUE(table.Deletes({0, 0, 0.1}));
  EXPECT_TRUE(table.Deletes({1.05, 0, 0}));
  EXPECT_FALSE(table.Deletes({3, 0, 0}));
}

// EMPTY in a factor marks a pixel deleted by the transformation. ResetDeletedPixels sets those
// back to 1.0 and returns how many it reset, whether the factor is a plain buffer or held
// sparsely.
TEST(LdetRegions, DeletedPixelsCanBeRestored) {
  // A factor of the file (a buffer) and one the window's transformation
  // made (held sparsely).
  for (const bool made : {false, true}) {
    MeasurementSetup m = StandardMeasurement();
    // When made is true, the measurement has no factor, so CreateFactorDataset has to add one to
    // the tree.
    m.detectors[0].factor = !made;
    Fill(m);
    NexusTree tree;
    BuildTree(tree, m);
    if (made) {
      NXdaten* data = AsNode(tree.FindNode("Root/entry_1/Q4/ADET1/data", "", request::kNoChange));
      ASSERT_NE(CreateFactorDataset(data), nullptr);
    }
    NXattribute* factor = tree.FindNode("Root/entry_1/Q4/ADET1/factor", "", request::kNoChange);
    ASSERT_NE(factor, nullptr);
    // Only the factor that CreateFactorDataset created is sparse.
    EXPECT_EQ(factor->SparseLocked() != nullptr, made);
    factor->SetDouble(5, EMPTY);
    factor->SetDouble(17, EMPTY);
    factor->SetDouble(18, -1.0);  // a factor of the user's: kept
    EXPECT_EQ(ResetDeletedPixels(tree), 2) << made;
    EXPECT_EQ(factor->GetDouble(5), 1.0);
    EXPECT_EQ(factor->GetDouble(17), 1.0);
    EXPECT_EQ(factor->GetDouble(18), -1.0);
    // Resetting marks the factor node as modified.
    EXPECT_NE(factor->StateBits() & nodestate::kModified, 0u);
    // A second reset finds nothing left to restore.
    EXPECT_EQ(ResetDeletedPixels(tree), 0);
  }
}

}  // namespace
