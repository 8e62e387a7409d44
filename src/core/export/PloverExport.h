#pragma once
// The Plover block file of a transformed map (2-theta channels against the
// steps of a second axis), 8-bit text with CR LF line ends.

#include <string>

#include "numeric/Empty.h"

namespace kestrel {

class DoubleMap;

// What the file tells besides the map.
struct PloverInfo {
  std::string program;      // program name and version, after "PloverFile Typ 2: "
  double monitor = 1.0;     // M: values are value x M
  // The monitor the MON lines name when it differs from M: the values of a
  // map file carry their monitor already (and M is then 1). EMPTY: M.
  double headerMonitor = EMPTY;
  std::string xName;        // the X axis variable ("X-Achse" when empty)
  std::string yName;        // the rotation axis name ("Y-Achse" when empty)
  double runNumber = 0.0;   // "/run_number" of the entry
  std::string vestalFile;   // "/vestal_file" of the entry
  double wavelength = 0.0;  // "/monochromator/wavelength"
  std::string title;        // the view title
  int slice = 0;            // the plane written of a map with three or more axes
};

// An axis name as the file writes it: every character below "!" becomes "_".
std::string PloverName(const std::string& name, const char* fallback);

// The file's text (with "\n" line ends). A map of one channel or one step has
// the step width 0 on that axis; empty cells, and cells whose reference is 0,
// are written as "EMPTY".
std::string PloverText(const DoubleMap& map, const PloverInfo& info);

}  // namespace kestrel
