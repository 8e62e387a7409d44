/*
 * Holds the fixed table of older types, built once on the first call as a function-local static.
 * Lookups by name scan it in order. Pointers handed out by FindOlderTrafoType point into that
 * static table, so they stay valid for as long as the program runs.
 */
#include "transform/older/OlderTrafoTypes.h"

namespace kestrel {

const std::vector<OlderTrafoType>& OlderTrafoTypes() {
  // Each entry reads name, mode, linear, title, yTitle, xTitle, zTitle. Modes 7 to 9 are linear
  // and 11 to 15 are not. Modes 13 and 14 share title and axes and differ only by name and mode.
  static const std::vector<OlderTrafoType> types = {
      {"_Old: Angle Space (Linear Det)", 7, true, "Linear Detector Projection", kRotationAxisTitle, "2Theta", ""},
      {"_Old: Reciprocal Space (Linear Det)", 8, true, "HK Transformation", "K", "H", ""},
      {"_Old: TTH-Step Plot (Linear Det)", 9, true, "Linear Detector Projection TTH-Step", "Step", "2Theta", ""},
      {"_Old: Reciprocal Space (3D)", 11, false, "HKL Transformation", "K", "H", "L"},
      {"_Old: Oscillating (Rotation) Cystal", 12, false, "Oscillating (Rotation) Cystal Transformation", "Hight",
       "2Theta", kRotationAxisTitle},
      {"_Old: Angle Space (3D)", 13, false, "3D Angle Space Transformation", kRotationAxisTitle, "2Theta", ""},
      {"_Old: TTH-Channel Plot (3D)", 14, false, "3D Angle Space Transformation", kRotationAxisTitle, "2Theta", ""},
      {"_Old: Angle Space (Debye)", 15, false, "Debye Angle Space Transformation", kRotationAxisTitle, "2Theta", ""},
  };
  return types;
}

// Exact, case-sensitive comparison, returning the first entry that matches.
const OlderTrafoType* FindOlderTrafoType(const std::string& name) {
  for (const OlderTrafoType& t : OlderTrafoTypes())
    if (t.name == name) return &t;
  return nullptr;
}

// The placeholder kRotationAxisTitle itself is compared, not the name the view puts in its place.
// "2Theta" gives "degrees", while "H" or "Step" gives an empty unit.
std::string AxisUnitOfTitle(const std::string& title) {
  return title == "2Theta" || title == kRotationAxisTitle ? std::string("degrees") : std::string();
}

}  // namespace kestrel
