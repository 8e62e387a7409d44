/*
 * Detects a UTF-8 byte order mark at the start of a text and finds the first line whose bytes
 * break the UTF-8 encoding rules. Lines are counted by '\n', and the line number goes into a fixed
 * message.
 */
#include "instrument/TextEncoding.h"

namespace kestrel {

std::size_t Utf8BomLength(std::string_view text) {
  return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

std::string_view WithoutUtf8Bom(std::string_view text) { return text.substr(Utf8BomLength(text)); }

// Returns the 1-based line of the first bad sequence, or 0 when the whole text is valid. For
// example, "ab\n\xC0" gives 2, because 0xC0 is not in any lead-byte range.
std::size_t FirstInvalidUtf8Line(std::string_view text) {
  std::size_t line = 1;
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      line += c == '\n';
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Only the first continuation byte has a narrowed range, set per lead byte; later ones only
    // need the 10xxxxxx form.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      if (c == 0xE0) low = 0xA0;   // no overlong forms
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;  // nothing beyond U+10FFFF
    } else {
      return line;
    }
    // A sequence cut off by the end of the text counts as invalid on the current line.
    if (i + length > size) return line;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return line;
    for (std::size_t k = 2; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return line;
    i += length;
  }
  return 0;
}

std::string InvalidUtf8Message(std::size_t line) { return "Line " + std::to_string(line) + " is not UTF-8 text"; }

}  // namespace kestrel
