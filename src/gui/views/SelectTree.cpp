// SelectTree: the node chooser dialog.
#include "views/SelectTree.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "document/CKestrelDoc.h"
#include "dialogs/DialogControls.h"
#include "views/NexusTreeItems.h"

namespace kestrel {

SelectTree::SelectTree(CKestrelDoc& document, QWidget* parent) : QDialog(parent), document_(document) {
  setObjectName("Dialog137");
  setWindowTitle("Select Tree");
  auto* layout = new QVBoxLayout(this);
  tree_ = new QTreeWidget(this);
  WithId(tree_, kTreeControlId);
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  layout->addWidget(tree_);

  layout->addWidget(OkCancelButtons(this, kGermanCancel));
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
  // A double-click records the item and closes with OK; a placeholder item leaves nothing chosen.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    OnCurrentItemChanged(item);
    accept();
  });

  // Only the root's items are made now; deeper items are made when their group is opened.
  FillTree(*tree_, document_.Tree());
  // Clears any choice that filling the tree may have set through currentItemChanged, so nothing
  // counts as chosen until the user picks an item.
  chosen_ = nullptr;
  resize(520, 480);
}

void SelectTree::reject() {
  chosen_ = nullptr;
  QDialog::reject();
}

void SelectTree::OnCurrentItemChanged(QTreeWidgetItem* current) {
  // Gives null for placeholder items and for items whose node cannot be found.
  chosen_ = FindNodeForTreeItem(document_.Tree(), current);
}

}  // namespace kestrel
