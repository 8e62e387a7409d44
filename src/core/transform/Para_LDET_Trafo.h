#pragma once
// The parameters of a detector transformation ("Transformation Dialog"):
// the type, the run variable, the size of the created map, the reciprocal
// lattice, the flat-cone geometry, tilts, row limits, the corrections to
// apply and the detector process list whose active items are the data sets.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "geometry/process/DetectorProcessList.h"

namespace kestrel {

class DoubleMap;

// A transformation type the engine offers: its name and the flags the
// dialog enables its controls by.
struct TrafoModeDescriptor {
  std::string name;
  int mode = -1;
  bool threeD = false;      // a third axis (the Z size is used)
  bool reciprocal = false;  // the "HKL Tranfomation Parameter" group
  bool thirdFlag = false;   // carried, not read
  int optionMask = 0;       // bit 1: "Check Range before Start"; bit 2: the flip radios
};

// The engine's types, in the order the dialog lists them.
const std::vector<TrafoModeDescriptor>& ListModes();
// The mode number of a type name (exact match), -1 for any other name.
int ModeIndexOf(const std::string& typeName);
// The descriptor of a type name, or null.
const TrafoModeDescriptor* FindMode(const std::string& typeName);

enum class TrafoFlip { None = 0, Horizontal = 1, Vertical = 2 };

class Para_LDET_Trafo {
 public:
  std::string transformationType = "Angle Space (Linear Det)";
  std::string runVariable = "OMGS";
  std::string runVariablePath = "/sample/irelec_cradle/OMGS/value";
  int pixelsX = 500;  // created array, X and Y 5 to 10000
  int pixelsY = 500;
  int pixelsZ = 0;
  double omegaOffset = 0.0;  // degrees
  double latticeA = 0.0;
  double latticeB = 0.0;
  double latticeC = 0.0;
  int reciprocalAngstrom = 0;  // "reziproke Angstr."
  double wavelength = 1.0;
  int copies = 1;  // "Multiplication", 1 to 12
  double flatConeAngle = 0.0;  // default flat-cone angle, degrees
  std::string flatConePath = "Root/entry_1/Q4/flat_cone_angle/value";
  double tiltVertical = 0.0;    // t1, degrees
  double tiltHorizontal = 0.0;  // t2, degrees
  double heightOffset = 0.0;
  double rowUp = 255.0;  // "LDET Simulation" limits
  double rowLow = 0.0;
  int checkRange = 0;      // "Check Range before Start"
  int useDeleteList = 0;   // "Use Delete List"
  int backgroundReference = 0;  // "Background Ref."
  const DoubleMap* referenceMap = nullptr;  // map of the chosen background view (not owned)
  int interpolation = -1;  // stored only
  TrafoFlip flip = TrafoFlip::None;
  // Size presets: reciprocal types, other types (2theta cells for one-pixel
  // resolution, 361, 256).
  std::array<int, 3> reciprocalPreset{750, 750, 256};
  std::array<int, 3> anglePreset{3001, 361, 256};
  std::array<bool, 3> sizeEdited{false, false, false};
  DetectorProcessList processList;

  // Lattice scale factors: the lattice length, or 2 pi when it is 0 or the
  // "reziproke Angstr." flag is set.
  double ScaleA() const;
  double ScaleB() const;
  double ScaleC() const;

  // Sets every size the user has not edited from the preset of the type's
  // Reciprocal flag.
  void ApplySizePresets(bool reciprocal);
};

}  // namespace kestrel
