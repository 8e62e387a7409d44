// SelectTree: the node chooser dialog.
#include "views/SelectTree.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/document/CKestrelDoc.h"
#include "views/NexusTreeItems.h"

namespace kestrel {

SelectTree::SelectTree(CKestrelDoc& document, QWidget* parent) : QDialog(parent), document_(document) {
  setObjectName("137");
  setWindowTitle("Select Tree");
  auto* layout = new QVBoxLayout(this);
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QString::number(kTreeControlId));
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  layout->addWidget(tree_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  ok->setObjectName("1");
  ok->setDefault(true);
  QPushButton* cancel = buttons->addButton("Abbrechen", QDialogButtonBox::RejectRole);
  cancel->setObjectName("2");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, [this] {
    chosen_ = nullptr;
    reject();
  });
  connect(tree_, &QTreeWidget::currentItemChanged, this,
          [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnCurrentItemChanged(current); });
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
    OnCurrentItemChanged(item);
    accept();
  });

  FillTree(*tree_, document_.Tree());
  chosen_ = nullptr;
  resize(520, 480);
}

void SelectTree::OnCurrentItemChanged(QTreeWidgetItem* current) {
  chosen_ = FindNodeForTreeItem(document_.Tree(), current);
}

}  // namespace kestrel
