/*
 * Builds tree-widget items from a DefinitionNode list, where siblings are linked through next and
 * children start at firstChild, and stores each node's address in its item so that NodeOf and
 * ItemOf can map between the two. Fill walks the list depth-first and lets a callback make each
 * item. When the callback returns null, that node and everything below it are left out.
 * DisplayTree and FillDefinitionTree differ only in text, bolding and icons. The icons come from
 * DefinitionImages, which draws them once on first use. Items hold raw node addresses, so NodeOf's
 * result is usable only while those nodes exist.
 */
#include "instrument/DefinitionTrees.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "instrument/DefinitionDisplay.h"
#include "instrument/DefinitionNode.h"

namespace kestrel {
namespace {

// Data role under which each item keeps its node's address, stored as a quintptr in column 0.
constexpr int kNodeRole = Qt::UserRole;

QTreeWidgetItem* NewItem(QTreeWidget* tree, QTreeWidgetItem* parent, const DefinitionNode& node, const QString& text) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  item->setText(0, text);
  // The address goes in as an integer because QVariant holds a quintptr here; NodeOf casts it
  // back.
  item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&node)));
  return item;
}

void SetBold(QTreeWidgetItem* item) {
  QFont font = item->font(0);
  font.setBold(true);
  item->setFont(0, font);
}

// One image: a square for items with a source, a circle for those without;
// filled dark for standard items; a blue dot for items of an experiment type;
// a yellow ring for "$empty".
QIcon DrawImage(int image) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // Image 8 is drawn on its own and returns early; every other index combines three flags. For
  // example, 5 is source (green square), standard (filled) and experiment (blue dot), while 0 is a
  // hollow red circle.
  if (image == 8) {
    painter.setPen(QPen(QColor(200, 160, 0), 2));
    painter.drawEllipse(QRectF(3, 3, 10, 10));
    return QIcon(pixmap);
  }
  const bool source = image == 1 || image == 3 || image == 5 || image == 7;
  const bool standard = image == 2 || image == 3 || image == 4 || image == 5;
  // Index 8 has already returned, so this is true only for 4 to 7.
  const bool experiment = image >= 4;
  const QColor colour = source ? QColor(30, 130, 60) : QColor(170, 40, 40);
  painter.setPen(QPen(colour, 1.5));
  painter.setBrush(standard ? QBrush(colour) : QBrush(Qt::white));
  if (source)
    painter.drawRect(QRectF(2.5, 2.5, 11, 11));
  else
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  if (experiment) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 90, 220));
    painter.drawEllipse(QRectF(9, 9, 6, 6));
  }
  return QIcon(pixmap);
}

template <class MakeItem>
void Fill(QTreeWidget* tree, QTreeWidgetItem* parent, const DefinitionNode* list, MakeItem make) {
  // Siblings are handled in this loop and children by recursion, so the recursion goes only as
  // deep as the tree.
  for (const DefinitionNode* node = list; node; node = node->next) {
    QTreeWidgetItem* item = make(parent, *node);
    // A null item from the callback skips this node's children as well.
    if (item && node->firstChild) Fill(tree, item, node->firstChild, make);
  }
}

}  // namespace

DefinitionNode* NodeOf(const QTreeWidgetItem* item) {
  // An item with no stored data converts to 0, which yields null.
  return item ? reinterpret_cast<DefinitionNode*>(item->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

void DisplayTree(QTreeWidget* tree, QTreeWidgetItem* parent, const DefinitionNode* list, bool plain) {
  Fill(tree, parent, list, [&](QTreeWidgetItem* under, const DefinitionNode& node) {
    QTreeWidgetItem* item = NewItem(tree, under, node, QString::fromStdString(DisplayItemText(node)));
    // With plain set, no item is bolded, whatever its standard value.
    if (!plain && node.standard == 0) SetBold(item);
    return item;
  });
}

void FillDefinitionTree(QTreeWidget* tree, QTreeWidgetItem* parent, const DefinitionNode* list) {
  Fill(tree, parent, list, [&](QTreeWidgetItem* under, const DefinitionNode& node) -> QTreeWidgetItem* {
    // Returning null here prunes the node's whole subtree through Fill.
    if (!ShownInDefinitionTree(node)) return nullptr;
    QTreeWidgetItem* item = NewItem(tree, under, node, QString::fromStdString(DefinitionItemText(node)));
    if (DefinitionItemBold(node)) SetBold(item);
    // at() expects DefinitionItemImage to return an index below kDefinitionImageCount.
    item->setIcon(0, DefinitionImages().at(DefinitionItemImage(node)));
    return item;
  });
}

QTreeWidgetItem* ItemOf(QTreeWidget* tree, const DefinitionNode* node) {
  if (!node) return nullptr;
  // Linear walk over every item in the tree, each time it is called; the first item holding the
  // node is returned.
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (NodeOf(*it) == node) return *it;
  return nullptr;
}

const QList<QIcon>& DefinitionImages() {
  // A function-local static is built once, on the first call, and shared by every later call.
  static const QList<QIcon> images = [] {
    QList<QIcon> list;
    for (int i = 0; i < kDefinitionImageCount; ++i) list.append(DrawImage(i));
    return list;
  }();
  return images;
}

}  // namespace kestrel
