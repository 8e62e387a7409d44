#pragma once
// Scene data for the POV-Ray ray tracer from a map: height fields of
// triangles ("2D Plane" of one slice, "2D Multi" of every slice), a surface of
// triangles around a threshold in a three-axis map ("3D Object"), and the
// binary density file ("3D Density"). The files hold geometry only.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/ColorRef.h"

namespace kestrel {

class DoubleMap;

struct PovOptions {
  double monitor = 1.0;  // values are value x M
  double factor = 1.0;   // height factor of the height fields
  bool lowLimit = false;
  double low = 0.0;      // also the threshold of "3D Object"
  bool highLimit = false;
  double high = 1.0;
  int slice = -1;        // the slice of "2D Plane" for a three-axis map
  // The colour of a scaled value; empty: no pigment is written.
  std::function<ColorRef(double)> color;
  // Lower and upper value of the colour settings (the density's range).
  double lower = 0.0;
  double upper = 1.0;
};

// The type names in the order the dialog lists them: "2D Plane", and for a
// three-axis map also "3D Object", "2D Multi", "3D Density".
std::vector<std::string> PovTypes(const DoubleMap& map);

// Height-field triangles of the map (two axes) or of slice k (three axes), as
// text with "\n" line ends.
std::string PovPlaneText(const DoubleMap& map, int slice, const PovOptions& options);

// The same triangles handed to `sink` in pieces of about a megabyte, each
// line ended by `lineEnd`: a large map is written without holding its text.
void PovPlaneWrite(const DoubleMap& map, int slice, const PovOptions& options, const char* lineEnd,
                   const std::function<void(std::string_view)>& sink);

// The threshold surface of a three-axis map, as text with "\n" line ends.
std::string PovObjectText(const DoubleMap& map, const PovOptions& options);

// The density file of a three-axis map. False with the reason when the map
// cannot be stored in the format (not three axes, or an axis of more than
// 65535 cells, which the 16-bit header cannot hold).
bool PovDensityBytes(const DoubleMap& map, const PovOptions& options, std::string& bytes, std::string& error);

// "scene.inc" -> "scene_3.inc" for slice 3; a name without the ending ".inc"
// keeps all of it ("scene" -> "scene_3.inc").
std::string PovMultiName(const std::string& fileName, int slice);

// The density file's name: a name ending in "inc" (exactly, case-sensitive)
// ends in "df3" instead; any other name stays.
std::string PovDensityName(const std::string& fileName);

}  // namespace kestrel
