#pragma once
// Writing definition trees: the tag format and NXDL.
//
// Both writers write what their readers read back unchanged: names, classes
// of groups, types, dimensions, sources, comments, experiment types,
// compression and docs (texts that would end a token early are escaped, see
// TagEscape.h and the XML entity rules). A tree read from a file comes back
// as the children of the reader's root, as the file's top-level items.

#include <string>

namespace kestrel {

class DefinitionNode;
struct TagKeywords;

// Shown when a definition file cannot be written.
inline constexpr char kUnableToOpenWriteFile[] = "Unable to open write file";

// The tag-format text of `root` and its siblings: the root's doc as preamble
// when it reads back as one (else a standard header), an empty line, then
// every group of the top list. With attributesOnLines each attribute of a tag
// starts a line of its own.
// A `preamble` given (a file's header kept apart from its top group) is
// written instead of the root's doc, which then stays the group's own.
std::string ComposeTagText(const DefinitionNode& root, const TagKeywords& keywords, bool attributesOnLines,
                           const std::string* preamble = nullptr);

// The NXDL text of `root` and its siblings: a declaration of its own, then
// the processing instructions and comments of the header (`preamble`, or the
// root's doc when it holds an XML declaration; a document type is left out); a single top-level group
// becomes the document element "definition" (as in a class definition),
// several top-level items are wrapped in one "definition" element.
std::string ComposeNxdlText(const DefinitionNode& root, const TagKeywords& keywords, bool attributesOnLines,
                            const std::string* preamble = nullptr);

// A tag-format preamble that holds a file header's lines (an NXDL file's
// prolog: declaration, instructions, comments) and reads back as written: the
// header itself when it does, else with its comments joined so that only the
// last line holds "->", or with the standard comment after it; the standard
// preamble when none of that reads back. The NXDL writer leaves the standard
// comment out again.
std::string TagPreambleFromHeader(const std::string& header);

// Writes `root` (with its siblings) to `path` in the tag format or, with
// `nxdl`, as NXDL. The file is replaced only once the whole text is written.
// On failure shows "Unable to open write file" with the file and why (or, for NXDL text that does
// not parse, "At line ...") and returns false.
bool SaveDefinition(const DefinitionNode& root, const std::string& path, const TagKeywords& keywords,
                    bool attributesOnLines, bool nxdl, const std::string* preamble = nullptr);

// Writes `text` to `path` through a temporary file in the same folder that
// replaces the target at the end; false when anything fails (the target is
// then left as it was), `why` (when given) saying what.
bool ReplaceFileContents(const std::string& path, const std::string& text, std::string* why = nullptr);

// "Unable to open write file", then the file and why ("" leaves it out).
std::string UnableToWriteMessage(const std::string& path, const std::string& why);

}  // namespace kestrel
