/*
 * Writes region lists as XML "manipulate" files and reads them back. ComposeManipulationText
 * builds the text by hand: a comment header naming the program and document path, then one element
 * per region inside <delete>. WriteManipulationFile parses that text into an XmlDocument before
 * saving, so a text the parser refuses is never written. The two readers load a document from a
 * file or from text and hand it to ReadDocument. ReadDocument checks the root, numbers the regions
 * from 1 in document order and replaces the caller's snapshot only when every region reads.
 */
#include "regions/ManipulationFile.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "regions/RegionNumbers.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"
#include "xml/XmlText.h"

namespace kestrel {
namespace {

// Larger region files are refused before they are read (a list of a
// million regions stays far below it).
constexpr std::uintmax_t kMaxFileBytes = 256u * 1024u * 1024u;

// A comment must not hold "--" nor end with "-": such runs get a blank.
std::string CommentSafe(const std::string& text) {
  // Puts a blank after any '-' that follows another and after a final '-': "a--b-" becomes "a- -b-
  // ", "---" becomes "- - - ".
  std::string out;
  for (const char c : text) {
    if (c == '-' && !out.empty() && out.back() == '-') out += ' ';
    out += c;
  }
  if (!out.empty() && out.back() == '-') out += ' ';
  return out;
}

void AppendName(std::string& out, const char* element, const std::string& name) {
  // An empty name writes nothing; on reading, NameOf then gives the region's default back.
  if (name.empty()) return;
  out += '<';
  out += element;
  out += " name=\"" + XmlAttributeText(name) + "\" />\n";
}

// An axis is left out when its name is empty, unless it carries limits:
// those would otherwise come back as the default axis with zero limits.
void AppendAxis(std::string& out, const char* element, const RegionAxis& axis) {
  if (axis.name.empty() && axis.from == 0.0 && axis.to == 0.0) return;
  out += '<';
  out += element;
  out += " name=\"" + XmlAttributeText(axis.name) + "\" from=\"" + RoundTripNumber(axis.from) + "\" to=\"" +
         RoundTripNumber(axis.to) + "\" />\n";
}

std::string NameOf(const XmlNode& region, const char* element, const std::string& fallback) {
  // The first child element of that name; a missing element or a missing "name" attribute gives
  // the fallback.
  for (const XmlNode& child : region.Children())
    if (child.IsElement() && child.Name() == element) return child.Attribute("name").value_or(fallback);
  return fallback;
}

// Reads one axis of a region; false with the reason when a limit is not a
// finite number (a region with such a limit would leave out nothing or
// everything without a word).
bool ReadAxis(const XmlNode& region, const char* element, RegionAxis& axis, std::string& problem) {
  // Only the first matching child is read. A limit it does not carry, or an axis element that is
  // missing, keeps the value the axis already had.
  for (const XmlNode& child : region.Children()) {
    if (!child.IsElement() || child.Name() != element) continue;
    if (auto name = child.Attribute("name")) axis.name = *name;
    for (const char* limit : {"from", "to"}) {
      const std::optional<std::string> text = child.Attribute(limit);
      if (!text) continue;
      double v = 0.0;
      if (!ParseNumber(*text, v) || !std::isfinite(v)) {
        problem = std::string("its ") + element + " limit " + limit + "=\"" + *text + "\" is not a finite number";
        return false;
      }
      (limit[0] == 'f' ? axis.from : axis.to) = v;
    }
    return true;
  }
  return true;
}

bool ReadDocument(const XmlDocument& document, RegionSnapshot& regions, std::string& message) {
  // Another XML file (an efficiency file, a parameter file) would give an
  // empty list without a word: it is refused.
  const XmlNode root = document.DocumentElement();
  if (!root || root.Name() != "manipulate") {
    message = "This is not a manipulation file: its root element is <" + (root ? root.Name() : std::string()) +
              ">, not <manipulate>.";
    return false;
  }
  // The first <delete> anywhere in the document; without one the file reads as an empty list.
  const XmlNode list = document.SelectSingleNode("//delete");
  RegionSnapshot read;
  if (list) {
    int number = 0;
    for (const XmlNode& element : list.Children()) {
      // Text and comment children are skipped and take no number.
      if (!element.IsElement()) continue;
      Region region;
      region.number = ++number;
      region.kind = element.Name();
      region.detector = NameOf(element, "Detector", region.detector);
      region.entry = NameOf(element, "Entry", region.entry);
      region.fromName = NameOf(element, "From", region.fromName);
      region.toName = NameOf(element, "To", region.toName);
      std::string problem;
      // The axes are read in order and the first failing one stops the region, its problem naming
      // the element and limit.
      if (!ReadAxis(element, "XAxis", region.x, problem) || !ReadAxis(element, "YAxis", region.y, problem) ||
          !ReadAxis(element, "ZAxis", region.z, problem) || !ReadAxis(element, "PAxis", region.parameter, problem)) {
        message = "Region " + std::to_string(region.number) + " (" + region.kind + ") cannot be read: " + problem +
                  ".";
        return false;
      }
      read.push_back(std::move(region));
    }
  }
  // The caller's snapshot is replaced only here, after every region has been read.
  regions = std::move(read);
  return true;
}

}  // namespace

std::string ComposeManipulationText(const RegionSnapshot& regions, const std::string& program,
                                    const std::string& documentPath) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nProgram: " + CommentSafe(program) +
                    "\nFile: " + CommentSafe(documentPath) + "\n-->\n<manipulate>\n<delete>\n";
  for (const Region& region : regions) {
    // Regions that HoldsRegion rejects are not written.
    if (!region.HoldsRegion()) continue;
    out += '<' + region.kind + ">\n";
    AppendName(out, "Detector", region.detector);
    AppendName(out, "Entry", region.entry);
    AppendName(out, "From", region.fromName);
    AppendName(out, "To", region.toName);
    AppendAxis(out, "XAxis", region.x);
    AppendAxis(out, "YAxis", region.y);
    AppendAxis(out, "ZAxis", region.z);
    AppendAxis(out, "PAxis", region.parameter);
    out += "</" + region.kind + ">\n";
  }
  out += "</delete>\n</manipulate>\n";
  return out;
}

bool WriteManipulationFile(const std::string& path, const RegionSnapshot& regions, const std::string& program,
                           const std::string& documentPath, std::string& message) {
  std::unique_ptr<XmlDocument> document = XmlDocument::Create();
  if (!document) {
    message = kNoXmlDomMessage;
    return false;
  }
  // The composed text goes through the parser first, so a region kind that is not a usable element
  // name fails here with the parser's message.
  if (!document->LoadText(ComposeManipulationText(regions, program, documentPath))) {
    message = FormatParseFailure(document->LastError());
    return false;
  }
  if (!document->SaveFile(path)) {
    message = "Can not write file " + path + ".";
    return false;
  }
  message.clear();
  return true;
}

bool ReadManipulationFile(const std::string& path, RegionSnapshot& regions, std::string& message) {
  std::error_code error;
  // The error_code overload reports a missing or unreadable file through `error` instead of
  // throwing; it is checked together with the size.
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  std::unique_ptr<XmlDocument> document = XmlDocument::Create();
  if (!document) {
    message = kNoXmlDomMessage;
    return false;
  }
  // The size limit is checked before the file is parsed.
  if (error || size > kMaxFileBytes || !document->LoadFile(path)) {
    message = kCanNotLoadFileMessage;
    return false;
  }
  // The message is cleared first, so it stays empty when ReadDocument succeeds.
  message.clear();
  return ReadDocument(*document, regions, message);
}

bool ReadManipulationText(const std::string& text, RegionSnapshot& regions, std::string& message) {
  std::unique_ptr<XmlDocument> document = XmlDocument::Create();
  if (!document) {
    message = kNoXmlDomMessage;
    return false;
  }
  if (!document->LoadText(text)) {
    message = kCanNotLoadFileMessage;
    return false;
  }
  message.clear();
  return ReadDocument(*document, regions, message);
}

}  // namespace kestrel
