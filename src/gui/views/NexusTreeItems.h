#pragma once
// The items of a data tree shown in a QTreeWidget, shared by the tree view
// and the node chooser: filling, item paths and the way back from an item to
// its node.
//
// One item per line: a node's line is its Label, an attribute's line its
// AttributeItemText (beginning with "#"), with control characters after the
// name escaped and a text of more than 2000 characters cut short. Below a
// node come first its attributes, then its children in order.

#include <QString>
#include <string>
#include <string_view>

class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel {

class NXattribute;
class NXdaten;
class NexusTree;

// Texts of the trees shown while there is no complete tree.
namespace treetext {
inline constexpr const char* kChanging = "Changing tree structure...";
inline constexpr const char* kChangingWait = "please wait...";
inline constexpr const char* kChangingRefresh = "try a window refresh.";
inline constexpr const char* kNoData = "No data ...";
inline constexpr const char* kNoDataLoading = "we try to load...";
inline constexpr const char* kNoDataEmpty = "or it is realy empty.";
}  // namespace treetext

// What an item shows (kept in the item's Qt::UserRole).
enum class TreeItemKind : int { Placeholder = 0, Group = 1, Dataset = 2, Attribute = 3 };

// Deletes all items and shows the tree: the placeholder while the tree
// changes or before it is complete, the hierarchy once it is. The items
// below a node are made when the node is first opened (or found by
// FindItemForNodePath): the root's at once, the others on demand, in
// batches of kTreeItemBatch.
void FillTree(QTreeWidget& widget, NexusTree& tree);

// Most lines made below a node's item at a time: a group of a hundred
// thousand members shows the first batch and a "more" item, which gives way
// to the next batch when it is scrolled into sight or activated.
inline constexpr int kTreeItemBatch = 1000;

// Makes the first batch of items below a node's item if none has been made
// yet; true when it made them.
bool EnsureChildItems(QTreeWidgetItem* item);
// Makes the next batch below a node's item; false when all are made.
bool MoreChildItems(QTreeWidgetItem* item);
// True for the "more" item that stands for the lines not made yet.
bool IsMoreTreeItem(const QTreeWidgetItem* item);
// The item below `item` whose name (or "#name" for an attribute) is given,
// making batches until it shows up; null when there is none.
QTreeWidgetItem* FindChildItem(QTreeWidgetItem* item, std::string_view name);

// The name part of an item text: the text up to the first " (".
std::string TreeItemName(const QString& text);
// The name of an item (also when its text is cut short).
std::string TreeItemName(const QTreeWidgetItem* item);
// The item's path: "Root/entry1/title", attributes "Root:file_time".
std::string TreeItemPath(const QTreeWidgetItem* item);
// The node or attribute behind an item (no usage change); null for
// placeholders and items whose name cannot be found again.
NXattribute* FindNodeForTreeItem(NexusTree& tree, const QTreeWidgetItem* item);
// The item of a node path, walked component by component from the top item;
// null when some component has no item. With `make` the items on the way
// are made where they have not been yet; without, only items already made
// are found.
QTreeWidgetItem* FindItemForNodePath(QTreeWidget& widget, std::string_view nodePath, bool make = true);

// Sets an item's text, icon and colour from a node's current label and load
// state.
void ShowNodeItem(QTreeWidgetItem& item, NXdaten& node);

}  // namespace kestrel
