#pragma once
// Text files as people have them: a UTF-8 byte order mark at the start (as
// editors on Windows write it) is no part of the text, and a text that is no
// valid UTF-8 is named by its first bad line.

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

// 3 when `text` begins with the UTF-8 byte order mark, else 0.
std::size_t Utf8BomLength(std::string_view text);
// `text` without a leading byte order mark.
std::string_view WithoutUtf8Bom(std::string_view text);

// The 1-based line of the first byte sequence that is no UTF-8 (an overlong
// form, a surrogate, a code point beyond U+10FFFF or a cut sequence); 0 when
// the whole text is valid UTF-8.
std::size_t FirstInvalidUtf8Line(std::string_view text);

// Whether the XML parser reads these bytes as UTF-8: no byte order mark or
// NUL byte of UTF-16/32 and no declaration of Latin-1 ("ISO-8859-1",
// "latin1"), the one 8-bit encoding it converts. Such bytes are to be
// checked with FirstInvalidUtf8Line.
bool XmlBytesAreUtf8(std::string_view text);

// "Line <line> is not UTF-8 text".
std::string InvalidUtf8Message(std::size_t line);

}  // namespace kestrel
