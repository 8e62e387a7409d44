/*
 * Makes texts safe for the tag format's tokenizer. Name and key bytes that would split a token
 * become "%XX", quoted values double their quotes, and documentation texts double their '}'.
 * DecodeTagName turns the "%XX" escapes of a name back into bytes. EscapeTagKey builds on
 * EscapeTagName, and both share NeedsEscape and AppendEscaped, so one byte is always escaped the
 * same way.
 */
#include "instrument/TagEscape.h"

#include "instrument/TagKeywords.h"

namespace kestrel {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Every byte up to 0x20 (space and control characters) and 0x7F is escaped as well, so a name with
// a space, such as "a b", becomes "a%20b".
bool NeedsEscape(unsigned char c) {
  switch (c) {
    case '<':
    case '=':
    case '>':
    case '?':
    case '"':
    case '{':
    case '}':
    case '/':
    case '%':
      return true;
    default:
      return c <= 0x20 || c == 0x7F;
  }
}

// The escape always uses upper-case hex. For '<' (0x3C) the high nibble 3 gives '3' and the low
// nibble 12 gives 'C', so the result is "%3C".
void AppendEscaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// A result of -1 marks a character that is not a hex digit, so that DecodeTagName copies the '%'
// unchanged.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string EscapeTagName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // A '!' is escaped only at the start, because "<!" would read as a comment or declaration.
    // Further in, it is kept as it is.
    if (NeedsEscape(c) || (i == 0 && c == '!'))
      AppendEscaped(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

std::string EscapeTagKey(std::string_view name, const TagKeywords& keywords) {
  std::string key = EscapeTagName(name);
  // The test runs on the escaped key, because that is what the reader compares against its
  // keywords.
  const bool reserved = keywords.IsProperty(key) || EndsWith(key, keywords.dotSource) || EndsWith(key, keywords.dotType);
  // Escaping only the last byte is enough to break the match. For example, "name" becomes "nam%65"
  // and "x.source" becomes "x.sourc%65", and both decode back unchanged. An empty key is never
  // reserved in a way that needs this.
  if (reserved && !key.empty()) {
    const auto last = static_cast<unsigned char>(key.back());
    key.pop_back();
    AppendEscaped(key, last);
  }
  return key;
}

std::string DecodeTagName(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' counts as an escape only when two hex digits follow it. So "%4G" and a trailing "%4"
    // are copied literally.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        // A NUL byte reads as a blank everywhere in the format; so does "%00"
        // (a NUL in a name would come back a blank from a quoted value).
        const char c = static_cast<char>(high * 16 + low);
        out += c == '\0' ? ' ' : c;
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string QuoteTagValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  for (char c : value) {
    out += c;
    // Each quote is doubled after it is copied, so a"b is written as "a""b".
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

std::string BraceTagDoc(std::string_view doc) {
  std::string out;
  out.reserve(doc.size() + 2);
  out += '{';
  for (char c : doc) {
    out += c;
    // Each '}' is doubled in the same way, so a}b is written as {a}}b}.
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

}  // namespace kestrel
