/*
 * Lets the user tick a subset of open documents, reached through their views. The constructor
 * filters views by class name and adds one list entry per document. It also pushes each document
 * onto documents_ in the same order. SelectedDocuments maps each ticked row back through that
 * shared index, so the list and the vector must stay aligned.
 */
#include "dialogs/DocumentChooserDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/DialogControls.h"
#include "views/CViewPlus.h"

namespace kestrel {

DocumentChooserDlg::DocumentChooserDlg(const QString& title, const QString& classes,
                                       const std::vector<CViewPlus*>& views, QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("DocumentChooser"));
  setWindowTitle(title);
  // SkipEmptyParts drops the empty names that "A,,B" or a trailing comma would give. Names are not
  // trimmed, so "CView2D, CViewPowder" looks for " CViewPowder" with a leading space.
  const QStringList wanted = classes.split(QLatin1Char(','), Qt::SkipEmptyParts);

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("Documents"));
  list_->setMinimumSize(380, 200);
  for (CViewPlus* view : views) {
    // Null views and views whose class is not named are skipped.
    if (view == nullptr || !wanted.contains(QString::fromUtf8(view->ViewClassName()))) continue;
    CKestrelDoc* document = &view->Document();
    // Several views of one document yield one entry: a document already in documents_ is skipped
    // by this linear search.
    if (std::find(documents_.begin(), documents_.end(), document) != documents_.end()) continue;
    documents_.push_back(document);
    auto* item = new QListWidgetItem(QString::fromStdString(CViewPlus::DocumentTitle(*document)), list_);
    item->setToolTip(QString::fromStdString(document->PathName()));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    // Every entry starts ticked.
    item->setCheckState(Qt::Checked);
  }

  auto* all = new QPushButton(QStringLiteral("All"), this);
  auto* none = new QPushButton(QStringLiteral("None"), this);
  connect(all, &QPushButton::clicked, this, [this] { SetAllChecked(true); });
  connect(none, &QPushButton::clicked, this, [this] { SetAllChecked(false); });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(all);
  bottom->addWidget(none);
  bottom->addStretch(1);
  bottom->addWidget(OkCancelButtons(this));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_);
  layout->addLayout(bottom);
}

std::vector<CKestrelDoc*> DocumentChooserDlg::SelectedDocuments() const {
  std::vector<CKestrelDoc*> chosen;
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->checkState() == Qt::Checked) chosen.push_back(documents_[static_cast<std::size_t>(i)]);
  return chosen;
}

int DocumentChooserDlg::EntryCount() const { return list_->count(); }

void DocumentChooserDlg::SetAllChecked(bool checked) {
  for (int i = 0; i < list_->count(); ++i) list_->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

}  // namespace kestrel
