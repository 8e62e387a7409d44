#pragma once
// Text dump of a data tree, one line per tree-view item: a node's Label, then
// its attributes (AttributeItemText), then for a group its children, each
// level indented by two more spaces. Control characters in names and values
// are escaped ("\n", "\t", "\x1B", ...), so that every item stays one line.

#include <string>

namespace kestrel {

class NexusTree;
class NXdaten;

// The whole tree from the root; "" when the tree has no root.
std::string DumpTree(const NexusTree& tree);

// One node (without its following siblings) at the given depth.
std::string DumpNode(NXdaten* node, int depth = 0);

}  // namespace kestrel
