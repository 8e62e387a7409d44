/*
 * Turns the efficiency map into an XML text and saves it. EfficiencyComment builds a header from
 * the program, the file path, the creation time and the fit log. EfficiencyFileText writes one
 * element per named detector that has values: one LINE element per row, "#" for empty or
 * non-finite values. SaveEfficiencyFile checks the map, builds that text, parses it into an
 * XmlDocument and saves the document. EfficiencyTargets splits detector group paths into the
 * instrument path and the element names.
 */
#include "fit/efficiency/EfficiencyFileWriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <unistd.h>

#include "support/FormatText.h"
#include "numeric/DoubleMap.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"
#include "xml/XmlText.h"

namespace kestrel {
namespace {

// Local time as day.month.year, two spaces, then the time; EfficiencyComment uses it only when the
// content has no creation time.
std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%d.%m.%Y  %H:%M:%S", &local);
  return text;
}

// Whether detector d of the map has at least one value.
bool HasValues(const DoubleMap& e, int d) {
  const int nx = e.AxisSize(1), ny = e.AxisSize(2);
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x)
      if (e.Value(x, y, d) != EMPTY) return true;
  return false;
}

}  // namespace

std::string CommentSafe(std::string text) {
  // XML comments may not contain "--", so a space goes after the first dash of each pair and the
  // search resumes at that dash. For example, "a---b" becomes "a- - -b".
  for (std::size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at)) text.insert(at + 1, " ");
  // A comment ending in "-" would meet the closing "-->" and form "--", so a trailing space is
  // added.
  if (!text.empty() && text.back() == '-') text += ' ';
  return text;
}

std::string EfficiencyComment(const EfficiencyFileContent& c) {
  return FormatText("Program: %s\nFile: %s\nCreate: %s\n\nFit Log:\n%s\n", c.program.c_str(), c.documentPath.c_str(),
                    (c.created.empty() ? Now() : c.created).c_str(), c.protocol.c_str());
}

void EfficiencyTargets(const std::vector<std::string>& groupPaths, std::string& instrumentPath,
                       std::vector<std::string>& names) {
  names.assign(groupPaths.size(), std::string());
  instrumentPath.clear();
  for (std::size_t d = 0; d < groupPaths.size(); ++d) {
    const std::string& path = groupPaths[d];
    const std::size_t slash = path.rfind('/');
    // Paths with no slash or ending in one keep an empty name.
    if (slash == std::string::npos || slash + 1 >= path.size()) continue;
    const std::string parent = path.substr(0, slash);
    if (instrumentPath.empty()) instrumentPath = parent;
    // Only detectors under the first parent found get a name; an empty name makes
    // EfficiencyFileText skip that detector.
    if (parent == instrumentPath) names[d] = path.substr(slash + 1);
  }
  if (instrumentPath.empty()) instrumentPath = "Root/entry_1/Q4";
}

std::string EfficiencyFileText(const DoubleMap& e, const EfficiencyFileContent& content) {
  // An empty result means nothing to write; SaveEfficiencyFile checks the same shape first so it
  // can give its own message.
  if (e.Dims() != 3 || e.AxisSize(1) < 1 || e.AxisSize(2) < 1 || e.AxisSize(3) < 1) return {};
  const std::string comment = EfficiencyComment(content);
  std::string text = FormatText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\n%s-->\n<Efficiency path=\"%s\">\n",
                                CommentSafe(comment).c_str(), XmlAttributeText(content.instrumentPath).c_str());
  const std::string note = XmlElementText(comment);
  // A file of the detectors' own size loads back without misplaced pixels.
  const int nx = content.pixelsX > 0 ? std::min(content.pixelsX, e.AxisSize(1)) : e.AxisSize(1);
  const int ny = content.pixelsY > 0 ? std::min(content.pixelsY, e.AxisSize(2)) : e.AxisSize(2);
  const int nd = e.AxisSize(3);
  int written = 0;
  for (int d = 0; d < nd; ++d) {
    const std::string name =
        d < static_cast<int>(content.detectorNames.size()) ? content.detectorNames[static_cast<std::size_t>(d)] : "";
    if (name.empty() || !HasValues(e, d)) continue;
    ++written;
    text += FormatText("<%s dimx=\"%d\" dimy=\"%d\">\n", name.c_str(), nx, ny);
    char number[64];
    for (int y = 0; y < ny; ++y) {
      text += FormatText("<LINE%d>\n", y);
      for (int x = 0; x < nx; ++x) {
        const double v = e.Value(x, y, d);
        if (v == EMPTY || !std::isfinite(v)) {
          text += "# ";
        } else {
          std::snprintf(number, sizeof number, "%g ", v);
          text += number;
        }
        // Breaks the row after every tenth value, so 256 columns give 25 full text lines plus one
        // line of 6.
        if ((x + 1) % 10 == 0) text += '\n';
      }
      text += FormatText("\n</LINE%d>\n", y);
    }
    text += "<NOTE>\n" + note + "\n</NOTE>\n";
    text += FormatText("</%s>\n", name.c_str());
  }
  // No named detector with values gives an empty text, which the caller reports as nothing
  // written.
  if (written == 0) return {};
  text += "</Efficiency>\n";
  return text;
}

bool SaveEfficiencyFile(const std::string& path, const DoubleMap& e, const EfficiencyFileContent& content,
                        std::string& message) {
  if (e.Dims() != 3 || e.AxisSize(1) < 1 || e.AxisSize(2) < 1 || e.AxisSize(3) < 1) {
    message = "The efficiency map is not made yet: nothing is written.";
    return false;
  }
  const std::string text = EfficiencyFileText(e, content);
  if (text.empty()) {
    message = "No detector has efficiency values: nothing is written.";
    return false;
  }
  auto doc = XmlDocument::Create();
  if (!doc) {
    message = kNoXmlDomMessage;
    return false;
  }
  // The text is parsed before saving, so a text that is not well-formed XML is reported with the
  // parser's error instead of being written.
  if (!doc->LoadText(text)) {
    message = FormatParseFailure(doc->LastError());
    return false;
  }
  // Written whole or not at all, never over a folder or a special file.
  if (!doc->SaveFile(path)) {
    message = "Can not write " + path + ".";
    return false;
  }
  return true;
}

}  // namespace kestrel
