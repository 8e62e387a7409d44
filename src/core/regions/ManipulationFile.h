#pragma once
// The manipulation file: the region list as XML.
//
//   <?xml version="1.0" encoding="UTF-8"?>
//   <!--
//   Program: <program name and version>
//   File: <path of the active document>
//   -->
//   <manipulate>
//   <delete>
//   <Sphere>
//   <Detector name="ADET1" />   (only when the name is not empty; likewise
//   <Entry name="entry_1" />     Entry, From and To)
//   <From name="centre" />
//   <To name="FMHW" />
//   <XAxis name="H" from="1" to="0.1" />   (likewise YAxis, ZAxis, PAxis)
//   ...
//   </Sphere>
//   </delete>
//   </manipulate>
//
// One element per region that holds a region (number != -1, kind not
// empty), named after its kind. Names are escaped as XML wants them;
// numbers are written in the C locale in the shortest form that reads back
// to the same double. Reading appends one region per child element of the
// first "delete" element; the elements of a region are read from that
// region's own element, and a missing one leaves the defaults (a region
// without "Detector" applies to every detector).

#include <string>

#include "regions/Region.h"

namespace kestrel {

// The whole text of the file.
std::string ComposeManipulationText(const RegionSnapshot& regions, const std::string& program,
                                    const std::string& documentPath);

// Composes the text, checks that it parses and writes it to `path`. On
// failure `message` tells why ("At line ..." when the text did not parse,
// "No access to XML DOM." without an XML document) and nothing is written.
bool WriteManipulationFile(const std::string& path, const RegionSnapshot& regions, const std::string& program,
                           const std::string& documentPath, std::string& message);

// Reads the regions of a file into `regions` (which it replaces). A file that
// cannot be read or parsed gives false with the message "Can not load file."
// and leaves `regions` unchanged; so does an XML file whose root element is
// not "manipulate", with a message that says so.
bool ReadManipulationFile(const std::string& path, RegionSnapshot& regions, std::string& message);
// The same from a text held in memory.
bool ReadManipulationText(const std::string& text, RegionSnapshot& regions, std::string& message);

}  // namespace kestrel
