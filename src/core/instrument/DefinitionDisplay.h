#pragma once
// How definition nodes are shown in the editor's trees: the item texts, the
// bold rules and the nine images of the general definition.

#include <string>

namespace kestrel {

class DefinitionNode;

// "name (class) [type]": the items of the class, resource, attribute and My
// Instrument trees.
std::string DisplayItemText(const DefinitionNode& node);

// "name (class) [type] @ source": the items of the general definition.
std::string DefinitionItemText(const DefinitionNode& node);

// Whether the general definition shows the node (XML attributes kept as nodes
// are not shown, nor anything below them).
bool ShownInDefinitionTree(const DefinitionNode& node);

// Whether a general-definition item is bold: merged from a standard class or
// from an experiment type.
bool DefinitionItemBold(const DefinitionNode& node);

// The image (0 to 8) of a general-definition item: by the flags "no source",
// "standard" and "from an experiment type"; 8 for the source "$empty".
int DefinitionItemImage(const DefinitionNode& node);

inline constexpr int kDefinitionImageCount = 9;

}  // namespace kestrel
