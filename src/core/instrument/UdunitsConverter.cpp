/*
 * Turns UDunits text into a tag-format units body. Each '#' line closes the open section tag and
 * opens a new one. Every other line is split by a small state machine into name, definition and
 * comment, and written as one NX_CHAR tag through the TagEscape helpers. ConvertUdunitsFile reads
 * the file under the size bound, rejects text that is not UTF-8, and hands the content to
 * ConvertUdunitsText.
 */
#include "instrument/UdunitsConverter.h"

#include <cerrno>
#include <cstring>

#include "instrument/TagEscape.h"
#include "instrument/TagReader.h"
#include "xml/TextEncoding.h"
#include "xml/XmlMessages.h"

namespace kestrel {
namespace {

bool IsBlank(unsigned char c) { return c <= ' '; }

struct UnitLine {
  std::string name;
  std::string definition;
  std::string comment;
};

// States: 0 is the name up to the first blank, 1–2 skip the second word, 3 skips blanks, 4 is the
// definition up to '#' or a control character, 5 skips to '#', and the rest is the comment. For
// example, "m meter length # metre" gives name "m", definition "length" and comment "metre".
UnitLine SplitUnitLine(std::string_view line) {
  UnitLine unit;
  int state = 0;
  for (char ch : line) {
    const auto c = static_cast<unsigned char>(ch);
    switch (state) {
      case 0:  // the unit's name
        if (IsBlank(c))
          state = 1;
        else
          unit.name += ch;
        break;
      case 1:  // up to the second word
        if (!IsBlank(c)) state = 2;
        break;
      case 2:  // the second word
        if (IsBlank(c)) state = 3;
        break;
      case 3:  // up to the definition or the comment
        if (c == '#') {
          state = 6;
        } else if (!IsBlank(c)) {
          unit.definition += ch;
          state = 4;
        }
        break;
      case 4:  // the definition, blanks included
        if (c == '#')
          state = 6;
        else if (c < ' ')
          state = 5;
        else
          unit.definition += ch;
        break;
      case 5:  // up to the comment
        if (c == '#') state = 6;
        break;
      default:  // the comment
        unit.comment += ch;
        break;
    }
  }
  // Only one leading space of the comment is dropped.
  if (!unit.comment.empty() && unit.comment[0] == ' ') unit.comment.erase(0, 1);
  // Blanks before the comment's '#' are no part of the definition.
  while (!unit.definition.empty() && unit.definition.back() == ' ') unit.definition.pop_back();
  return unit;
}

}  // namespace

// Empty lines are skipped, and a '\r' before each '\n' is removed. Unit tags before the first '#'
// line sit directly under <units>.
std::string ConvertUdunitsText(std::string_view text) {
  text = WithoutUtf8Bom(text);
  std::string out = "<Attribute>\n<units>\n";
  std::string section;
  bool inSection = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // On the last line without '\n', pos becomes size + 1, which ends the loop.
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (line[0] == '#') {
      if (inSection) out += "</" + EscapeTagName(section) + ">\n";
      // "# length units" names the section "length_units". A line of only "#" or "#x" gives an
      // empty name.
      section = line.size() > 2 ? std::string(line.substr(2)) : std::string();
      for (char& c : section)
        if (IsBlank(static_cast<unsigned char>(c))) c = '_';
      out += "<" + EscapeTagName(section) + ">\n";
      inSection = true;
      continue;
    }
    const UnitLine unit = SplitUnitLine(line);
    const std::string tag = EscapeTagName(unit.name);
    out += "<" + tag + " type=\"NX_CHAR\"";
    // Without a definition, the tag has no unitsdef attribute; with one, the value reads "name =
    // definition".
    if (!unit.definition.empty()) out += " unitsdef=" + QuoteTagValue(unit.name + " = " + unit.definition);
    out += "> " + BraceTagDoc(unit.comment) + " </" + tag + ">\n";
  }
  if (inSection) out += "</" + EscapeTagName(section) + ">\n";
  out += "</units>\n</Attribute>\n";
  return out;
}

bool ConvertUdunitsFile(const std::string& path, std::string& body, std::string* why, bool* opened) {
  std::string content;
  std::string readWhy;
  if (opened) *opened = false;
  // errno is cleared so that only an error set by this read can be reported. The system's reason
  // is used only for the cannot-open result; otherwise the reader's text is used without its
  // leading '!'.
  errno = 0;
  if (!ReadWholeFile(path, kMaxDefinitionFileSize, content, readWhy)) {
    const int error = errno;
    if (why) *why = readWhy == kFileCanNotOpenResult && error ? std::strerror(error) : readWhy.substr(1);
    return false;
  }
  if (opened) *opened = true;
  if (const std::size_t line = FirstInvalidUtf8Line(content)) {
    if (why) *why = InvalidUtf8Message(line);
    return false;
  }
  body = ConvertUdunitsText(content);
  return true;
}

}  // namespace kestrel
