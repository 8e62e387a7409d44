// Filling a QTreeWidget from a data tree and finding nodes from its items.
#include "views/NexusTreeItems.h"

#include <QApplication>
#include <QHash>
#include <QPair>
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

// Roles of an item besides its kind (Qt::UserRole): the item's name (its
// full text up to the first " ("), kept apart from a text that may be cut
// short; the node of a group whose items below are made when it is first
// opened; whether they have been made.
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kNodeRole = Qt::UserRole + 2;
constexpr int kFilledRole = Qt::UserRole + 3;

// Longest text an item shows: a text value of a megabyte would keep the
// tree's layout busy for minutes. Longer texts are cut, saying how long
// they are.
constexpr qsizetype kMaxItemCharacters = 2000;

// The style's icons, looked up once: a tree of 100 000 items would
// otherwise ask the style 100 000 times.
QIcon KindIcon(QStyle* style, QStyle::StandardPixmap which) {
  static QHash<QPair<QStyle*, int>, QIcon> icons;
  const QPair<QStyle*, int> key{style, static_cast<int>(which)};
  auto found = icons.constFind(key);
  if (found != icons.constEnd()) return *found;
  return icons.insert(key, style->standardIcon(which)).value();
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
  item.setIcon(0, KindIcon(StyleOf(item), icon));
}

// Every item shows one line: control characters (line breaks in a text
// value, ...) are escaped. The name part stays as it is, since the way back
// from an item to its node goes by the item's name.
QString ItemText(const std::string& text) {
  const std::size_t nameEnd = text.find(" (");
  QString shown = nameEnd == std::string::npos
                      ? QString::fromStdString(text)
                      : QString::fromStdString(text.substr(0, nameEnd) + EscapeControlCharacters(text.substr(nameEnd)));
  if (shown.size() > kMaxItemCharacters) {
    const qsizetype all = shown.size();
    shown.truncate(kMaxItemCharacters);
    shown += QStringLiteral(" ... (%1 characters in all)").arg(all);
  }
  return shown;
}

// Shows a line: its text (cut when too long) and its name.
void SetLine(QTreeWidgetItem& item, const std::string& line) {
  item.setText(0, ItemText(line));
  item.setData(0, kNameRole, QString::fromStdString(line.substr(0, line.find(" ("))));
}

QTreeWidgetItem* NewItem(QTreeWidgetItem* parent, const QString& text, TreeItemKind kind) {
  auto* item = new QTreeWidgetItem(parent, QStringList{text});
  Decorate(*item, kind);
  return item;
}

// The item of a node, not yet placed in the tree. A node with attributes or
// children shows that it can be opened; its items are made when it is.
QTreeWidgetItem* NodeItem(NXdaten& node) {
  auto* item = new QTreeWidgetItem;
  ShowNodeItem(*item, node);
  const bool hasItems = node.FirstAttribute() || node.FirstChild();
  item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(&node)));
  item->setData(0, kFilledRole, !hasItems);
  item->setChildIndicatorPolicy(hasItems ? QTreeWidgetItem::ShowIndicator
                                         : QTreeWidgetItem::DontShowIndicatorWhenChildless);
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

// The root's item, opened; the items below any other node are made when it
// is opened first (EnsureChildItems), so that a file of a hundred thousand
// groups or ten thousand levels opens at once.
void AddHierarchy(QTreeWidget& widget, NXdaten& root) {
  QTreeWidgetItem* rootItem = NodeItem(root);
  widget.addTopLevelItem(rootItem);
  EnsureChildItems(rootItem);
  rootItem->setExpanded(true);
}

// Makes the items of a group when the user opens it; connected once per widget.
void MakeItemsWhenOpened(QTreeWidget& widget) {
  static const char* const kConnected = "kestrelItemsWhenOpened";
  if (widget.property(kConnected).toBool()) return;
  widget.setProperty(kConnected, true);
  QObject::connect(&widget, &QTreeWidget::itemExpanded, &widget, [](QTreeWidgetItem* item) { EnsureChildItems(item); });
}

}  // namespace

bool EnsureChildItems(QTreeWidgetItem* item) {
  if (!item || item->data(0, kFilledRole).toBool()) return false;
  auto* node = static_cast<NXdaten*>(item->data(0, kNodeRole).value<void*>());
  item->setData(0, kFilledRole, true);
  if (!node) return false;
  // Attributes first, then the children in order; added in one go.
  QList<QTreeWidgetItem*> items;
  for (NXattribute* attribute = node->FirstAttribute(); attribute; attribute = attribute->Next()) {
    auto* line = new QTreeWidgetItem;
    SetLine(*line, attribute->AttributeItemText());
    Decorate(*line, TreeItemKind::Attribute);
    items.append(line);
  }
  for (NXdaten* child = node->FirstChild(); child; child = child->NextSibling()) items.append(NodeItem(*child));
  item->addChildren(items);
  return true;
}

void FillTree(QTreeWidget& widget, NexusTree& tree) {
  const bool updates = widget.updatesEnabled();
  widget.setUpdatesEnabled(false);
  widget.clear();
  NXdaten* root = tree.Root();
  if (tree.IsTreeChanging()) {
    AddPlaceholder(widget, treetext::kChanging, treetext::kChangingWait, treetext::kChangingRefresh);
  } else if (root && tree.IsTreeComplete()) {
    MakeItemsWhenOpened(widget);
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

std::string TreeItemName(const QTreeWidgetItem* item) {
  if (!item) return {};
  const QVariant name = item->data(0, kNameRole);
  return name.isValid() ? name.toString().toStdString() : TreeItemName(item->text(0));
}

std::string TreeItemPath(const QTreeWidgetItem* item) {
  std::vector<std::string> names;
  for (const QTreeWidgetItem* at = item; at; at = at->parent()) names.push_back(TreeItemName(at));
  return NexusTree::ItemPath(std::vector<std::string>(names.rbegin(), names.rend()));
}

NXattribute* FindNodeForTreeItem(NexusTree& tree, const QTreeWidgetItem* item) {
  if (!item) return nullptr;
  if (item->data(0, Qt::UserRole).toInt() == static_cast<int>(TreeItemKind::Placeholder)) return nullptr;
  return tree.FindNodeForItemPath(TreeItemPath(item));
}

QTreeWidgetItem* FindItemForNodePath(QTreeWidget& widget, std::string_view nodePath, bool make) {
  QTreeWidgetItem* found = nullptr;
  std::size_t start = 0;
  while (start <= nodePath.size()) {
    const std::size_t slash = nodePath.find('/', start);
    const std::string_view component =
        nodePath.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (found && make) EnsureChildItems(found);
    const int count = found ? found->childCount() : widget.topLevelItemCount();
    QTreeWidgetItem* next = nullptr;
    for (int i = 0; i < count && !next; ++i) {
      QTreeWidgetItem* candidate = found ? found->child(i) : widget.topLevelItem(i);
      if (TreeItemName(candidate) == component) next = candidate;
    }
    if (!next) return nullptr;
    found = next;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return found;
}

void ShowNodeItem(QTreeWidgetItem& item, NXdaten& node) {
  SetLine(item, node.Label());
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
    item.setIcon(0, KindIcon(StyleOf(item), QStyle::SP_MessageBoxWarning));
    item.setToolTip(0, QString::fromStdString(node.LoadFailure()));
  } else if (node.LoadBits() & (loadbits::kLoadRequested | loadbits::kLoading)) {
    item.setForeground(0, palette.color(QPalette::Link));
  } else {
    item.setForeground(0, palette.color(QPalette::Disabled, QPalette::Text));
  }
}

}  // namespace kestrel
