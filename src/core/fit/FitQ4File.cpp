/*
 * Reads and writes the alignment file as XML, and reads the plain peak list. Saving composes the
 * whole text with Q4FitFileText, has an XmlDocument parse it, and only then writes the file.
 * Loading parses a file or an in-memory text and hands the document to Apply, which reads every
 * element through a Reader into a copy of the caller's settings. The Reader keeps only the first
 * error and ignores every later call, so one bad attribute refuses the whole file, and the
 * caller's settings are assigned only when no error was found. Numbers are written with to_chars
 * and read with from_chars, so neither side depends on the locale.
 */
#include "fit/FitQ4File.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>

#include "support/FormatText.h"
#include "geometry/AngleUnits.h"
#include "numeric/Empty.h"
#include "xml/XmlDocument.h"
#include "xml/XmlMessages.h"
#include "xml/XmlText.h"

namespace kestrel {
namespace {

// Framing line of the pane text; it already ends in CR LF, as every pane line does.
const char* const kSeparator = "======================================\r\n";

// The shortest text that reads back to the same double, whatever the
// program's locale.
std::string Number(double v) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, v);
  return std::string(text, result.ptr);
}

// Three decimals in fixed form, used only for the two-theta the writer adds to each line.
std::string Fixed3(double v) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 3);
  return std::string(text, result.ptr);
}

// A text without leading and trailing blanks.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A whole text as a number (C form, whatever the locale); false otherwise.
template <class T>
bool ParseWhole(std::string_view text, T& value) {
  text = Trimmed(text);
  // from_chars accepts no leading plus sign, so one is dropped here; a text of only "+" is then
  // empty and refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be consumed, so "1.5x" fails, and a value outside the type's range
  // fails too. For a double, "inf" and "nan" do parse, which is why callers check isfinite.
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// A comment may not hold "--" nor end in "-".
std::string CommentText(std::string text) {
  std::size_t at = 0;
  while ((at = text.find("--", at)) != std::string::npos) text.replace(at, 2, "- -");
  // A trailing "-" would run into the "-->" that closes the comment, so a blank is put after it.
  if (!text.empty() && text.back() == '-') text += ' ';
  return text;
}

// Control characters other than tab and line feed do not belong in XML text.
std::string PlainText(const std::string& text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The byte is compared unsigned, so UTF-8 bytes above 0x7F are kept; carriage returns are
    // dropped, leaving LF as the only line end.
    if (u < 0x20 && c != '\n' && c != '\t') continue;
    out += c;
  }
  return out;
}

// One element's attributes read and checked.
class Reader {
 public:
  // The Reader holds only a reference, so the document must outlive it.
  Reader(const XmlDocument& doc) : doc_(doc) {}

  // Reads attribute `name` of the element at `xpath` into value when present.
  void Real(const std::string& xpath, const char* name, double& value, double low, double high, const char* what) {
    // Once an error is held, every read returns at once, so the message names the first bad
    // attribute and later targets stay as they were.
    if (!error_.empty()) return;
    const auto text = Attribute(xpath, name);
    // A missing element or attribute leaves the setting as it was.
    if (!text) return;
    double v = 0;
    // "inf" and "nan" parse but are refused here as not a number.
    if (!ParseWhole(*text, v) || !std::isfinite(v)) {
      Fail(xpath, name, *text, "is not a number");
      return;
    }
    // The EMPTY marker counts as no value: the setting stays, and no range check is made.
    if (v == EMPTY) return;
    // The bounds are inclusive: for the wavelength, 1e-6 and 100 are taken, while 0 is refused.
    if (v < low || v > high) {
      Fail(xpath, name, *text, std::string("is not a usable ") + what);
      return;
    }
    value = v;
  }
  void Integer(const std::string& xpath, const char* name, int& value, long low, long high, const char* what) {
    if (!error_.empty()) return;
    const auto text = Attribute(xpath, name);
    if (!text) return;
    long v = 0;
    if (!ParseWhole(*text, v)) {
      Fail(xpath, name, *text, "is not a whole number");
      return;
    }
    // NO_INT, like EMPTY for reals, leaves the setting unchanged.
    if (v == static_cast<long>(NO_INT)) return;
    if (v < low || v > high) {
      Fail(xpath, name, *text, std::string("is not a usable ") + what);
      return;
    }
    value = static_cast<int>(v);
  }
  void Flag(const std::string& xpath, const char* name, int& value) {
    // Any int except the lowest is accepted, and a flag is stored as written, not reduced to 0 or
    // 1.
    Integer(xpath, name, value, -2147483647L, 2147483647L, "flag");
  }
  const std::string& Error() const { return error_; }
  // True when the element at `xpath` has a "fit" of 0 and no usable
  // "value": a value held without the file saying at what.
  bool HeldWithoutValue(const std::string& xpath) const {
    // Reads the attributes directly and ignores the error state. A "fit" that is absent, or is not
    // a whole number, means the value is not held.
    const auto fit = Attribute(xpath, "fit");
    long flag = 1;
    if (!fit || !ParseWhole(*fit, flag) || flag != 0) return false;
    const auto value = Attribute(xpath, "value");
    double v = 0;
    // A value that is present but not a number also counts as missing here; the Real read of that
    // attribute then refuses the file anyway.
    return !value || !ParseWhole(*value, v) || v == EMPTY;
  }

 private:
  std::optional<std::string> Attribute(const std::string& xpath, const char* name) const {
    const XmlNode node = doc_.SelectSingleNode(xpath);
    // An XPath that matches nothing gives nullopt, just like an absent attribute.
    if (node.IsNull()) return std::nullopt;
    return node.Attribute(name);
  }
  void Fail(const std::string& xpath, const char* name, const std::string& text, const std::string& why) {
    // For example: //Q4Fit/YSD value="abc" is not a number.
    error_ = FormatText("%s %s=\"%s\" %s.", xpath.c_str(), name, text.c_str(), why.c_str());
  }

  const XmlDocument& doc_;
  std::string error_;
};

// The bound for most reals is ±1e6; backgrounds and intensities get ±1e300 instead.
constexpr double kLarge = 1e6;

// All reads go into the copy s, so the caller's settings change only at the end, and only when
// every read succeeded.
Q4FitFileLoad Apply(const XmlDocument& doc, const std::string& path, FitQ4Settings& settings) {
  Q4FitFileLoad result;
  // The root is checked before any read, so a well-formed XML file of another kind is refused with
  // its own message.
  if (doc.DocumentElement().Name() != "Q4Fit") {
    result.message = path + " is no alignment file (its root element is not Q4Fit).";
    return result;
  }
  FitQ4Settings s = settings;
  Reader r(doc);
  // The element and attribute names, MaxInterations and contrain among them, are the ones
  // Q4FitFileText writes, so a saved file reads back whole. A name that differs reads as absent
  // and leaves its setting unchanged.
  r.Real("//Q4Fit/YSD", "value", s.ysd, 1e-6, kLarge, "distance");
  r.Flag("//Q4Fit/YSD", "fit", s.fitYsd);
  r.Real("//Q4Fit/OffsetX", "value", s.offsetX, -kLarge, kLarge, "offset");
  r.Flag("//Q4Fit/OffsetX", "fit", s.fitOffsetX);
  r.Real("//Q4Fit/OffsetY", "value", s.offsetY, -kLarge, kLarge, "offset");
  r.Flag("//Q4Fit/OffsetY", "fit", s.fitOffsetY);
  r.Flag("//Q4Fit/OffsetY", "constrain", s.offsetYConstrain);
  r.Real("//Q4Fit/WaveLength", "value", s.wavelength, 1e-6, 100, "wavelength");
  r.Flag("//Q4Fit/WaveLength", "fit", s.fitWavelength);
  r.Real("//Q4Fit/PixelX", "value", s.pixelX, 1e-9, kLarge, "pixel size");
  r.Flag("//Q4Fit/PixelX", "fit", s.fitPixelX);
  r.Real("//Q4Fit/PixelY", "value", s.pixelY, 1e-9, kLarge, "pixel size");
  r.Flag("//Q4Fit/PixelY", "fit", s.fitPixelY);
  r.Flag("//Q4Fit/PixelY", "constrain", s.pixelYConstrain);
  r.Real("//Q4Fit/Lagrange", "value", s.startLambda, -kLarge, kLarge, "start lambda");
  // Iterations may range from 0 to 10000000; the point step must be at least 1.
  r.Integer("//Q4Fit/MaxInterations", "value", s.maxIterations, 0, 10000000, "number of iterations");
  r.Integer("//Q4Fit/StepSize", "value", s.pointStep, 1, 1000000000, "step size");
  r.Flag("//Q4Fit/OnlyCalculation", "value", s.onlyCalculation);
  r.Flag("//Q4Fit/LayerMode", "value", s.layerMode);
  // At most kQ4Peaks lines can be in use.
  r.Integer("//Q4Fit/MaxUsedPeaks", "value", s.usedPeaks, 0, kQ4Peaks, "number of lines");
  r.Flag("//Q4Fit/RepeatWithOne", "value", s.repeatWithOne);
  r.Real("//Q4Fit/TTHmin", "value", s.tthMin, -kLarge, kLarge, "angle");
  r.Real("//Q4Fit/TTHmax", "value", s.tthMax, -kLarge, kLarge, "angle");
  // Values held without a value in the file: the geometry keeps the value it
  // has, which the protocol names; a detector's angle offset is held at 0
  // (the angle as the measurement gives it), never at a start value
  // another instrument state left in the defaults.
  std::string held;
  // Runs after the reads. A held value has no usable value attribute, so Real left it unchanged,
  // and the value named is the one the settings had on entry.
  auto heldGlobal = [&](const char* element, const char* name, double value) {
    if (r.HeldWithoutValue(std::string("//Q4Fit/") + element))
      held += FormatText("%s gehalten bei %.10g (die Datei nennt keinen Wert)\r\n", name, value);
  };
  heldGlobal("YSD", "YSD", s.ysd);
  heldGlobal("OffsetX", "Det. Offset X", s.offsetX);
  heldGlobal("OffsetY", "Det. Offset Y", s.offsetY);
  heldGlobal("WaveLength", "Wavelength", s.wavelength);
  heldGlobal("PixelX", "Pixelsize X", s.pixelX);
  heldGlobal("PixelY", "Pixelsize Y", s.pixelY);
  for (int d = 0; d < kQ4Detectors; ++d) {
    Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
    const std::string p = FormatText("//Q4Fit/Detectors/Det%d/", d);
    // The check comes before the offset is read. The 0 set here stands when the value is absent or
    // EMPTY, while an unreadable value makes the read below refuse the file.
    if (r.HeldWithoutValue(p + "Offset")) {
      det.angleOffset = 0.0;
      held += FormatText("Det[%2d]: TTH-Offset gehalten bei 0 (die Datei nennt keinen Wert)\r\n", d);
    }
    r.Real(p + "Offset", "value", det.angleOffset, -kLarge, kLarge, "angle offset");
    r.Flag(p + "Offset", "fit", det.fitOffset);
    r.Real(p + "Factor", "value", det.angleFactor, -kLarge, kLarge, "angle factor");
    r.Flag(p + "Factor", "fit", det.fitFactor);
    // A link runs from -1 (none) up to the last detector index, which is 4 with five detectors.
    r.Integer(p + "Factor", "contrain", det.factorLink, -1, kQ4Detectors - 1, "detector link");
    r.Real(p + "Efficiency", "value", det.efficiency, -kLarge, kLarge, "efficiency");
    r.Flag(p + "Efficiency", "fit", det.fitEfficiency);
    r.Real(p + "Background", "value", det.background, -1e300, 1e300, "background");
    r.Flag(p + "Background", "fit", det.fitBackground);
    // Window limits range from -1 up to 1000000.
    r.Integer(p + "WinX1", "value", det.windowLeft, -1, 1000000, "window limit");
    r.Integer(p + "WinX2", "value", det.windowRight, -1, 1000000, "window limit");
    r.Integer(p + "WinY1", "value", det.windowLower, -1, 1000000, "window limit");
    r.Integer(p + "WinY2", "value", det.windowUpper, -1, 1000000, "window limit");
    r.Real(p + "Yoffset", "value", det.yOffset, -kLarge, kLarge, "offset");
    r.Flag(p + "Yoffset", "fit", det.fitYOffset);
    r.Real(p + "Xpixel", "value", det.xPixelFactor, -kLarge, kLarge, "pixel factor");
    r.Flag(p + "Xpixel", "fit", det.fitXPixelFactor);
    r.Real(p + "Ypixel", "value", det.yPixelFactor, -kLarge, kLarge, "pixel factor");
    r.Flag(p + "Ypixel", "fit", det.fitYPixelFactor);
  }
  for (int j = 0; j < kQ4Peaks; ++j) {
    Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
    const std::string p = FormatText("//Q4Fit/Peaks/Peak%d/", j);
    r.Real(p + "Position", "value", peak.position, -kLarge, kLarge, "d-spacing");
    r.Real(p + "FWHMX", "value", peak.fwhmX, -kLarge, kLarge, "width");
    r.Flag(p + "FWHMX", "fit", peak.fitFwhmX);
    r.Real(p + "FWHMY", "value", peak.fwhmY, -kLarge, kLarge, "width");
    r.Flag(p + "FWHMY", "fit", peak.fitFwhmY);
    r.Flag(p + "FWHMY", "constrain", peak.constrain);
    r.Real(p + "Intensity", "value", peak.intensity, -1e300, 1e300, "intensity");
    r.Flag(p + "Intensity", "fit", peak.fitIntensity);
  }
  // On an error, the held lines collected above are dropped together with the copy, and the
  // caller's settings stay untouched.
  if (!r.Error().empty()) {
    result.message = r.Error();
    return result;
  }
  settings = s;
  result.ok = true;
  // The pane text is a separator, the Load line, another separator, then the held lines.
  result.paneText = std::string(kSeparator) + "Load " + path + "\r\n" + kSeparator + held;
  result.heldWithoutValue = held;
  const XmlNode protocol = doc.SelectSingleNode("//Q4Fit/Protocol");
  if (!protocol.IsNull()) {
    std::string text;
    std::string stored = protocol.Text();
    // The line feed the writer puts after the opening tag.
    if (!stored.empty() && stored.front() == '\n') stored.erase(0, 1);
    // LF becomes CR LF for the pane. A CR already in the text is dropped by the control-character
    // test below, so CR LF does not become CR CR LF.
    for (char c : stored) {
      if (c == '\n') {
        text += "\r\n";
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') continue;
      text += c;
    }
    result.paneText += "----------- Load Protocol ------------\r\n  from " + path + "\r\n" + text +
                       "\r\n--------------------------------------\r\n";
  }
  return result;
}

}  // namespace

// Writes the elements in the order Apply reads them. Reals go through Number so they read back
// exactly; ints are written as they stand.
std::string Q4FitFileText(const FitQ4Settings& s, const std::string& program, const std::string& file,
                          const std::string& protocol, bool withProtocol) {
  std::ostringstream out;
  // Program and file go through CommentText because they sit inside an XML comment.
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nProgram: " << CommentText(program)
      << "\nFile: " << CommentText(file) << "\n-->\n<Q4Fit>\n";
  auto valueFit = [&](const char* name, double v, int fit) {
    out << "<" << name << " value = \"" << Number(v) << "\" fit = \"" << fit << "\"/>\n";
  };
  valueFit("YSD", s.ysd, s.fitYsd);
  valueFit("OffsetX", s.offsetX, s.fitOffsetX);
  out << "<OffsetY value = \"" << Number(s.offsetY) << "\" fit = \"" << s.fitOffsetY << "\" constrain = \""
      << s.offsetYConstrain << "\"/>\n";
  valueFit("WaveLength", s.wavelength, s.fitWavelength);
  valueFit("PixelX", s.pixelX, s.fitPixelX);
  out << "<PixelY value = \"" << Number(s.pixelY) << "\" fit = \"" << s.fitPixelY << "\" constrain = \""
      << s.pixelYConstrain << "\"/>\n";
  out << "<Lagrange value = \"" << Number(s.startLambda) << "\"/>\n";
  out << "<MaxInterations value = \"" << s.maxIterations << "\"/>\n";
  out << "<StepSize value = \"" << s.pointStep << "\"/>\n";
  out << "<OnlyCalculation value = \"" << s.onlyCalculation << "\"/>\n";
  out << "<LayerMode value = \"" << s.layerMode << "\"/>\n";
  out << "<MaxUsedPeaks value = \"" << s.usedPeaks << "\"/>\n";
  out << "<RepeatWithOne value = \"" << s.repeatWithOne << "\"/>\n";
  out << "<TTHmin value = \"" << Number(s.tthMin) << "\"/>\n";
  out << "<TTHmax value = \"" << Number(s.tthMax) << "\"/>\n";
  out << "<Detectors>\n";
  for (int d = 0; d < kQ4Detectors; ++d) {
    const Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
    out << "<Det" << d << ">\n";
    out << "<Offset value = \"" << Number(det.angleOffset) << "\" fit = \"" << det.fitOffset << "\" />\n";
    out << "<Factor value = \"" << Number(det.angleFactor) << "\" fit = \"" << det.fitFactor << "\" contrain = \""
        << det.factorLink << "\" />\n";
    out << "<Efficiency value = \"" << Number(det.efficiency) << "\" fit = \"" << det.fitEfficiency << "\" />\n";
    out << "<Background value = \"" << Number(det.background) << "\" fit = \"" << det.fitBackground << "\" />\n";
    out << "<WinX1 value = \"" << det.windowLeft << "\" />\n";
    out << "<WinX2 value = \"" << det.windowRight << "\" />\n";
    out << "<WinY1 value = \"" << det.windowLower << "\" />\n";
    out << "<WinY2 value = \"" << det.windowUpper << "\" />\n";
    out << "<Yoffset value = \"" << Number(det.yOffset) << "\" fit = \"" << det.fitYOffset << "\" />\n";
    out << "<Xpixel value = \"" << Number(det.xPixelFactor) << "\" fit = \"" << det.fitXPixelFactor << "\" />\n";
    out << "<Ypixel value = \"" << Number(det.yPixelFactor) << "\" fit = \"" << det.fitYPixelFactor << "\" />\n";
    out << "</Det" << d << ">\n";
  }
  out << "</Detectors>\n<Peaks>\n";
  for (int j = 0; j < kQ4Peaks; ++j) {
    const Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
    out << "<Peak" << j << ">\n";
    out << "<Position value=\"" << Number(peak.position) << "\"/>\n";
    out << "<FWHMX value=\"" << Number(peak.fwhmX) << "\" fit=\"" << peak.fitFwhmX << "\"/>\n";
    out << "<FWHMY value=\"" << Number(peak.fwhmY) << "\" fit=\"" << peak.fitFwhmY << "\" constrain=\""
        << peak.constrain << "\" />\n";
    out << "<Intensity value=\"" << Number(peak.intensity) << "\" fit =\"" << peak.fitIntensity << "\" />\n";
    // TTHS is for the person reading the file; Apply never reads it. For example, wavelength 1.216
    // and position 2.0 give x = 0.304 and "35.396". A position below half the wavelength, or the
    // -1 of an unused line, puts x outside 0..1, and then no TTHS is written.
    if (s.wavelength != 0 && peak.position != 0) {
      const double x = s.wavelength / peak.position * 0.5;
      if (x >= 0 && x <= 1) out << "<TTHS value=\"" << Fixed3(2 * std::asin(x) * RAD_TO_DEG) << "\" />\n";
    }
    out << "</Peak" << j << ">\n";
  }
  out << "</Peaks>\n";
  // Without withProtocol there is no Protocol element. The LF after the opening tag is the one
  // Apply removes on loading.
  if (withProtocol) out << "<Protocol>\n" << XmlElementText(PlainText(protocol)) << "</Protocol>\n";
  out << "</Q4Fit>\n";
  return out.str();
}

bool SaveQ4FitFile(const std::string& path, const FitQ4Settings& settings, const std::string& program,
                   const std::string& title, const std::string& protocol, bool withProtocol, std::string& message) {
  auto doc = XmlDocument::Create();
  // A null document ends the save with kNoXmlDomMessage.
  if (!doc) {
    message = kNoXmlDomMessage;
    return false;
  }
  const std::string text = Q4FitFileText(settings, program, title, protocol, withProtocol);
  // Because the composed text is parsed before writing, a text that is not well-formed is never
  // saved; the message describes the parse error.
  if (!doc->LoadText(text)) {
    message = FormatParseFailure(doc->LastError());
    return false;
  }
  if (!doc->SaveFile(path)) {
    message = "Can not write " + path + ".";
    return false;
  }
  return true;
}

Q4FitFileLoad LoadQ4FitFile(const std::string& path, FitQ4Settings& settings) {
  Q4FitFileLoad result;
  auto doc = XmlDocument::Create();
  if (!doc) {
    result.message = kNoXmlDomMessage;
    return result;
  }
  if (!doc->LoadFile(path)) {
    const XmlParseError& error = doc->LastError();
    // Only an error that carries a line number is reported as a parse failure; an error without
    // one gets the general cannot-load message.
    result.message = error.line > 0 ? FormatParseFailure(error) : std::string(kCanNotLoadFileMessage);
    return result;
  }
  return Apply(*doc, path, settings);
}

Q4FitFileLoad LoadQ4FitText(const std::string& text, const std::string& path, FitQ4Settings& settings) {
  Q4FitFileLoad result;
  // A plain XmlDocument here, not one from Create, so this path needs no null check.
  XmlDocument doc;
  if (!doc.LoadText(text)) {
    result.message = FormatParseFailure(doc.LastError());
    return result;
  }
  return Apply(doc, path, settings);
}

bool LoadPeakList(const std::string& path, FitQ4Settings& settings, std::string& message) {
  std::ifstream in(path);
  if (!in) {
    message = "Can not read " + path + ".";
    return false;
  }
  // All positions are reset before reading. A shorter list therefore leaves no old lines behind,
  // and a file whose first line is no number leaves none at all; the file did open, so true is
  // returned even then.
  for (auto& peak : settings.peaks) peak.position = -1;
  std::string line;
  int k = 0;
  // At most kQ4Peaks values are taken; lines after the 160th value are not read.
  while (k < kQ4Peaks && std::getline(in, line)) {
    // The number at the start of the line; reading stops at a line without one.
    std::string_view text = Trimmed(line);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double v = 0;
    // Only the leading number counts: "2.35 (111)" gives 2.35. An empty line yields no number and
    // stops reading.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), v);
    if (result.ec != std::errc() && result.ec != std::errc::result_out_of_range) break;
    // A number beyond a double's range is skipped and takes no place.
    if (result.ec == std::errc::result_out_of_range) continue;
    // -1, which marks no line, and inf or nan take no place either.
    if (v == -1 || !std::isfinite(v)) continue;
    settings.peaks[static_cast<std::size_t>(k++)].position = v;
  }
  return true;
}

}  // namespace kestrel
