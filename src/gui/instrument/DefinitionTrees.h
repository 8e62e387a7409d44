#pragma once
// Definition trees in tree controls: every item carries its node; the
// general definition gets the nine images of its items' states.

#include <QIcon>
#include <QList>

class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel {

class DefinitionNode;

// The node behind an item (null for none).
DefinitionNode* NodeOf(const QTreeWidgetItem* item);

// One item per node of the list, "name (class) [type]", children below their
// node; unless `plain`, items of standard classes are bold. Items go below
// `parent`, or at the top of `tree` without one.
void DisplayTree(QTreeWidget* tree, QTreeWidgetItem* parent, const DefinitionNode* list, bool plain);

// The general definition: "name (class) [type] @ source", bold when merged
// from a class or an experiment type, an image by the item's state; XML
// attributes kept as nodes are left out with what is below them.
void FillDefinitionTree(QTreeWidget* tree, QTreeWidgetItem* parent, const DefinitionNode* list);

// The item of a node (searched in the whole tree), or null.
QTreeWidgetItem* ItemOf(QTreeWidget* tree, const DefinitionNode* node);

// The nine 16x16 images, in the order of DefinitionItemImage.
const QList<QIcon>& DefinitionImages();

}  // namespace kestrel
