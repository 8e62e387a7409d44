#pragma once
// The conversion of the 8-bit
// text stored in files (NX_CHAR) into the UTF-8 strings used everywhere else.

#include <cstddef>
#include <string>
#include <string_view>

#include "support/FormatText.h"

namespace kestrel {

// The characters of an 8-bit text buffer up to its first NUL (at most `bytes`
// of them). Text that is valid UTF-8 is returned unchanged; any other text is
// read as ISO 8859-1 and converted, so the result is always valid UTF-8.
std::string TextFromBytes(const std::byte* text, std::size_t bytes);

// Length of the UTF-8 sequence that starts at text[0] (1 to 4), or 0 when the
// bytes there are not a complete valid sequence within `bytes`.
std::size_t Utf8SequenceLength(const unsigned char* text, std::size_t bytes);

// UTF-8 encoding of one ISO 8859-1 character.
std::string Latin1CharToUtf8(unsigned char c);

// The text on one line: line feed, carriage return and tab become "\n", "\r"
// and "\t", every other ASCII control character (NUL included) "\xNN" with
// two hex digits. Everything else, backslashes included, stays as it is.
std::string EscapeControlCharacters(std::string_view text);

}  // namespace kestrel
