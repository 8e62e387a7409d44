#pragma once
// The items of a data tree shown in a QTreeWidget, shared by the tree view
// and the node chooser: filling, item paths and the way back from an item to
// its node.
//
// One item per line: a node's line is its Label, an attribute's line its
// AttributeItemText (beginning with "#"), with control characters after the
// name escaped. Below a node come first its attributes, then its children in
// order.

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
// changes or before it is complete, the whole hierarchy once it is.
void FillTree(QTreeWidget& widget, NexusTree& tree);

// The name part of an item text: the text up to the first " (".
std::string TreeItemName(const QString& text);
// The item's path: "Root/entry1/title", attributes "Root:file_time".
std::string TreeItemPath(const QTreeWidgetItem* item);
// The node or attribute behind an item (no usage change); null for
// placeholders and items whose name cannot be found again.
NXattribute* FindNodeForTreeItem(NexusTree& tree, const QTreeWidgetItem* item);
// The item of a node path, walked component by component from the top item;
// null when some component has no item.
QTreeWidgetItem* FindItemForNodePath(QTreeWidget& widget, std::string_view nodePath);

// Sets an item's text, icon and colour from a node's current label and load
// state.
void ShowNodeItem(QTreeWidgetItem& item, NXdaten& node);

}  // namespace kestrel
