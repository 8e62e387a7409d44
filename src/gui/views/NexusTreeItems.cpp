// Filling a QTreeWidget from a data tree and finding nodes from its items.
#include "views/NexusTreeItems.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QTreeWidget>
#include <utility>
#include <vector>

#include "nexus/NexusTree.h"
#include "nexus/TextFormat.h"

namespace kestrel {
namespace {

QStyle* StyleOf(const QTreeWidgetItem& item) {
  QTreeWidget* widget = item.treeWidget();
  return widget ? widget->style() : QApplication::style();
}

void Decorate(QTreeWidgetItem& item, TreeItemKind kind) {
  item.setData(0, Qt::UserRole, static_cast<int>(kind));
  QStyle::StandardPixmap icon = QStyle::SP_MessageBoxInformation;
  switch (kind) {
    case TreeItemKind::Group:
      icon = QStyle::SP_DirIcon;
      break;
    case TreeItemKind::Dataset:
      icon = QStyle::SP_FileIcon;
      break;
    case TreeItemKind::Attribute:
      icon = QStyle::SP_FileDialogInfoView;
      break;
    case TreeItemKind::Placeholder:
      break;
  }
  item.setIcon(0, StyleOf(item)->standardIcon(icon));
}

// Every item shows one line: control characters (line breaks in a text
// value, ...) are escaped. The name part stays as it is, since the way back
// from an item to its node goes by the item's name.
QString ItemText(const std::string& text) {
  const std::size_t nameEnd = text.find(" (");
  if (nameEnd == std::string::npos) return QString::fromStdString(text);
  return QString::fromStdString(text.substr(0, nameEnd) + EscapeControlCharacters(text.substr(nameEnd)));
}

QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const QString& text, TreeItemKind kind) {
  auto* item = new QTreeWidgetItem(parent, QStringList{text});
  Decorate(*item, kind);
  return item;
}

void AddPlaceholder(QTreeWidget& widget, const char* top, const char* first, const char* second) {
  auto* item = new QTreeWidgetItem(&widget, QStringList{QString::fromUtf8(top)});
  Decorate(*item, TreeItemKind::Placeholder);
  QFont font = item->font(0);
  font.setItalic(true);
  item->setFont(0, font);
  for (const char* text : {first, second}) {
    QTreeWidgetItem* child = NewItem(item, QString::fromUtf8(text), TreeItemKind::Placeholder);
    child->setIcon(0, QIcon());
    child->setFont(0, font);
  }
  item->setExpanded(true);
}

void AddAttributes(QTreeWidgetItem* item, NXdaten& node) {
  for (NXattribute* attribute = node.FirstAttribute(); attribute; attribute = attribute->Next()) {
    NewItem(item, ItemText(attribute->AttributeItemText()), TreeItemKind::Attribute);
  }
}

// The whole hierarchy below the root, without recursion.
void AddHierarchy(QTreeWidget& widget, NXdaten& root) {
  auto* rootItem = new QTreeWidgetItem(&widget);
  ShowNodeItem(*rootItem, root);
  std::vector<std::pair<NXdaten*, QTreeWidgetItem*>> pending{{&root, rootItem}};
  while (!pending.empty()) {
    auto [node, item] = pending.back();
    pending.pop_back();
    AddAttributes(item, *node);
    std::vector<std::pair<NXdaten*, QTreeWidgetItem*>> children;
    for (NXdaten* child = node->FirstChild(); child; child = child->NextSibling()) {
      auto* childItem = new QTreeWidgetItem(item);
      ShowNodeItem(*childItem, *child);
      children.emplace_back(child, childItem);
    }
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  rootItem->setExpanded(true);
}

}  // namespace

void FillTree(QTreeWidget& widget, NexusTree& tree) {
  const bool updates = widget.updatesEnabled();
  widget.setUpdatesEnabled(false);
  widget.clear();
  NXdaten* root = tree.Root();
  if (tree.IsTreeChanging()) {
    AddPlaceholder(widget, treetext::kChanging, treetext::kChangingWait, treetext::kChangingRefresh);
  } else if (root && tree.IsTreeComplete()) {
    AddHierarchy(widget, *root);
  } else {
    AddPlaceholder(widget, treetext::kNoData, treetext::kNoDataLoading, treetext::kNoDataEmpty);
  }
  widget.setUpdatesEnabled(updates);
}

std::string TreeItemName(const QString& text) {
  const std::string whole = text.toStdString();
  return whole.substr(0, whole.find(" ("));
}

std::string TreeItemPath(const QTreeWidgetItem* item) {
  std::vector<std::string> texts;
  for (const QTreeWidgetItem* at = item; at; at = at->parent()) texts.push_back(at->text(0).toStdString());
  return NexusTree::ItemPath(std::vector<std::string>(texts.rbegin(), texts.rend()));
}

NXattribute* FindNodeForTreeItem(NexusTree& tree, const QTreeWidgetItem* item) {
  if (!item) return nullptr;
  if (item->data(0, Qt::UserRole).toInt() == static_cast<int>(TreeItemKind::Placeholder)) return nullptr;
  return tree.FindNodeForItemPath(TreeItemPath(item));
}

QTreeWidgetItem* FindItemForNodePath(QTreeWidget& widget, std::string_view nodePath) {
  QTreeWidgetItem* found = nullptr;
  std::size_t start = 0;
  while (start <= nodePath.size()) {
    const std::size_t slash = nodePath.find('/', start);
    const std::string_view component =
        nodePath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    const int count = found ? found->childCount() : widget.topLevelItemCount();
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < count && !next; ++i) {
      QTreeWidgetItem* candidate = found ? found->child(i) : widget.topLevelItem(i);
      if (TreeItemName(candidate->text(0)) == component) next = candidate;
    }
    if (!next) return nullptr;
    found = next;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return found;
}

void ShowNodeItem(QTreeWidgetItem& item, NXdaten& node) {
  item.setText(0, ItemText(node.Label()));
  if (node.IsGroup()) {
    Decorate(item, TreeItemKind::Group);
    item.setData(0, Qt::ForegroundRole, QVariant());
    return;
  }
  Decorate(item, TreeItemKind::Dataset);
  // Values in memory in the normal colour; pending loads stand out, data
  // not read yet are greyed, data that cannot be read are marked as failed.
  const QPalette palette = item.treeWidget() ? item.treeWidget()->palette() : QApplication::palette();
  item.setToolTip(0, QString());
  if (node.InMemory()) {
    item.setData(0, Qt::ForegroundRole, QVariant());
  } else if (node.LoadFailed()) {
    item.setForeground(0, QColor(Qt::red));
    item.setIcon(0, StyleOf(item)->standardIcon(QStyle::SP_MessageBoxWarning));
    item.setToolTip(0, QString::fromStdString(node.LoadFailure()));
  } else if (node.LoadBits() & (loadbits::kLoadRequested | loadbits::kLoading)) {
    item.setForeground(0, palette.color(QPalette::Link));
  } else {
    item.setForeground(0, palette.color(QPalette::Disabled, QPalette::Text));
  }
}

}  // namespace kestrel
