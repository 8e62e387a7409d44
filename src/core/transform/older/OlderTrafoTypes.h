#pragma once
// The older transformation types of the transformation view ("_Old: ..."):
// the linear-detector projections (modes 7 to 9) and the area-detector
// transformations (modes 11 to 15), each computed to completion on the
// view's thread. Names, titles and axis titles as the view shows them.

#include <string>
#include <vector>

namespace kestrel {

struct OlderTrafoType {
  std::string name;    // "_Old: Reciprocal Space (3D)", ...
  int mode = -1;
  bool linear = false;  // a linear-detector projection (else area detector)
  std::string title;
  // Axis titles; kRotationAxisTitle stands for the view's rotation axis name.
  std::string yTitle;
  std::string xTitle;
  // The third axis of the maps that name it ("L" of the HKL map, the
  // rotation axis of the oscillating crystal); "" for the others.
  std::string zTitle;
};

inline constexpr const char* kRotationAxisTitle = "<rotation axis>";

// The older types in the order the dialog lists them.
const std::vector<OlderTrafoType>& OlderTrafoTypes();
// The older type of a name (exact match), or null.
const OlderTrafoType* FindOlderTrafoType(const std::string& name);

// The unit of an axis with one of the titles above in a map file: "degrees"
// for the angles (2theta and the rotation axis), none for the others.
std::string AxisUnitOfTitle(const std::string& title);

}  // namespace kestrel
