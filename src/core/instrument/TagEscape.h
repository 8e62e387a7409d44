#pragma once
// How the tag format keeps texts that its tokenizer would otherwise split or
// end early, shared by every writer of the format and by its reader.
//
// - Tag names and keys are single tokens: a byte that would end or split a
//   token (blanks and control characters, '<', '=', '>', '?', '"', '{', '}',
//   '/', and '%' itself; a leading '!') is written as "%XX" (two upper-case hex
//   digits). The reader turns every "%XX" of a name or key back into its byte
//   ("%00" into a blank, as it reads every NUL byte).
// - A double quote inside a quoted value is written twice ("").
// - A '}' inside a documentation text is written twice ("}}").
// Texts without such characters are written unchanged, so files written before
// read as they always did.

#include <string>
#include <string_view>

namespace kestrel {

struct TagKeywords;

std::string EscapeTagName(std::string_view name);
// An attribute name as a key of the given keyword set: escaped like a tag
// name, and, where it would read as a property keyword or end in the set's
// ".source"/".type" keyword, with its last byte written as "%XX".
std::string EscapeTagKey(std::string_view name, const TagKeywords& keywords);
std::string DecodeTagName(std::string_view text);

// `value` between double quotes, inner quotes doubled.
std::string QuoteTagValue(std::string_view value);
// `doc` between braces, inner '}' doubled.
std::string BraceTagDoc(std::string_view doc);

}  // namespace kestrel
