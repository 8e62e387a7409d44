/*
 * Builds what the editor shows for one definition node: the item text, whether it is listed,
 * whether it is bold and which image it gets. Each function reads only the node's name, class,
 * type, source and flags, so they can be called in any order.
 */
#include "instrument/DefinitionDisplay.h"

#include "support/FormatText.h"
#include "instrument/DefinitionNode.h"

namespace kestrel {

std::string DisplayItemText(const DefinitionNode& node) {
  return FormatText("%s (%s) [%s]", node.name.c_str(), node.className.c_str(), node.type.c_str());
}

std::string DefinitionItemText(const DefinitionNode& node) {
  return FormatText("%s (%s) [%s] @ %s", node.name.c_str(), node.className.c_str(), node.type.c_str(),
                    node.source.c_str());
}

// Besides the XML parts kept as nodes, the class text "attribute!" is also hidden.
bool ShownInDefinitionTree(const DefinitionNode& node) {
  return node.className != defclass::kXmlAttribute && node.className != defclass::kXmlElement &&
         node.className != "attribute!";
}

bool DefinitionItemBold(const DefinitionNode& node) {
  return (node.flags & (defflag::kFromClass | defflag::kFromExperiment)) != 0;
}

int DefinitionItemImage(const DefinitionNode& node) {
  // "$empty" is checked before any flag, so such a node gets image 8 whatever its flags say.
  if (node.source == defsource::kEmpty) return 8;
  // The other eight images come in pairs that differ only by the experiment bit: for example, a
  // standard item with a source that came from an experiment type gets 5.
  const bool noSource = node.flags & defflag::kNoSource;
  const bool standard = node.flags & defflag::kStandard;
  const bool experiment = node.flags & defflag::kFromExperiment;
  // no source: 2/4 (standard), 0/6; with source: 3/5 (standard), 1/7.
  if (noSource) {
    if (standard) return experiment ? 4 : 2;
    return experiment ? 6 : 0;
  }
  if (standard) return experiment ? 5 : 3;
  return experiment ? 7 : 1;
}

}  // namespace kestrel
