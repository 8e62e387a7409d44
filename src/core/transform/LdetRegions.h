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

#include <cstdint>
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

// The regions that test something for one data set.
//
// A point is deleted when any region deletes it, so the regions may be asked
// in any order: the table asks only those that can contain the point. Frame
// regions are decided once per frame; spheres, cuboids and cones have a
// bounding box in (h, k, l) and are found through a grid of candidate lists;
// what has no finite box (inverse cuboids, Debye rings, infinite widths) is
// asked for every point.
class RegionTable {
 public:
  RegionTable() = default;
  RegionTable(const RegionSnapshot& regions, const std::string& detectorName);

  bool Empty() const { return entries_.empty(); }
  // True when a region of the table deletes the point.
  bool Deletes(const RegionPoint& p) const;

  // True when a frame region deletes every pixel of the frame (counted
  // from 0).
  bool DeletesFrame(int frame) const;

  // The same test in two steps, for points whose (h, k) and l come from
  // different loops: the grid column of (h, k) (-1 where no box reaches) and
  // the grid layer of l (-1 outside it or where no box reaches); then
  // whether a box of that cell deletes the point. Only for frames that
  // DeletesFrame leaves and tables where HasUnbounded is false.
  int ColumnOf(double h, double k) const;
  int LayerOf(double l) const;
  bool HasUnbounded() const { return !unbounded_.empty(); }
  bool BoxDeletes(int column, int layer, const RegionPoint& p) const {
    const std::size_t c = static_cast<std::size_t>(column) + columns_ * static_cast<std::size_t>(layer);
    return first_[c] != first_[c + 1] && CandidatesDelete(c, p);
  }

 private:
  struct Entry {
    RegionTest test;
    Region region;
  };
  struct Box {
    double low[3], high[3];
  };
  void BuildGrid(const std::vector<Box>& boxes);
  bool CandidatesDelete(std::size_t cell, const RegionPoint& p) const;
  // The grid cell index along an axis, -1 outside the grid.
  int CellOf(int axis, double v) const;

  std::vector<Entry> entries_;
  std::vector<int> frames_;     // entries of frame regions
  std::vector<int> unbounded_;  // entries asked for every point
  std::vector<int> boxed_;      // entries with a box, in the order of the boxes
  // The grid over the boxes: cells[axis] cells of width 1 / scale[axis]
  // from origin[axis]; the candidate list of cell c is
  // candidates_[first_[c] .. first_[c + 1]).
  int cells_[3] = {0, 0, 0};
  double origin_[3] = {0, 0, 0};
  double top_[3] = {0, 0, 0};
  double scale_[3] = {1, 1, 1};
  std::size_t columns_ = 0;  // cells of a layer
  std::vector<std::int32_t> first_;
  std::vector<std::int32_t> candidates_;
  // Per layer along l and per column of a layer: whether any box reaches it.
  std::vector<char> layerUsed_, columnUsed_;
};

}  // namespace kestrel
