#pragma once
// Region deletion in the reciprocal-space transformation: which region of
// the delete list applies to which data set with which test, and the tests
// themselves.
//
// A region applies to a data set when its detector name is empty or equals
// the data set's detector name exactly (its entry name is not consulted).
// Its test follows from its kind and axis names: "Frame" regions test the
// frame number; "Sphere", "Cuboid", "InvCuboid" and "Cone" regions on the
// axes "H", "K", "L" test (h, k, l); a "Debye" region on the axis "TTHS"
// tests the ring of the horizontal and vertical angle; any other region
// has no test.

#include <string>
#include <vector>

#include "regions/Region.h"

namespace kestrel {

enum class RegionTest { None, Frame, Sphere, Cuboid, InvCuboid, Cone, Debye };

// The test of a region for a data set of the given detector.
RegionTest RegionTestFor(const Region& region, const std::string& detectorName);

// Where a copy of a pixel lies: (h, k, l) before any flip, the pixel's
// horizontal angle 2theta_h, its vertical angle plus the flat-cone angle
// (degrees), and the frame number counted from 0.
struct RegionPoint {
  double h = 0.0, k = 0.0, l = 0.0;
  double twoThetaH = 0.0;
  double verticalPlusFlatCone = 0.0;
  int frame = 0;
};

// True when the test deletes the point.
bool RegionDeletes(RegionTest test, const Region& region, const RegionPoint& p);

// The regions that test something for one data set, in list order.
class RegionTable {
 public:
  RegionTable() = default;
  RegionTable(const RegionSnapshot& regions, const std::string& detectorName);

  bool Empty() const { return entries_.empty(); }
  // True when a region of the table deletes the point (the search ends at
  // the first that does).
  bool Deletes(const RegionPoint& p) const;

 private:
  struct Entry {
    RegionTest test;
    Region region;
  };
  std::vector<Entry> entries_;
};

}  // namespace kestrel
