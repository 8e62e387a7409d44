/*
 * Renders a node's subtree as indented lines by recursive descent, escaping each label and
 * attribute text so that every item stays on one line.
 */
#include "nexus/TreeDump.h"

#include "nexus/NexusTree.h"
#include "nexus/TextFormat.h"

namespace kestrel {
namespace {

void AppendNode(NXdaten* node, int depth, std::string& out) {
  const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
  out += indent + EscapeControlCharacters(node->Label()) + "\n";
  for (NXattribute* attribute = node->FirstAttribute(); attribute; attribute = attribute->Next()) {
    out += indent + "  " + EscapeControlCharacters(attribute->AttributeItemText()) + "\n";
  }
  // Children recurse one level deeper after all of this node's attributes, which sit two spaces
  // beyond the node itself.
  for (NXdaten* child = node->FirstChild(); child; child = child->NextSibling()) AppendNode(child, depth + 1, out);
}

}  // namespace

std::string DumpNode(NXdaten* node, int depth) {
  std::string out;
  if (node) AppendNode(node, depth, out);
  return out;
}

std::string DumpTree(const NexusTree& tree) { return DumpNode(tree.Root(), 0); }

}  // namespace kestrel
