#pragma once
// Writing efficiency XML files (root "Efficiency"), the form the document's
// efficiency reader takes in: the attribute "path" names the group that
// holds the detector groups, one element per detector group with "dimx",
// "dimy", one "LINE<row>" per row (values "%lg ", no value "# ", a line
// break after every tenth value) and the "NOTE" with the comment text.
//
// The path and the element names follow the measurement's own instrument
// group and detector groups, so that a file made from a measurement loads
// back into it (and into every measurement of the same instrument).

#include <string>
#include <vector>

namespace kestrel {

class DoubleMap;

struct EfficiencyFileContent {
  std::string program;        // program name and version
  std::string documentPath;   // the measurement's file
  std::string created;        // "%d.%m.%Y  %H:%M:%S"; now when empty
  std::string protocol;       // the efficiency protocol
  // The group holding the detector groups.
  std::string instrumentPath = "Root/entry_1/Q4";
  // Element name of detector d of the map (third index); a detector without
  // a name, or without any value, is not written.
  std::vector<std::string> detectorNames;
  // The detectors' pixels per row and column; a map larger than that is
  // written at the detectors' size (0: the map's size).
  int pixelsX = 0;
  int pixelsY = 0;
};

// "Program: %s\nFile: %s\nCreate: %s\n\nFit Log:\n%s\n".
std::string EfficiencyComment(const EfficiencyFileContent& content);

// The path and element names for detectors at the given group paths: the
// parent group of the first detector and the last path part of every
// detector below it ("" for detectors elsewhere).
void EfficiencyTargets(const std::vector<std::string>& groupPaths, std::string& instrumentPath,
                       std::vector<std::string>& names);

// The whole file text of efficiency map `e` (x, y, detector); "" when the
// map has not three dimensions of at least 1 or no detector is written.
std::string EfficiencyFileText(const DoubleMap& e, const EfficiencyFileContent& content);

// Checks the text by parsing it and writes it to `path` (through a temporary
// file that replaces the target only when complete). False with `message`
// ("No access to XML DOM.", "At line ...", or why nothing was written).
bool SaveEfficiencyFile(const std::string& path, const DoubleMap& e, const EfficiencyFileContent& content,
                        std::string& message);

// Text made safe for an XML comment ("--" never appears, no trailing "-").
std::string CommentSafe(std::string text);

}  // namespace kestrel
