/*
 * Builds, writes and reads the fit configuration: a two-page background default, typed reads of
 * the "General" settings with fallbacks, and the conversion of all pages to and from XML text.
 * Saving renders the pages to text, has an XML document parse that text, then saves the document.
 * Loading reads the bytes, refuses invalid UTF-8, parses them and hands the tree to Apply, which
 * edits a copy of the configuration and commits it only when every present value is usable.
 * Numbers go out through std::to_chars in shortest round-trip form and come back through
 * std::from_chars, so a save followed by a load gives each double back exactly.
 */
#include "fit/background/FitConfigure.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

#include "support/FormatText.h"
#include "fit/efficiency/EfficiencyFileWriter.h"
#include "xml/TextEncoding.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"
#include "xml/XmlText.h"

namespace kestrel {
namespace {

constexpr char kRoot[] = "FitConfigure";
constexpr char kPageNameMissing[] = "Page Name not defined!";

// Shortest text that reads back to the same double, C form.
std::string RealText(double v, bool scientific) {
  char text[64];
  const auto result = scientific ? std::to_chars(text, text + sizeof text, v, std::chars_format::scientific)
                                 : std::to_chars(text, text + sizeof text, v);
  // On a conversion error the text falls back to "0". The 64-byte buffer is longer than any
  // double's shortest form.
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("0");
}

// Accepts surrounding blanks and one leading '+', which std::from_chars alone rejects. The whole
// trimmed text must be consumed, so "1.5x" or "1 2" fails, and infinities and NaN are refused.
// Example: " +2.5e3 " is trimmed to "+2.5e3", the '+' is skipped and 2500 results.
bool ParseReal(const std::string& text, double& v) {
  std::size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return false;
  std::size_t b = text.find_last_not_of(" \t\r\n") + 1;
  const char* first = text.data() + a;
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, text.data() + b, v);
  return result.ec == std::errc() && result.ptr == text.data() + b && std::isfinite(v);
}

// Uses the same trimming and '+' rule as ParseReal, in base 10. A decimal point fails because the
// text is not fully consumed, so "10.0" is not a whole number. A value beyond long long gives
// result_out_of_range and also fails.
bool ParseInteger(const std::string& text, long long& v) {
  std::size_t a = text.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return false;
  std::size_t b = text.find_last_not_of(" \t\r\n") + 1;
  const char* first = text.data() + a;
  if (*first == '+') ++first;
  const auto result = std::from_chars(first, text.data() + b, v);
  return result.ec == std::errc() && result.ptr == text.data() + b;
}

// Builds the text for the value attribute. Bool shares the integer field and is written as its
// number. Double uses the shortest plain form and Science always uses an exponent, so 2500 becomes
// "2500" or "2.5e+03".
std::string SettingValue(const FitSetting& s) {
  switch (s.type) {
    case FitSettingType::String: return s.text;
    case FitSettingType::Integer:
    case FitSettingType::Bool: return std::to_string(s.integer);
    case FitSettingType::Double: return RealText(s.real, false);
    case FitSettingType::Science: return RealText(s.real, true);
  }
  // Reached only for a type value outside the enumerators, which writes an empty value.
  return {};
}

}  // namespace

// These names are the element tags in the file. Apply compares a child's tag with the name of the
// setting's defined type, so a setting written under another tag is ignored on load.
const char* FitSettingTypeName(FitSettingType type) {
  switch (type) {
    case FitSettingType::String: return "String";
    case FitSettingType::Integer: return "Integer";
    case FitSettingType::Double: return "Double";
    case FitSettingType::Bool: return "Bool";
    case FitSettingType::Science: return "Science";
  }
  return "";
}

// Names are not checked for duplicates. Defining a name twice keeps both entries, and Find returns
// the newer one because it sits first.
void FitConfigPage::Define(const std::string& name, FitSettingType type, const std::string& text, long long integer,
                           double real) {
  FitSetting s;
  s.name = name;
  s.type = type;
  s.text = text;
  s.integer = integer;
  s.real = real;
  settings.insert(settings.begin(), s);
}

// Linear, case-sensitive search where the first match wins.
FitSetting* FitConfigPage::Find(const std::string& name) {
  for (FitSetting& s : settings)
    if (s.name == name) return &s;
  return nullptr;
}

const FitSetting* FitConfigPage::Find(const std::string& name) const {
  for (const FitSetting& s : settings)
    if (s.name == name) return &s;
  return nullptr;
}

FitConfigure FitConfigure::BackgroundDefaults() {
  FitConfigure c;
  c.general.name = "General";
  // Each default matches the fallback used by the getter of the same name, so a page lacking a
  // setting reads like the defaults.
  c.general.Define("Lambda", FitSettingType::Double, "", 0, 0.001);
  c.general.Define("MaxIter", FitSettingType::Integer, "", 10, 0);
  c.general.Define("StepSize", FitSettingType::Integer, "", 1, 0);
  c.general.Define("OnlyCalc", FitSettingType::Integer, "", 0, 0);
  c.general.Define("RepeatOneStep", FitSettingType::Integer, "", 0, 0);
  c.general.Define("LastCal", FitSettingType::Integer, "", 0, 0);
  c.general.Define("Comment", FitSettingType::String, "", 0, 0);
  c.general.Define("SingleThread", FitSettingType::Integer, "", 1, 0);
  c.general.Define("SigmaLimit", FitSettingType::Double, "", 0, -1.0);
  c.background.name = "Background";
  const char* names[10] = {"Factor X", "Factor Y", "Factor Z", "a0", "a1", "a2", "a3", "a4", "a5", "a6"};
  // The three factors start at 1 with a positive lower bound of 2e-308, and a0..a6 start at 0 with
  // bounds of ±1e308. None is marked fitted, because FitPageParameter::fit starts at 0.
  for (int i = 0; i < 10; ++i) {
    FitPageParameter p;
    p.name = names[i];
    p.value = i < 3 ? 1.0 : 0.0;
    p.lower = i < 3 ? 2e-308 : -1e308;
    p.upper = 1e308;
    c.background.parameters.push_back(p);
  }
  return c;
}

// Sums over both pages. With the defaults, General has no parameters and Background has ten,
// giving 10.
int FitConfigure::ParameterCount() const {
  int n = 0;
  for (const FitConfigPage* page : Pages()) n += static_cast<int>(page->parameters.size());
  return n;
}

namespace {
// A setting found by name is read from its integer or real field whatever its stored type; the
// fallback applies only when the name is absent.
long long IntegerOf(const FitConfigPage& page, const char* name, long long fallback) {
  const FitSetting* s = page.Find(name);
  return s ? s->integer : fallback;
}
double RealOf(const FitConfigPage& page, const char* name, double fallback) {
  const FitSetting* s = page.Find(name);
  return s ? s->real : fallback;
}
// Saturates at ±2147483647 instead of wrapping, so an integer setting of 5000000000 reads as
// 2147483647.
int ClampInt(long long v) { return static_cast<int>(std::clamp<long long>(v, -2147483647LL, 2147483647LL)); }
}  // namespace

double FitConfigure::Lambda() const { return RealOf(general, "Lambda", 0.001); }
int FitConfigure::MaxIter() const { return ClampInt(IntegerOf(general, "MaxIter", 10)); }
int FitConfigure::StepSize() const { return ClampInt(IntegerOf(general, "StepSize", 1)); }
int FitConfigure::OnlyCalc() const { return ClampInt(IntegerOf(general, "OnlyCalc", 0)); }
int FitConfigure::RepeatOneStep() const { return ClampInt(IntegerOf(general, "RepeatOneStep", 0)); }
int FitConfigure::LastCal() const { return ClampInt(IntegerOf(general, "LastCal", 0)); }
std::string FitConfigure::Comment() const {
  const FitSetting* s = general.Find("Comment");
  return s ? s->text : std::string();
}
int FitConfigure::SingleThread() const { return ClampInt(IntegerOf(general, "SingleThread", 1)); }
double FitConfigure::SigmaLimit() const { return RealOf(general, "SigmaLimit", -1.0); }

// Only a setting that already exists on General is changed, and an unknown name is ignored. The
// field written depends on which setter is called, not on the setting's type.
void FitConfigure::SetInteger(const std::string& name, long long value) {
  if (FitSetting* s = general.Find(name)) s->integer = value;
}
void FitConfigure::SetReal(const std::string& name, double value) {
  if (FitSetting* s = general.Find(name)) s->real = value;
}
void FitConfigure::SetText(const std::string& name, const std::string& value) {
  if (FitSetting* s = general.Find(name)) s->text = value;
}

// Pages without a name are left out. Settings are written in list order, then parameters as "Fit"
// elements with the value in scientific form and the fit flag. Lower and upper bounds are not
// written, so on load they come from the configuration being loaded into.
std::string FitConfigureText(const FitConfigure& config, const std::string& program, const std::string& title) {
  std::string text = FormatText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nProgram: %s\nFile: %s\n-->\n<%s>\n",
                                CommentSafe(program).c_str(), CommentSafe(title).c_str(), kRoot);
  for (const FitConfigPage* page : config.Pages()) {
    if (page->name.empty()) continue;
    text += "<" + page->name + ">";
    for (const FitSetting& s : page->settings)
      text += FormatText("<%s %s=\"%s\" %s=\"%s\" />\r\n", FitSettingTypeName(s.type), "name",
                         XmlAttributeText(s.name).c_str(), "value", XmlAttributeText(SettingValue(s)).c_str());
    for (const FitPageParameter& p : page->parameters)
      text += FormatText("<%s %s=\"%s\" %s=\"%s\" %s=\"%d\" />\r\n", "Fit", "name", XmlAttributeText(p.name).c_str(),
                         "value", RealText(p.value, true).c_str(), "fit", p.fit);
    text += "</" + page->name + ">\r\n";
  }
  text += FormatText("</%s>\n", kRoot);
  return text;
}

bool SaveFitConfigure(const std::string& path, const FitConfigure& config, const std::string& program,
                      const std::string& title, std::string& message) {
  // An unnamed page only sets the message and does not stop the save, so the message can be set
  // even when true is returned.
  for (const FitConfigPage* page : config.Pages())
    if (page->name.empty()) message = kPageNameMissing;
  auto doc = XmlDocument::Create();
  if (!doc) {
    message = kNoXmlDomMessage;
    return false;
  }
  // The text is parsed before anything is written, so text the XML reader rejects is reported with
  // its parse position and no file is touched.
  if (!doc->LoadText(FitConfigureText(config, program, title))) {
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

namespace {

// Works on a copy so that a refused value leaves config unchanged. For each named page it applies
// every top-level element with that page's name, in document order, so a later one overrides an
// earlier one. Children without a name, unknown names, tags that differ from the setting's type
// name and empty values are ignored rather than refused.
bool Apply(const XmlDocument& doc, const std::string& path, FitConfigure& config, std::string& message) {
  const XmlNode root = doc.DocumentElement();
  if (!root || root.Name() != kRoot) {
    message = "No FitConfigure element.";
    return false;
  }
  FitConfigure result = config;
  result.configFile = path;
  for (FitConfigPage* page : result.Pages()) {
    if (page->name.empty()) {
      message = kPageNameMissing;
      continue;
    }
    for (const XmlNode& element : root.Children()) {
      if (!element.IsElement() || element.Name() != page->name) continue;
      for (const XmlNode& child : element.Children()) {
        if (!child.IsElement()) continue;
        const std::optional<std::string> name = child.Attribute("name");
        if (!name) continue;
        const std::string tag = child.Name();
        const std::string value = child.Attribute("value").value_or("");
        // A value that is there must be usable: the reason names the
        // element as the alignment file's reader does.
        auto refuse = [&](const std::string& why) {
          message = FormatText("FitConfigure/%s/%s name=\"%s\" value=\"%s\" %s.", page->name.c_str(), tag.c_str(),
                               name->c_str(), value.c_str(), why.c_str());
          return false;
        };
        // A "Fit" element updates every parameter of the page with that name. An empty value keeps
        // the current value and an empty fit keeps the flag. Any fit text other than "0" marks the
        // parameter fitted, so fit="2" gives 1.
        if (tag == "Fit") {
          const std::string fit = child.Attribute("fit").value_or("");
          for (FitPageParameter& p : page->parameters) {
            if (p.name != *name) continue;
            double v = 0;
            if (!value.empty() && (!ParseReal(value, v) || !std::isfinite(v))) return refuse("is not a number");
            if (!value.empty()) p.value = v;
            if (!fit.empty()) p.fit = fit == "0" ? 0 : 1;
          }
          continue;
        }
        FitSetting* s = page->Find(*name);
        if (!s || tag != FitSettingTypeName(s->type) || value.empty()) continue;
        switch (s->type) {
          case FitSettingType::String: s->text = value; break;
          case FitSettingType::Integer: {
            long long v = 0;
            if (!ParseInteger(value, v)) return refuse("is not a whole number");
            // Only MaxIter (0..10000000) and StepSize (1..1000000000) are range-checked, so
            // StepSize="0" is refused. Other integers take any long long.
            if (*name == "MaxIter" && (v < 0 || v > 10000000)) return refuse("is not a usable number of iterations");
            if (*name == "StepSize" && (v < 1 || v > 1000000000)) return refuse("is not a usable step size");
            s->integer = v;
            break;
          }
          case FitSettingType::Double:
          case FitSettingType::Science: {
            double v = 0;
            if (!ParseReal(value, v) || !std::isfinite(v)) return refuse("is not a number");
            s->real = v;
            break;
          }
          // Only the exact text "0" is false; "false" or " 0" counts as 1.
          case FitSettingType::Bool: s->integer = value == "0" ? 0 : 1; break;
        }
      }
    }
  }
  // Reached only when nothing was refused, so config changes all at once or not at all.
  config = result;
  return true;
}

}  // namespace

bool LoadFitConfigure(const std::string& path, FitConfigure& config, std::string& message) {
  auto doc = XmlDocument::Create();
  if (!doc) {
    message = kNoXmlDomMessage;
    return false;
  }
  std::string bytes;
  {
    // Read in binary, so the parser sees the original bytes, including any byte-order mark.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      message = kCanNotLoadFileMessage;
      return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A read error partway through sets bad. Reaching end of file sets only eof and fail, which is
    // expected after the range read.
    if (in.bad()) {
      message = kCanNotLoadFileMessage;
      return false;
    }
  }
  // Bytes that are no UTF-8 in a file read as UTF-8 would be written back
  // into a file declared UTF-8: refused, with their line.
  if (XmlBytesAreUtf8(bytes)) {
    // The UTF-8 line check runs only when XmlBytesAreUtf8 accepts the bytes; other encodings go
    // straight to the parser.
    if (const std::size_t line = FirstInvalidUtf8Line(WithoutUtf8Bom(bytes))) {
      message = InvalidUtf8Message(line);
      return false;
    }
  }
  if (!doc->LoadBytes(bytes)) {
    const XmlParseError& error = doc->LastError();
    // A parse error without a line number is reported as the generic load failure rather than a
    // position.
    message = error.line > 0 ? FormatParseFailure(error) : std::string(kCanNotLoadFileMessage);
    return false;
  }
  return Apply(*doc, path, config, message);
}

// Checks UTF-8 unconditionally instead of asking XmlBytesAreUtf8, and uses a locally constructed
// document instead of XmlDocument::Create. The path is used only as configFile.
bool LoadFitConfigureText(const std::string& text, const std::string& path, FitConfigure& config,
                          std::string& message) {
  XmlDocument doc;
  if (const std::size_t line = FirstInvalidUtf8Line(WithoutUtf8Bom(text))) {
    message = InvalidUtf8Message(line);
    return false;
  }
  if (!doc.LoadText(text)) {
    message = FormatParseFailure(doc.LastError());
    return false;
  }
  return Apply(doc, path, config, message);
}

}  // namespace kestrel
