/*
 * Builds the My Instrument viewer: the list from root goes through DisplayTree with items of
 * nonstandard classes in bold, and OK closes the dialog as accepted.
 */
#include "instrument/MyInstDlg.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "instrument/DefinitionTrees.h"

namespace kestrel {

MyInstDlg::MyInstDlg(const DefinitionNode* root, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog340"));
  setWindowTitle(QStringLiteral("My Instrument"));
  tree_ = WithId(new QTreeWidget(this), 449);
  tree_->setHeaderHidden(true);
  DisplayTree(tree_, nullptr, root, false);
  // Expands the top-level items and their children, so three levels show at first.
  tree_->expandToDepth(1);
  auto* ok = WithId(new QPushButton(QStringLiteral("OK"), this), 1);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addWidget(ok, 0, Qt::AlignRight);
  resize(480, 560);
}

}  // namespace kestrel
