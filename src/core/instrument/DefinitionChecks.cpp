/*
 * Checks an instrument definition tree against the control-system definitions held in a
 * DefinitionList. CheckInstrument joins three text reports in a fixed order. First come the node
 * sources that match no control-system node, then the control-system values no node uses, then the
 * nodes that have neither a source nor a standard value. Each report is a run of CR LF-ended lines
 * and is empty when nothing is found.
 */
#include "instrument/DefinitionChecks.h"

#include <map>

#include "support/FormatText.h"
#include "instrument/DefinitionList.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"

namespace kestrel {
namespace {

std::string CutIndex(const std::string& source) { return source.substr(0, source.find('[')); }

// A source as the control-system list names it: before any index, without a
// leading '/'.
std::string SourceKey(const std::string& source) {
  std::string key = CutIndex(source);
  if (!key.empty() && key[0] == '/') key.erase(0, 1);
  return key;
}

}  // namespace

// Example: "/dev/a/b" looks up the entry "dev" and then searches its tree for the path "dev/a/b".
// A source with no '/' after the leading one is never known.
bool IsKnownSource(const std::string& source, const DefinitionList& resources) {
  std::string_view path(source);
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  const DefinitionFile* entry = resources.Find(path.substr(0, slash));
  return entry && entry->root && FindNodeByPath(entry->root->firstChild, path) != nullptr;
}

std::string CheckSources(const DefinitionNode* tree, const DefinitionList& resources) {
  std::string report;
  ForEachNode(tree, [&](const DefinitionNode& node) {
    const std::string source = CutIndex(node.source);
    // Sources that are empty, marked empty or marked none are not checked. Indexes are cut off
    // first, so "x[3]" is checked as "x".
    if (source.empty() || source == defsource::kEmpty || source == defsource::kNone) return;
    // Values the NeXus library sets come from no control system.
    if (source == defsource::kAutomatic) return;
    // The link mark is searched for in the full source, index included.
    if (node.source.find(defsource::kLink) != std::string::npos) return;
    if (IsKnownSource(source, resources)) return;
    report += FormatText("Missing source in %s : %s\r\n", NodePath(node).c_str(), node.source.c_str());
  });
  return report;
}

std::string ReportEmptyEntries(const DefinitionNode* tree) {
  std::string report;
  ForEachNode(tree, [&](const DefinitionNode& node) {
    if (node.source.empty() && node.standard == 0)
      report += FormatText("Empty Entry: %s \r\n", NodePath(node).c_str());
  });
  return report;
}

// Keys are built from the leaves of the control trees. If NodePath gives "/m/g/v", everything
// after the second '/', here "g/v", becomes the key. SourceKey brings node sources into the same
// form, so "/g/v[2]" counts as a use of "g/v". The map drops duplicates and keeps the report in
// sorted order.
std::string CollectSources(const DefinitionNode* tree, const std::vector<const DefinitionNode*>& controlTrees) {
  std::map<std::string, bool> referenced;
  for (const DefinitionNode* control : controlTrees) {
    ForEachNode(control, [&](const DefinitionNode& node) {
      if (node.firstChild) return;
      const std::string path = NodePath(node);
      const std::size_t second = path.find('/', 1);
      if (second == std::string::npos) return;
      referenced.emplace(path.substr(second + 1), false);
    });
  }
  ForEachNode(tree, [&](const DefinitionNode& node) {
    auto it = referenced.find(SourceKey(node.source));
    if (it != referenced.end()) it->second = true;
  });
  std::string report;
  for (const auto& [source, used] : referenced)
    if (!used) report += FormatText("Source not used: %s  (%d)\r\n", source.c_str(), 0);
  return report;
}

// Only entries with a loaded tree take part in the unused-source check.
std::string CheckInstrument(const DefinitionNode* tree, const DefinitionList& resources) {
  std::vector<const DefinitionNode*> controlTrees;
  for (const auto& entry : resources.Entries())
    if (entry->root) controlTrees.push_back(entry->root.get());
  return CheckSources(tree, resources) + CollectSources(tree, controlTrees) + ReportEmptyEntries(tree);
}

}  // namespace kestrel
