/*
 * Array-copy dialog whose values live in public fields. exec loads the fields into the controls on
 * every run, and accept copies the controls back, so Cancel leaves the fields as they were. When
 * allowSource is false, the source controls are disabled. They still hold the values exec put in,
 * so accept returns those unchanged.
 */
#include "dialogs/ArrayCopy.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "dialogs/DialogControls.h"

namespace kestrel {

ArrayCopy::ArrayCopy(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog182"));
  setWindowTitle(QStringLiteral("Array Copy"));
  targetFrame_ = WithId(new QSpinBox(this), 1512);
  // Frame numbers may be from 0 to INT_MAX; setValue clamps anything outside that range.
  targetFrame_->setRange(0, INT_MAX);
  sourcePath_ = WithId(new QLineEdit(this), 1023);
  sourcePath_->setMinimumWidth(320);
  sourcePath_->setPlaceholderText(QStringLiteral("Root/entry1/Q4/ADET1/data"));
  sourceFrame_ = WithId(new QSpinBox(this), 1504);
  sourceFrame_->setRange(0, INT_MAX);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Target Frame"), targetFrame_);
  form->addRow(QStringLiteral("Source Path"), sourcePath_);
  form->addRow(QStringLiteral("Source Frame"), sourceFrame_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this, kGermanCancel));
}

// The controls are filled here rather than in the constructor, so fields set after construction
// take effect.
int ArrayCopy::exec() {
  targetFrame_->setValue(targetFrame);
  sourcePath_->setText(sourcePath);
  sourceFrame_->setValue(sourceFrame);
  sourcePath_->setEnabled(allowSource);
  sourceFrame_->setEnabled(allowSource);
  return QDialog::exec();
}

void ArrayCopy::accept() {
  targetFrame = targetFrame_->value();
  // The source path is trimmed, so an entry of spaces alone comes back empty.
  sourcePath = sourcePath_->text().trimmed();
  sourceFrame = sourceFrame_->value();
  QDialog::accept();
}

}  // namespace kestrel
