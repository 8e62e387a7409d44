#include "xml/TextEncoding.h"

#include <cctype>

namespace kestrel {

std::size_t Utf8BomLength(std::string_view text) {
  return text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

std::string_view WithoutUtf8Bom(std::string_view text) { return text.substr(Utf8BomLength(text)); }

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

// Whether the bytes are to be UTF-8: no byte order mark or NUL byte of a
// wider encoding (UTF-16, UTF-32: the parser tells them by their bytes) and
// no declaration of the one 8-bit encoding the parser converts, Latin-1
// ("ISO-8859-1" or "latin1", exactly). The parser reads any other declared
// encoding as UTF-8, so those bytes are checked as UTF-8 too.
bool XmlBytesAreUtf8(std::string_view text) {
  // The byte order marks of UTF-16 and UTF-32, or a NUL among the first two
  // bytes (UTF-16 without a mark); any other first byte is checked as UTF-8.
  if (text.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(text[0]), b1 = static_cast<unsigned char>(text[1]);
    if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || b0 == 0 || b1 == 0) return false;
  }
  text = WithoutUtf8Bom(text);
  if (text.compare(0, 5, "<?xml") != 0) return true;
  const std::string_view declaration = text.substr(0, text.find("?>"));
  const std::size_t at = declaration.find("encoding");
  if (at == std::string_view::npos) return true;
  const std::size_t quote = declaration.find_first_of("\"'", at);
  if (quote == std::string_view::npos) return true;
  std::string name(declaration.substr(quote + 1, declaration.find_first_of("\"'", quote + 1) - quote - 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name != "iso-8859-1" && name != "latin1";
}

}  // namespace kestrel
