#pragma once
// The values the mapping projections (modes 7 to 9) take from the linear
// detector transformation's parameter record.

#include <string>

namespace kestrel {

struct ProjectionMapRecord {
  int pixelsX = 0;          // N: columns of the created map
  int pixelsY = 0;          // M: rows of the created map
  double omegaOffset = 0.0;  // degrees
  double latticeA = 0.0;
  double latticeB = 0.0;
  double wavelength = 1.0;
  int multiplication = 1;    // rotated copies, 1 to 12
  double flatConeAngle = 0.0;  // degrees
  bool reciprocalAngstrom = false;  // "reziproke Angstr."
  std::string runVariablePath;
};

}  // namespace kestrel
