#pragma once
// Texts for XML files composed as text: escaped for an attribute value or for
// element content, so that any text reads back unchanged.

#include <string>

namespace kestrel {

// For an attribute value in double quotes: &, <, >, " and ' as entities,
// other characters below 0x20 (line breaks, tabs) as character references.
std::string XmlAttributeText(const std::string& text);
// For element content: &, < and > as entities.
std::string XmlElementText(const std::string& text);

}  // namespace kestrel
