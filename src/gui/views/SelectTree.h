#pragma once
// SelectTree: the node chooser ("Select Tree"). It shows a document's tree;
// the item the user selects names the chosen node or attribute.

#include <QDialog>

class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel {

class CKestrelDoc;
class NXattribute;

class SelectTree : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kTreeControlId = 1048;

  explicit SelectTree(CKestrelDoc& document, QWidget* parent = nullptr);

  // The node or attribute chosen; null after "Abbrechen" or when nothing
  // (or a placeholder line) was chosen.
  NXattribute* ChosenNode() const { return chosen_; }
  QTreeWidget* Tree() const { return tree_; }
  // "Abbrechen" (and Escape) forget the chosen node.
  void reject() override;

 private:
  void OnCurrentItemChanged(QTreeWidgetItem* current);

  CKestrelDoc& document_;
  QTreeWidget* tree_ = nullptr;
  NXattribute* chosen_ = nullptr;
};

}  // namespace kestrel
