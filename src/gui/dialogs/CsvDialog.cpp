/*
 * Asks how to read CSV: whether empty entries count as zero (checked at first) and the delimiter
 * (";" at first). There is no accept override, so callers read the answers from the controls
 * through the getters after exec.
 */
#include "dialogs/CsvDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace kestrel {

CcsvDialog::CcsvDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("181"));
  setWindowTitle(QStringLiteral("CSV Dialog"));
  emptyAsZero_ = WithId(new QCheckBox(QStringLiteral("Empty Entries as Zero")), 1017);
  emptyAsZero_->setChecked(true);
  delimiter_ = WithId(new QLineEdit(QStringLiteral(";")), 1510);
  auto* form = new QFormLayout;
  form->addRow(emptyAsZero_);
  form->addRow(QStringLiteral("delimiter symbol"), delimiter_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this));
}

bool CcsvDialog::EmptyAsZero() const { return emptyAsZero_->isChecked(); }
// The delimiter is returned as typed, without trimming; it may be empty or longer than one
// character.
QString CcsvDialog::Delimiter() const { return delimiter_->text(); }

}  // namespace kestrel
