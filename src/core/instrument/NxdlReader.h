#pragma once
// Reading NeXus class definitions (NXDL, "*.nxdl.xml") into definition trees.
//
// The document element "definition" is read into the given root; "group",
// "field", "link" and "attribute" elements become children appended in order
// (named "{group}", "{field}", ... until a name attribute names them; a field
// or attribute without a type attribute has an empty type), XML attributes
// other than the name and type keys (and "Attribute" elements) become
// children put first (class "xml.attribute"); "doc" elements and text give the
// doc; "item" elements count as part of the element that holds them; any
// other element (dimensions, symbols, enumeration, choice) becomes a child of
// class "xml.element" named by the element, its XML text the doc; so do
// comments ("#comment") and processing instructions ("#pi"), in their place.
// A doc after other elements, or an empty one, leaves an empty "xml.element"
// named "doc" in its place; a doc that holds comments leaves its XML text
// there. A "kestrel.type" and "kestrel.dimensions" of the writer's
// instructions give a field its own type and dimensions (the dimensions
// element written for them is then not kept). The source, exptype, compress and
// comment keys set those fields (they are what the NXDL writer writes), and a
// field's type splits at '[' into type and dimensions.

#include <string>
#include <string_view>

namespace kestrel {

class DefinitionNode;
struct TagKeywords;

// Result texts (besides kNoXmlDomResult and kFileCanNotOpenResult).
namespace nxdlresult {
inline constexpr char kNoElement[] = "!pXMLElement is NULL";
inline constexpr char kNotDefinition[] = "!This is not a definition file";
inline constexpr char kTooDeep[] = "!Elements nested deeper than 1000 levels";
}  // namespace nxdlresult

// Names and keys shared by the NXDL reader and writer.
namespace nxdlpart {
// The names of kept comments and processing instructions (class "xml.element",
// their XML text the doc).
inline constexpr char kComment[] = "#comment";
inline constexpr char kInstruction[] = "#pi";
// Comments and instructions before the document element that a tag-format
// preamble cannot hold (after the first comment): kept as the last children
// of the definition, written before its element.
inline constexpr char kProlog[] = "#prolog";
// Comments and instructions after the document element: kept the same way,
// written after it.
inline constexpr char kEpilog[] = "#epilog";
// Keys of the writer's processing instructions: a field's own type where NXDL
// has another name for it (NX_INT32 is written as NX_INT), and its dimensions
// (written as a dimensions element, which is then not kept as one).
inline constexpr char kTypeKey[] = "kestrel.type";
inline constexpr char kDimensionsKey[] = "kestrel.dimensions";
}  // namespace nxdlpart

// Reads an NXDL file into `root`. Returns "" on success, otherwise a text
// beginning with '!': "!File can not open" for a file that cannot be read,
// kFileTooLargeResult for one beyond kMaxDefinitionFileSize, "!At line N:
// <reason>" for text that does not parse, "!Line N is not UTF-8 text" for a
// UTF-8 file (no other encoding declared) with bytes that are none; the
// root then holds what was read.
// `prolog`, when given, receives what stands before the document element as
// a file header: the XML declaration (written anew), the processing
// instructions and comments, each on a line of its own, as far as a
// tag-format preamble holds them (the others become "#prolog" items at the
// end of the root's children, comments after the document element "#epilog"
// items); a document type is left out. Entities the parser does not expand (any but the five of XML)
// stay as text; the result then names the first ("!Line N: the entity &x; is
// not expanded ...").
std::string LoadNxdl(DefinitionNode& root, const std::string& path, const TagKeywords& keywords,
                     std::string* prolog = nullptr);
// The same for a text held in memory.
std::string ReadNxdlText(DefinitionNode& root, std::string_view text, const TagKeywords& keywords,
                         std::string* prolog = nullptr);

// Whether a text is an NXDL document: its document element, after the XML
// declaration, comments, instructions and document type, is "definition"
// with the NXDL namespace or type="group". Tag files never are.
bool IsNxdlText(std::string_view text);

}  // namespace kestrel
