/*
 * Provides helpers for the definition tests: a temporary folder that removes itself, whole-file
 * reads, an xmllint schema check run through a shell pipe, definition lists loaded once, a
 * comparison of two trees, and a text format for building and printing small trees. BaseClasses
 * and Applications load their folders on the first call and keep them in function statics for the
 * rest of the test program. BuildTree and Describe work as a pair: a test builds a tree from
 * indented lines and compares the Describe output with an expected string. TreeDifference walks
 * both trees in step and reports only the first mismatch.
 */
#include "DefinitionTestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "instrument/DefinitionTree.h"
#include "instrument/TagKeywords.h"
#include "support/TestFolder.h"

namespace kestrel::test {
namespace {

// Scans the folder before calling LoadAll with the plain keyword set and a null second argument;
// the list is returned owned, so the statics below can keep it.
std::unique_ptr<DefinitionList> LoadFolder(const std::string& folder) {
  auto list = std::make_unique<DefinitionList>();
  list->ScanDirectory(folder);
  list->LoadAll(TagKeywords::Plain(), nullptr);
  return list;
}

// Quotes text for failure messages and cuts it to 60 characters plus "..."; a 100-character doc
// shows as a quote, its first 60 characters, three dots and a closing quote.
std::string Show(const std::string& text) {
  return text.size() > 60 ? "\"" + text.substr(0, 60) + "...\"" : "\"" + text + "\"";
}

}  // namespace

TempFolder::TempFolder() : path_(kestrel::testsupport::NewFolder("kestrel-instrument").string()) {}

// The error_code overload keeps remove_all from throwing inside a destructor; an empty path is
// skipped.
TempFolder::~TempFolder() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
  const std::string path = File(name);
  // Missing parent folders are made first, so names like "sub/a.xml" work; the binary stream
  // writes content byte for byte, and the full path is returned for handing to loaders.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
  return path;
}

// Streams the whole file buffer into the string; a file that cannot be opened yields an empty
// result.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test data root comes from the KESTREL_TESTDATA_DIR macro.
std::string NxdlFolder() { return std::string(KESTREL_TESTDATA_DIR) + "/nxdl"; }

bool ValidNxdl(const std::vector<std::string>& files, std::string& output) {
  output.clear();
  // command -v makes std::system return nonzero when xmllint is not on the PATH; ADD_FAILURE marks
  // the test failed but lets it go on, and false is returned.
  if (std::system("command -v xmllint > /dev/null 2>&1") != 0) {
    ADD_FAILURE() << "xmllint (Debian package libxml2-utils) is missing: the schema was not checked";
    return false;
  }
  // All files are checked in one xmllint run, and 2>&1 sends xmllint's messages into the pipe read
  // below.
  std::string command = "xmllint --noout --schema '" + NxdlFolder() + "/nxdl.xsd'";
  for (const std::string& file : files) command += " '" + file + "'";
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // pclose gives the exit status, so the result is true only when xmllint exits with 0 for the
  // whole set; a failed popen returns false with empty output.
  return pclose(pipe) == 0;
}

const DefinitionList& BaseClasses() {
  // A function-local static: it is loaded on the first call, with initialisation guarded by the
  // language, and shared by every test afterwards.
  static const std::unique_ptr<DefinitionList> list = LoadFolder(NxdlFolder() + "/base_classes");
  return *list;
}

const DefinitionList& Applications() {
  static const std::unique_ptr<DefinitionList> list = LoadFolder(NxdlFolder() + "/applications");
  return *list;
}

std::string TreeDifference(const DefinitionNode* expected, const DefinitionNode* actual, CompareOptions options) {
  DefinitionWalk a(const_cast<DefinitionNode*>(expected));
  DefinitionWalk b(const_cast<DefinitionNode*>(actual));
  // Both walks advance one node per turn in the same order, so trees match only with the same
  // shape; the first extra, missing or differing node ends the loop.
  for (;;) {
    const WalkEntry x = a.Next();
    const WalkEntry y = b.Next();
    if (!x.node && !y.node) return {};
    if (!x.node) return "extra node " + NodePath(*y.node);
    if (!y.node) return "missing node " + NodePath(*x.node);
    const DefinitionNode& e = *x.node;
    const DefinitionNode& g = *y.node;
    const std::string where = NodePath(e) + ": ";
    if (x.depth != y.depth) return where + "at another depth in " + NodePath(g);
    auto field = [&](const char* what, const std::string& p, const std::string& q) {
      return p == q ? std::string() : where + what + " " + Show(p) + " became " + Show(q);
    };
    // Fields are checked in this order, with name first. The class is compared for groups always
    // and for other nodes only when options.fieldClasses is set; all messages are built before the
    // first non-empty one is returned.
    for (const std::string& d :
         {field("name", e.name, g.name), field("type", e.type, g.type), field("dimensions", e.dimensions, g.dimensions),
          field("source", e.source, g.source), field("comment", e.comment, g.comment),
          field("exptypes", e.experimentTypes, g.experimentTypes), field("compress", e.compress, g.compress),
          field("doc", e.doc, g.doc),
          (options.fieldClasses || e.IsGroup()) ? field("class", e.className, g.className) : std::string()})
      if (!d.empty()) return d;
  }
}

std::unique_ptr<DefinitionNode> BuildTree(const std::string& description) {
  std::unique_ptr<DefinitionNode> root;
  std::vector<DefinitionNode*> levels;  // last node per level
  std::istringstream in(description);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    // Two blanks make one level, so text starting after four blanks is level 2; blank lines were
    // skipped above.
    const std::size_t level = text / 2;
    std::vector<std::string> parts;
    std::string rest = line.substr(text);
    for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1))
      parts.push_back(rest.substr(0, bar));
    parts.push_back(rest);
    // Pads or cuts the parts to exactly five, so "a|NXfoo" gets empty type, source and exptypes,
    // and a sixth part is dropped.
    parts.resize(5);
    DefinitionNode* node = nullptr;
    if (level == 0) {
      if (!root) {
        root = std::make_unique<DefinitionNode>();
        node = root.get();
      } else {
        // Level-0 lines after the first become siblings of the root, so the returned root heads a
        // list.
        node = root->AppendSibling();
      }
    } else {
      // at() throws when a line is indented deeper than one level below the previous levels, for
      // example a first line at level 1.
      node = levels.at(level - 1)->AppendChild();
    }
    node->name = parts[0];
    node->className = parts[1];
    node->type = parts[2];
    node->source = parts[3];
    node->experimentTypes = parts[4];
    // Shrinking to this level forgets deeper parents, so a later, less indented line attaches
    // under the newest node of the level above it.
    levels.resize(level + 1);
    levels[level] = node;
  }
  return root;
}

std::string Describe(const DefinitionNode* list) {
  std::string out;
  // Writes one line per node: path, class, type, then " @source" and " {exptypes}" only when set;
  // a nameless, classless, typeless node gives "/  ".
  ForEachNode(list, [&](const DefinitionNode& node) {
    out += NodePath(node) + " " + node.className + " " + node.type;
    if (!node.source.empty()) out += " @" + node.source;
    if (!node.experimentTypes.empty()) out += " {" + node.experimentTypes + "}";
    out += "\n";
  });
  return out;
}

}  // namespace kestrel::test
