#pragma once
// One region of angle or reciprocal space whose data later projections and
// transformations leave out: a sphere around a Bragg peak, a box, a cone, a
// Debye ring or a range of detector frames.
//
// For a "Sphere" the three `from` values are the centre and the three `to`
// values the full widths at half maximum; for the box-like kinds they are
// the lower and upper ends. The parameter of a peak region is its
// intensity (name "I").

#include <string>
#include <vector>

namespace kestrel {

struct RegionAxis {
  std::string name;
  double from = 0.0;
  double to = 0.0;
};

struct Region {
  int number = -1;          // 1-based position in the list; -1: holds no region
  std::string detector;     // empty: every detector
  std::string entry;        // empty: every entry
  std::string kind;         // "Sphere", "Cuboid", "InvCuboid", "Cone", "Debye" or "Frame"
  std::string fromName = "from";
  std::string toName = "to";
  RegionAxis x{"x axis"};
  RegionAxis y{"y axis"};
  RegionAxis z{"z axis"};
  RegionAxis parameter{"Parameter"};

  bool HoldsRegion() const { return number != -1 && !kind.empty(); }
};

// What a calculation works on: a copy of the list taken when it starts, so
// that edits on the user-interface thread meanwhile do not reach it.
using RegionSnapshot = std::vector<Region>;

}  // namespace kestrel
