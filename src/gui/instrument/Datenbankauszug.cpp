/*
 * Extracts chosen columns and a key range from a source table into a target file. On construction,
 * and again on "Info-Laden", LoadTableInfo fills the column list and both key combos from the
 * source. accept sends every column together with its selected flag, plus the From and To keys, to
 * ExtractRows. The dialog stays open with the message shown when nothing was written.
 */
#include "instrument/Datenbankauszug.h"

#include <QDialogButtonBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "support/Hooks.h"
#include "dialogs/DialogControls.h"
#include "instrument/DatabaseExtract.h"

namespace kestrel {
namespace {

// Editable with NoInsert: a key can be typed that is not in the list, and it is read back through
// currentText without being added to the list.
QComboBox* KeyCombo(QWidget* parent, int id) {
  auto* combo = WithId(new QComboBox(parent), id);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMinimumWidth(160);
  return combo;
}

}  // namespace

Datenbankauszug::Datenbankauszug(const QString& source, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog344"));
  setWindowTitle(QStringLiteral("Datenbankauszug"));
  source_ = WithId(new QLineEdit(source, this), 1561);
  target_ = WithId(new QLineEdit(this), 1563);
  source_->setMinimumWidth(360);
  from_ = KeyCombo(this, 1559);
  to_ = KeyCombo(this, 1557);
  items_ = WithId(new QListWidget(this), 1531);
  items_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Sorting stays off so the list keeps the source's column order. accept sends the columns in
  // that order, indexed in parallel with their selected flags.
  items_->setSortingEnabled(false);
  auto* chooseSource = WithId(new QPushButton(QStringLiteral("..."), this), 1158);
  auto* chooseTarget = WithId(new QPushButton(QStringLiteral("..."), this), 1266);
  auto* reload = WithId(new QPushButton(QStringLiteral("Info-Laden"), this), 1565);

  connect(chooseSource, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("Quelle"), source_->text());
    if (!chosen.isEmpty()) source_->setText(chosen);
  });
  connect(chooseTarget, &QPushButton::clicked, this, [this] {
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("Ziel"), target_->text(),
                                                        QString(), nullptr, QFileDialog::DontConfirmOverwrite);
    if (!chosen.isEmpty()) target_->setText(chosen);
  });
  connect(reload, &QPushButton::clicked, this, [this] { LoadSourceInfo(); });

  auto* sourceRow = new QHBoxLayout;
  sourceRow->addWidget(source_, 1);
  sourceRow->addWidget(chooseSource);
  auto* targetRow = new QHBoxLayout;
  targetRow->addWidget(target_, 1);
  targetRow->addWidget(chooseTarget);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Quelle"), sourceRow);
  form->addRow(QStringLiteral("Ziel"), targetRow);
  form->addRow(QStringLiteral("Von"), from_);
  form->addRow(QStringLiteral("Bis"), to_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(items_, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(reload);
  bottom->addStretch(1);
  bottom->addWidget(OkCancelButtons(this, kGermanCancel));
  layout->addLayout(bottom);
  resize(520, 560);
  // The list and key ranges are filled at once from the path passed in, before the dialog is
  // shown.
  LoadSourceInfo();
}

QString Datenbankauszug::SourcePath() const { return source_->text(); }

void Datenbankauszug::LoadSourceInfo() {
  const TableInfo info = LoadTableInfo(source_->text().toStdString());
  // When the source cannot be opened, only the placeholder item is appended. The columns and keys
  // already listed are left as they are.
  if (!info.opened) {
    items_->addItem(QString::fromLatin1(kEmptyItem));
    return;
  }
  // A problem is reported but does not stop the load; whatever columns and keys were read are
  // still listed.
  if (!info.problem.empty()) ShowMessage(source_->text().toStdString() + "\n" + info.problem);
  items_->clear();
  for (const std::string& item : info.items) items_->addItem(QString::fromStdString(item));
  from_->clear();
  to_->clear();
  for (const std::string& key : info.keys) {
    from_->addItem(QString::fromStdString(key));
    to_->addItem(QString::fromStdString(key));
  }
  // By default the range covers every key: From is the first key and To the last. For keys A, B, C
  // this gives From A and To C.
  if (!info.keys.empty()) {
    from_->setCurrentIndex(0);
    to_->setCurrentIndex(to_->count() - 1);
  }
}

void Datenbankauszug::accept() {
  ExtractRequest request;
  // All columns are sent, selected or not. selected[i] marks items[i]; for three columns with only
  // the second selected, this gives {false, true, false}.
  for (int i = 0; i < items_->count(); ++i) {
    request.items.push_back(items_->item(i)->text().toStdString());
    request.selected.push_back(items_->item(i)->isSelected());
  }
  request.from = from_->currentText().toStdString();
  request.to = to_->currentText().toStdString();
  const ExtractOutcome outcome =
      ExtractRows(source_->text().toStdString(), target_->text().toStdString(), request);
  // On failure the message is shown and accept returns without closing, so the user can correct
  // the fields.
  if (!outcome.written) {
    ShowMessage(outcome.message);
    return;
  }
  QDialog::accept();
}

}  // namespace kestrel
