/*
 * Writes the file that the "Create XML" dialog asks for. WriteCreateXml first computes the target
 * path and the comment header. It then builds the body for the chosen mode: the control-data tag
 * text from ControlDataText, the converted UDunits text, or an empty group. The text is written in
 * one go through ReplaceFileContents, and for control data the summary of the data files read is
 * shown only after a successful write. Errors are shown to the user, and the returned result
 * records the target and whether it was written.
 */
#include "instrument/CreateXmlFiles.h"

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/TagEscape.h"
#include "instrument/TagKeywords.h"
#include "instrument/UdunitsConverter.h"

namespace kestrel {
namespace {

// Failures beyond this many are counted, not listed.
constexpr std::size_t kListedFailures = 20;

// Example: with 25 failures, the first 20 reasons are listed, followed by "... and 5 more". When
// there are no failures, nothing is shown unless no data file was found at all.
void ReportData(const DatWalkReport& report, const std::string& directory) {
  if (report.files == 0 && report.failures.empty()) {
    ShowMessage(FormatText("No data files (*DAT) found below %s", directory.c_str()));
    return;
  }
  if (report.failures.empty()) return;
  std::string text = FormatText("%d of %d data files could not be read completely:", report.files - report.converted,
                                report.files);
  for (std::size_t i = 0; i < report.failures.size() && i < kListedFailures; ++i) text += "\n" + report.failures[i];
  if (report.failures.size() > kListedFailures)
    text += FormatText("\n... and %zu more", report.failures.size() - kListedFailures);
  ShowMessage(text);
}

}  // namespace

// Cuts at the first dot, so "base.v2.xml" gives "base".
std::string CreateXmlStem(const std::string& xmlName) {
  const std::size_t dot = xmlName.find('.');
  return dot == std::string::npos ? std::string("empty") : xmlName.substr(0, dot);
}

std::string CreateXmlHeader(const CreateXmlRequest& r) {
  std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  header += "<!--\n";
  header += "URL:     " + r.url + "\n";
  header += "Editor:  " + r.editor + "\n";
  header += "$Id: " + r.xmlName + ", " + r.id + " $\n";
  header += "\n";
  header += r.comment + "\n";
  header += "-->\n";
  return header;
}

std::string CreateXmlTarget(const CreateXmlRequest& request) {
  std::string target = request.path;
  // Adds a '/' to an empty path as well, which makes "/" plus the name.
  if (target.empty() || target.back() != '/') target += '/';
  return target + request.xmlName;
}

// The single child of root collects whatever ConvertDatDirectory produces. The walk's counts and
// failures come back through `report`.
std::string ControlDataText(const std::string& header, const std::string& directory, DatWalkReport& report) {
  DefinitionNode root;
  root.name = "$VestalDat";
  root.className = defclass::kVestal;
  root.type = defclass::kGroupType;
  root.doc = header;
  DefinitionNode* modules = root.AppendChild();
  report = ConvertDatDirectory(directory, *modules);
  // Without any value the child stays unnamed: no module to write.
  if (modules->name.empty() && !modules->firstChild && !modules->next) root.DestroyChildren();
  return ComposeTagText(root, TagKeywords::Plain(), false);
}

CreateXmlResult WriteCreateXml(const CreateXmlRequest& request) {
  CreateXmlResult result;
  result.target = CreateXmlTarget(request);
  const std::string header = CreateXmlHeader(request);
  std::string text;
  // Any mode other than the two handled cases, kEmptyFile included, writes the header with an
  // empty group picked by the mask.
  switch (request.mode) {
    case createxml::kControlData:
      text = ControlDataText(header, request.datDirectory, result.data);
      break;
    case createxml::kUnits: {
      std::string body;
      std::string why;
      bool opened = false;
      if (!ConvertUdunitsFile(request.udunitsFile, body, &why, &opened)) {
        // A file that could not be opened is said so; one that was read but
        // refused is named with the reason alone.
        ShowMessage(opened ? request.udunitsFile + ": " + why
                           : std::string(kUnableToOpenReadFile) + "\n" + request.udunitsFile + ": " + why);
        // Returns before anything is written, with `written` still false.
        return result;
      }
      text = header + body;
      break;
    }
    default:
      text = header;
      if (request.mask & createxml::kMaskResources)
        text += "<NXvestal name=" + QuoteTagValue("$" + CreateXmlStem(request.xmlName)) + ">\n</NXvestal>\n";
      else
        text += "<Attribute>\n</Attribute>\n";
      break;
  }
  std::string why;
  // The whole text is built before this point, so a failure in any mode leaves the target as it
  // was.
  if (!ReplaceFileContents(result.target, text, &why)) {
    ShowMessage(UnableToWriteMessage(result.target, why));
    return result;
  }
  result.written = true;
  // The data report waits until the file exists, so the user learns of unread data files only once
  // the list has been written.
  if (request.mode == createxml::kControlData) ReportData(result.data, request.datDirectory);
  return result;
}

}  // namespace kestrel
