/*
 * Reads and writes the text of colour-scale files. ParseSca cuts the text into lines at LF, drops
 * CR and other control bytes, and turns TABs into spaces. It hands each line to ReadLine, which
 * splits it into words and fills either the settings or a new colour point through the number
 * readers. Everything is built in a local ScaContent that reaches the caller only after every line
 * has passed. FormatSca goes the other way: it writes all points first, then the flagged settings
 * in a fixed order, whatever order they had when read.
 */
#include "graphics/ScaFile.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace kestrel {
namespace {

// Longest word: any double written with "%f" (up to 317 characters) fits.
constexpr std::size_t kMaxWord = 400;

// Accepts exactly one finite real and nothing else. A leading '+' is stripped first because
// from_chars refuses it, so "+1.5" gives 1.5 but "+" alone or "++1" fail. Trailing text ("1.5x"),
// an out-of-range value, "inf" and "nan" are all refused, and `value` is left untouched on
// failure.
bool ReadReal(std::string_view word, double& value) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  double v = 0.0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// An integer of the file: accepts the range of int32 and of uint32 (colours
// written by other programs as unsigned); stored as its low 32 bits.
bool ReadInteger(std::string_view word, std::int64_t& value, std::int64_t low, std::int64_t high) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return false;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || end != word.data() + word.size() || v < low || v > high) return false;
  value = v;
  return true;
}

// The range runs from the int32 minimum to the uint32 maximum, and the low 32 bits are kept. So
// "-1" and "4294967295" both give 0xFFFFFFFF, and AppendInt later writes that colour back as "-1".
bool ReadColor(std::string_view word, ColorRef& color) {
  std::int64_t v = 0;
  if (!ReadInteger(word, v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::uint32_t>::max()))
    return false;
  color = static_cast<ColorRef>(static_cast<std::uint64_t>(v) & 0xFFFFFFFFu);
  return true;
}

// Only spaces separate words, because ParseSca has already turned TABs into spaces. Runs of spaces
// and leading or trailing spaces produce no empty words.
std::vector<std::string_view> SplitWords(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

enum class Key { None, MinVal, MinCol, MaxVal, MaxCol, EmpCol };

// Matches by prefix, so "MinVal:0.5" and "MinVal:" both match, while "MinValue" (no colon) does
// not. `length` receives the keyword's length, colon included, so the caller can cut the value off
// the same word.
Key KeyOf(std::string_view word, std::size_t& length) {
  static constexpr std::pair<const char*, Key> keys[] = {
      {"MinVal:", Key::MinVal}, {"MinCol:", Key::MinCol}, {"MaxVal:", Key::MaxVal},
      {"MaxCol:", Key::MaxCol}, {"EmpCol:", Key::EmpCol}};
  for (const auto& [name, key] : keys) {
    length = std::strlen(name);
    if (word.substr(0, length) == name) return key;
  }
  return Key::None;
}

// Applies one line; false with the reason.
bool ReadLine(std::string_view line, ScaContent& content, std::string& reason) {
  const std::vector<std::string_view> words = SplitWords(line);
  // A line that is empty or holds only spaces adds nothing and is not an error.
  if (words.empty()) return true;
  for (std::string_view w : words)
    if (w.size() > kMaxWord) {
      reason = "word longer than " + std::to_string(kMaxWord) + " characters";
      return false;
    }
  std::size_t keyLength = 0;
  const Key key = KeyOf(words.front(), keyLength);
  if (key != Key::None) {
    // The value is the text after the colon: the rest of the first word or
    // the next word.
    std::string_view value = words.front().substr(keyLength);
    std::size_t valueWords = words.size() - 1;
    // Example: in "MinVal: 5" the first word is only the keyword, so the second word becomes the
    // value. "MinVal:5 6" and "MinVal: 5 6" leave extra words and fail, and "MinVal:" alone fails
    // for lack of a value.
    if (value.empty() && valueWords == 1) {
      value = words[1];
      valueWords = 0;
    }
    if (value.empty() || valueWords != 0) {
      reason = "settings line needs exactly one value";
      return false;
    }
    ScaSettings& s = content.settings;
    bool ok = false;
    // A repeated settings line overwrites the earlier value. A failed read clears the flag, but
    // the whole parse fails in that case anyway.
    switch (key) {
      case Key::MinVal: ok = ReadReal(value, s.lowerValue); s.hasLowerValue = ok; break;
      case Key::MaxVal: ok = ReadReal(value, s.upperValue); s.hasUpperValue = ok; break;
      case Key::MinCol: ok = ReadColor(value, s.lowerColor); s.hasLowerColor = ok; break;
      case Key::MaxCol: ok = ReadColor(value, s.upperColor); s.hasUpperColor = ok; break;
      case Key::EmpCol: ok = ReadColor(value, s.emptyColor); s.hasEmptyColor = ok; break;
      case Key::None: break;
    }
    if (!ok) reason = "settings value \"" + std::string(value) + "\" is not a number";
    return ok;
  }
  // Example: "0.25   0   255" is a point at position 0.25 with spare 0 and colour 255. Two or four
  // words fail.
  if (words.size() != 3) {
    reason = "a colour point needs three numbers (position, spare, colour), found " + std::to_string(words.size()) +
             " words";
    return false;
  }
  ColorPoint p;
  std::int64_t spare = 0;
  if (!ReadReal(words[0], p.position)) {
    reason = "position \"" + std::string(words[0]) + "\" is not a number";
    return false;
  }
  // Unlike a colour, the spare value must fit in int32, so "4294967295" is refused here.
  if (!ReadInteger(words[1], spare, std::numeric_limits<std::int32_t>::min(),
                   std::numeric_limits<std::int32_t>::max())) {
    reason = "spare value \"" + std::string(words[1]) + "\" is not an integer";
    return false;
  }
  if (!ReadColor(words[2], p.color)) {
    reason = "colour \"" + std::string(words[2]) + "\" is not an integer";
    return false;
  }
  p.spare = static_cast<std::int32_t>(spare);
  content.points.push_back(p);
  return true;
}

// Always writes six decimals, which matches "%f" in the file format. The buffer size matches
// kMaxWord, so anything written can be read back.
void AppendReal(std::string& out, double v) {
  char buffer[400];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 6);
  if (ec == std::errc()) out.append(buffer, end);
  else out += "0.000000";
}

void AppendInt(std::string& out, ColorRef c) { out += std::to_string(static_cast<std::int32_t>(c)); }

}  // namespace

// The size limit is checked before any parsing is done. `out` is assigned only after the last line
// succeeds, so a failure leaves it as it was.
bool ParseSca(const std::string& text, ScaContent& out, std::string& error) {
  if (text.size() > kMaxScaFileBytes) {
    error = "file too large (" + std::to_string(text.size()) + " bytes)";
    return false;
  }
  ScaContent content;
  std::string line;
  int lineNumber = 0;
  // Each call counts one line, so the line numbers in error messages start at 1. The buffer is
  // cleared only on success.
  auto finish = [&]() -> bool {
    ++lineNumber;
    std::string reason;
    if (!ReadLine(line, content, reason)) {
      error = "line " + std::to_string(lineNumber) + ": " + reason;
      return false;
    }
    line.clear();
    return true;
  };
  for (const char ch : text) {
    // The cast makes bytes of 0x80 and above pass the `>= 0x20` test, so non-ASCII text stays in
    // the line. CR and other control bytes are dropped.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      if (!finish()) return false;
    } else if (c == '\t') {
      line += ' ';
    } else if (c >= 0x20) {
      line += ch;
    }
  }
  // A last line without an LF is still read. A text that ends in LF leaves an empty buffer, so no
  // extra line is counted.
  if (!line.empty() && !finish()) return false;
  out = std::move(content);
  return true;
}

// Settings lines follow all points in a fixed order, so a file read with the settings first comes
// back reordered.
std::string FormatSca(const ScaContent& content) {
  std::string out;
  for (const ColorPoint& p : content.points) {
    AppendReal(out, p.position);
    out += "   " + std::to_string(p.spare) + "   ";
    AppendInt(out, p.color);
    out += "\r\n";
  }
  const ScaSettings& s = content.settings;
  if (s.hasLowerValue) { out += "MinVal: "; AppendReal(out, s.lowerValue); out += "\r\n"; }
  if (s.hasLowerColor) { out += "MinCol: "; AppendInt(out, s.lowerColor); out += "\r\n"; }
  if (s.hasUpperValue) { out += "MaxVal: "; AppendReal(out, s.upperValue); out += "\r\n"; }
  if (s.hasUpperColor) { out += "MaxCol: "; AppendInt(out, s.upperColor); out += "\r\n"; }
  if (s.hasEmptyColor) { out += "EmpCol: "; AppendInt(out, s.emptyColor); out += "\r\n"; }
  return out;
}

}  // namespace kestrel
