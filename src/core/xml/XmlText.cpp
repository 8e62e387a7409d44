/*
 * Escapes text for composed XML, one byte at a time, into an output reserved at the input's size.
 * The attribute form also escapes both quote kinds and control bytes. Bytes 0x80 and up pass
 * through unchanged in both forms, so multi-byte UTF-8 stays intact.
 */
#include "xml/XmlText.h"

namespace kestrel {

std::string XmlAttributeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // A tab becomes "&#9;" and a line feed "&#10;", so line breaks survive attribute-value
        // normalisation when read back.
        if (static_cast<unsigned char>(c) < 0x20)
          out += "&#" + std::to_string(static_cast<int>(c)) + ';';
        else
          out += c;
    }
  }
  return out;
}

// Quotes are left as they are, so this output is only for element content, not for attribute
// values.
std::string XmlElementText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace kestrel
