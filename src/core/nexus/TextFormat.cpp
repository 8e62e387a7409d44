/*
 * Turns file text of unknown encoding into UTF-8, either passing a buffer through or converting
 * all of it as Latin-1, and escapes control bytes for display on one line.
 */
#include "nexus/TextFormat.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kestrel {

// Rejects stray continuation bytes, lead bytes from 0xF8 up, overlong forms, code points past
// U+10FFFF and surrogates: C0 80 decodes to 0, below the two-byte minimum 0x80, so it gives 0.
std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t bytes) {
  if (bytes == 0) return 0;
  const unsigned char c = text[0];
  if (c < 0x80) return 1;
  std::size_t len = 0;
  unsigned int min = 0;
  unsigned int cp = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    min = 0x80;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    min = 0x10000;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (len > bytes) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (text[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::string Latin1CharToUtf8(unsigned char c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  std::string out;
  // 0xE9, for instance, becomes C3 A9.
  out += static_cast<char>(0xC0 | (c >> 6));
  out += static_cast<char>(0x80 | (c & 0x3F));
  return out;
}

std::string TextFromBytes(const std::byte* text, std::size_t bytes) {
  if (text == nullptr) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Only the bytes before the first NUL within `bytes` are used.
  const void* nul = std::memchr(p, 0, bytes);
  const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - p) : bytes;
  bool valid = true;
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = Utf8SequenceLength(p + i, n - i);
    // One bad sequence sends the whole text down the Latin-1 path, never a mix of the two.
    if (len == 0) {
      valid = false;
      break;
    }
    i += len;
  }
  if (valid) return std::string(reinterpret_cast<const char*>(p), n);
  std::string out;
  out.reserve(n + n / 2);
  for (std::size_t i = 0; i < n; ++i) out += Latin1CharToUtf8(p[i]);
  return out;
}

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes from 0x80 up pass through, so UTF-8 sequences survive; DEL and ESC become "\x7F" and
    // "\x1B".
    if (c >= 0x20 && c != 0x7F) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace kestrel
