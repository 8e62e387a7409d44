// Filling a QTreeWidget from a data tree and finding nodes from its items.
#include "views/NexusTreeItems.h"

#include <QApplication>
#include <QHash>
#include <QPair>
#include <QPalette>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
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
// opened; whether all of them have been made; whether the first batch has;
// the next attribute and the next child still to be made, and how many
// lines are still to be made. The last item of a node whose lines are not
// all made yet is the "more" item (kMoreRole).
constexpr int kNameRole = Qt::UserRole + 1;
constexpr int kNodeRole = Qt::UserRole + 2;
constexpr int kFilledRole = Qt::UserRole + 3;
constexpr int kStartedRole = Qt::UserRole + 4;
constexpr int kNextAttributeRole = Qt::UserRole + 5;
constexpr int kNextChildRole = Qt::UserRole + 6;
constexpr int kLeftRole = Qt::UserRole + 7;
constexpr int kMoreRole = Qt::UserRole + 8;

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
  item->setData(0, kStartedRole, !hasItems);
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

QString MoreItemText(int left) {
  return QStringLiteral("... %1 more items (made when scrolled to or opened)").arg(left);
}

// Makes the next batch of lines below a node's item (attributes first, then
// the children in order), added in one go; a "more" item stands for the
// rest. False when there was nothing left to make.
bool MakeBatch(QTreeWidgetItem* item) {
  if (!item || item->data(0, kFilledRole).toBool()) return false;
  auto* node = static_cast<NXdaten*>(item->data(0, kNodeRole).value<void*>());
  if (!node) {
    item->setData(0, kFilledRole, true);
    return false;
  }
  NXattribute* attribute = nullptr;
  NXdaten* child = nullptr;
  int left = 0;
  if (!item->data(0, kStartedRole).toBool()) {
    item->setData(0, kStartedRole, true);
    attribute = node->FirstAttribute();
    child = node->FirstChild();
    for (NXattribute* a = attribute; a; a = a->Next()) ++left;
    for (NXdaten* c = child; c; c = c->NextSibling()) ++left;
  } else {
    attribute = static_cast<NXattribute*>(item->data(0, kNextAttributeRole).value<void*>());
    child = static_cast<NXdaten*>(item->data(0, kNextChildRole).value<void*>());
    left = item->data(0, kLeftRole).toInt();
    // The "more" item gives way to the lines it stood for.
    if (const int count = item->childCount(); count > 0 && IsMoreTreeItem(item->child(count - 1)))
      delete item->takeChild(count - 1);
  }
  QList<QTreeWidgetItem*> items;
  items.reserve(std::min(left, kTreeItemBatch) + 1);
  for (; attribute && items.size() < kTreeItemBatch; attribute = attribute->Next()) {
    auto* line = new QTreeWidgetItem;
    SetLine(*line, attribute->AttributeItemText());
    Decorate(*line, TreeItemKind::Attribute);
    items.append(line);
  }
  for (; child && items.size() < kTreeItemBatch; child = child->NextSibling()) items.append(NodeItem(*child));
  left = std::max(0, left - static_cast<int>(items.size()));
  const bool done = !attribute && !child;
  item->setData(0, kFilledRole, done);
  item->setData(0, kNextAttributeRole, QVariant::fromValue(static_cast<void*>(attribute)));
  item->setData(0, kNextChildRole, QVariant::fromValue(static_cast<void*>(child)));
  item->setData(0, kLeftRole, left);
  if (!done) {
    auto* more = new QTreeWidgetItem(QStringList{MoreItemText(left)});
    Decorate(*more, TreeItemKind::Placeholder);
    more->setData(0, kMoreRole, true);
    QFont font = more->font(0);
    font.setItalic(true);
    more->setFont(0, font);
    items.append(more);
  }
  item->addChildren(items);
  return !items.isEmpty();
}

// Makes the next batch for every "more" item in sight; true when it made one.
bool MakeVisibleBatches(QTreeWidget& widget) {
  const int bottom = widget.viewport()->height();
  std::vector<QTreeWidgetItem*> more;
  for (QTreeWidgetItem* item = widget.itemAt(QPoint(1, 1)); item; item = widget.itemBelow(item)) {
    if (widget.visualItemRect(item).top() > bottom) break;
    if (IsMoreTreeItem(item)) more.push_back(item);
  }
  bool made = false;
  for (QTreeWidgetItem* item : more) made = MakeBatch(item->parent()) || made;
  return made;
}

// Looks at the "more" items in sight once the events in hand are handled
// (a scroll, an opened group and the layout that follows).
void ScheduleVisibleBatches(QTreeWidget& widget) {
  static const char* const kScheduled = "kestrelBatchesScheduled";
  if (widget.property(kScheduled).toBool()) return;
  widget.setProperty(kScheduled, true);
  QTimer::singleShot(0, &widget, [w = &widget] {
    w->setProperty(kScheduled, false);
    if (MakeVisibleBatches(*w)) ScheduleVisibleBatches(*w);
  });
}

// Makes the items of a group when the user opens it, and the next batch of
// a long group when its "more" item comes into sight or is activated;
// connected once per widget.
void MakeItemsWhenOpened(QTreeWidget& widget) {
  static const char* const kConnected = "kestrelItemsWhenOpened";
  if (widget.property(kConnected).toBool()) return;
  widget.setProperty(kConnected, true);
  QObject::connect(&widget, &QTreeWidget::itemExpanded, &widget, [&widget](QTreeWidgetItem* item) {
    EnsureChildItems(item);
    ScheduleVisibleBatches(widget);
  });
  QObject::connect(&widget, &QTreeWidget::itemActivated, &widget, [](QTreeWidgetItem* item, int) {
    if (IsMoreTreeItem(item)) MakeBatch(item->parent());
  });
  QScrollBar* bar = widget.verticalScrollBar();
  QObject::connect(bar, &QScrollBar::valueChanged, &widget, [&widget](int) { ScheduleVisibleBatches(widget); });
  QObject::connect(bar, &QScrollBar::rangeChanged, &widget, [&widget](int, int) { ScheduleVisibleBatches(widget); });
}

// The child item of `parent` (a top-level item when null) named `name`;
// with `make`, batches of a long group are made until it shows up.
QTreeWidgetItem* ChildItemNamed(QTreeWidget& widget, QTreeWidgetItem* parent, std::string_view name, bool make) {
  int from = 0;
  for (;;) {
    const int count = parent ? parent->childCount() : widget.topLevelItemCount();
    for (int i = from; i < count; ++i) {
      QTreeWidgetItem* candidate = parent ? parent->child(i) : widget.topLevelItem(i);
      if (!IsMoreTreeItem(candidate) && TreeItemName(candidate) == name) return candidate;
    }
    if (!make || !parent || parent->data(0, kFilledRole).toBool()) return nullptr;
    // Only a name the node has is worth making the rest for.
    auto* node = static_cast<NXdaten*>(parent->data(0, kNodeRole).value<void*>());
    const bool attribute = !name.empty() && name[0] == '#';
    if (!node || (!attribute && !node->HasChild(name))) return nullptr;
    from = std::max(0, count - 1);  // the "more" item gives way to the next batch
    if (!MakeBatch(parent)) return nullptr;
  }
}

}  // namespace

bool IsMoreTreeItem(const QTreeWidgetItem* item) { return item && item->data(0, kMoreRole).toBool(); }

bool EnsureChildItems(QTreeWidgetItem* item) {
  if (!item || item->data(0, kStartedRole).toBool()) return false;
  return MakeBatch(item);
}

bool MoreChildItems(QTreeWidgetItem* item) { return MakeBatch(item); }

QTreeWidgetItem* FindChildItem(QTreeWidgetItem* item, std::string_view name) {
  if (!item || !item->treeWidget()) return nullptr;
  EnsureChildItems(item);
  return ChildItemNamed(*item->treeWidget(), item, name, true);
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
    QTreeWidgetItem* next = ChildItemNamed(widget, found, component, make);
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
