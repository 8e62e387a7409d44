#pragma once
// Shared by the definition tests: the NeXus class definitions of the test
// data, loaded once per test program, and a comparison of two trees.

#include <string>
#include <vector>

#include "instrument/DefinitionList.h"
#include "instrument/DefinitionNode.h"

namespace kestrel::test {

// A folder of its own below the system's temporary folder, removed at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to File(name) (folders on the way are made).
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);

// The folder of the NeXus class definitions (base_classes/, applications/).
// xmllint's verdict on `files` against the NeXus schema: its output, and
// whether every file validates. Fails the test when xmllint (Debian's
// libxml2-utils) is missing.
bool ValidNxdl(const std::vector<std::string>& files, std::string& output);
std::string NxdlFolder();

// The base classes and the application definitions, each folder scanned and
// loaded once (plain keywords).
const DefinitionList& BaseClasses();
const DefinitionList& Applications();

struct CompareOptions {
  bool fieldClasses = true;  // compare the classes of non-groups too
};

// "" when both lists (with siblings and subtrees) hold the same names,
// classes, types, dimensions, sources, comments, experiment types, compress
// and docs in the same shape; otherwise where and how they first differ.
std::string TreeDifference(const DefinitionNode* expected, const DefinitionNode* actual,
                           CompareOptions options = {});

// A small tree from a compact description, for the algorithm tests:
// one node per line, indented by two blanks per level,
// "name|class|type|source|exptypes" (missing trailing parts are empty).
std::unique_ptr<DefinitionNode> BuildTree(const std::string& description);

// The tree as "path class type source exptypes" lines, for readable checks.
std::string Describe(const DefinitionNode* list);

}  // namespace kestrel::test
