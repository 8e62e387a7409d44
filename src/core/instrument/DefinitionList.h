#pragma once
// A list of definition files: the ".xml" files of one directory, each with the
// tree read from it.
//
// A tag-format file is read into a root that carries the file's preamble as
// doc; the file's top-level groups are the root's children. An NXDL file is
// read into a root that is the definition's own group.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "instrument/DefinitionNode.h"

namespace kestrel {

struct TagKeywords;

struct DefinitionFile {
  std::string name;  // the file name without ".nxdl.xml" or ".xml"
  std::string path;
  std::unique_ptr<DefinitionNode> root;  // none until loaded
  bool selected = false;                 // chosen in the editor
  bool nxdl = false;                     // read as an NXDL class definition
  // "" when the file was read completely; otherwise why not (begins with '!').
  std::string loadResult;

  bool LoadedCompletely() const { return root != nullptr && loadResult.empty(); }
  // The definition's own items: the root of an NXDL file, the top-level
  // groups of a tag file.
  DefinitionNode* Content() const;
};

// Whether a path names an NXDL file (ends in ".nxdl" or ".nxdl.xml").
bool IsNxdlPath(std::string_view path);
// The list name of a file: its file name without ".nxdl.xml" (NXDL) or ".xml".
std::string DefinitionName(std::string_view fileName);

struct ScanReport {
  int added = 0;                      // new entries
  std::vector<std::string> problems;  // a directory that cannot be listed
};

class DefinitionList {
 public:
  // Adds an entry for every "*.xml" file of the directory (the extension in
  // any case), sorted by name; a name already in the list is not added again.
  // Subdirectories are not entered.
  ScanReport ScanDirectory(const std::string& directory);
  // Adds one entry; an existing entry of that name is returned instead.
  DefinitionFile& Add(const std::string& name, const std::string& path);

  // Reads every entry that has no tree yet: NXDL files with the NXDL reader,
  // the others as tag files with `keywords`; `known` names the definitions
  // whose names make a tag a group of that class (may be this list or none).
  // Returns how many entries did not load completely.
  int LoadAll(const TagKeywords& keywords, const DefinitionList* known);

  const std::vector<std::unique_ptr<DefinitionFile>>& Entries() const { return entries_; }
  std::size_t Size() const { return entries_.size(); }
  DefinitionFile* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The root of the entry named `className` (exact), or null.
  const DefinitionNode* FindTree(std::string_view className) const;
  std::vector<std::string> Names() const;

 private:
  std::vector<std::unique_ptr<DefinitionFile>> entries_;
};

}  // namespace kestrel
