#pragma once
// What the "Create XML" dialog writes: an empty definition file with a
// standard header, a units file converted from UDunits text, or the list of
// the control system's values read from a directory of data files.

#include <string>

#include "instrument/RawFilter.h"

namespace kestrel {

namespace createxml {
inline constexpr int kEmptyFile = 0;
inline constexpr int kControlData = 1;  // the control system's values from DAT files
inline constexpr int kUnits = 2;        // units from a UDunits file
// Bits of the mask of allowed modes.
inline constexpr int kMaskResources = 1;   // control data; an empty file holds an "NXvestal" group
inline constexpr int kMaskAttributes = 2;  // units; an empty file holds an "Attribute" group
}  // namespace createxml

struct CreateXmlRequest {
  int mode = createxml::kEmptyFile;
  int mask = createxml::kMaskResources;
  std::string xmlName;  // the file to write, with extension
  std::string path;     // its folder
  std::string url;
  std::string editor;
  std::string id;
  std::string comment;
  std::string udunitsFile;   // mode kUnits
  std::string datDirectory;  // mode kControlData
};

// The text of the file name before its first '.', or "empty" without a '.'.
std::string CreateXmlStem(const std::string& xmlName);
// The XML declaration and the comment header with URL, editor, id and comment.
std::string CreateXmlHeader(const CreateXmlRequest& request);
// The folder, a '/' unless it ends with one, and the file name.
std::string CreateXmlTarget(const CreateXmlRequest& request);

struct CreateXmlResult {
  bool written = false;
  std::string target;
  DatWalkReport data;  // mode kControlData: the data files read
};

// Writes the file of the request's mode. Failures are shown (the file cannot
// be written: "Unable to open write file"; the UDunits file cannot be read:
// "Unable to open read file", and nothing is written); data files that could
// not be read are counted and shown with their reasons.
CreateXmlResult WriteCreateXml(const CreateXmlRequest& request);

// The control-system list of a directory of data files as the tag-format
// text that WriteCreateXml writes in mode kControlData.
std::string ControlDataText(const std::string& header, const std::string& directory, DatWalkReport& report);

inline constexpr char kUnableToOpenReadFile[] = "Unable to open read file";

}  // namespace kestrel
