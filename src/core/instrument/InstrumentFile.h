#pragma once
// An instrument's own definition ("My Instrument") in either of its file
// forms: the tag format, or NXDL as "Special Save" writes it with "Use NXDL".
// The form is told by the file's text (an NXDL file's document element is
// "definition"), not by its name.

#include <string>

namespace kestrel {

class DefinitionList;
class DefinitionNode;
struct TagKeywords;

// Reads the file into `root` as LoadTagFile does: the root named `rootName`,
// its doc the file's header (for NXDL: the prolog as a tag-format preamble),
// the file's top-level groups its children. `nxdl` (when given) tells which
// form the file held. False, with `root` unchanged, when the file cannot be
// read; `result` then says why, otherwise it receives the reader's result.
bool LoadInstrumentFile(DefinitionNode& root, const std::string& path, const std::string& rootName,
                        const TagKeywords& keywords, const DefinitionList* known, std::string* result,
                        bool* nxdl = nullptr);

// Whether the file at `path` is an NXDL file (false when it cannot be read).
bool IsNxdlFile(const std::string& path);

}  // namespace kestrel
