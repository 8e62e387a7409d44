/*
 * Gathers the options of a POV-Ray export: an object type from the caller's list, the include
 * file, a height factor, colour use and optional low and high limits. SetExport can hand in an
 * export routine. OK then runs that routine inside accept, with the button reading "Wait", and the
 * dialog closes afterwards. The getters read the widgets directly, so each returns what the widget
 * shows at the moment of the call.
 */
#include "dialogs/PovExportDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QComboBox>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"

namespace kestrel {

namespace {
QLineEdit* NumberEdit(int id, const QString& text) {
  auto* edit = WithId(new QLineEdit(text), id);
  // The validator is parented to the edit, so it is deleted together with it.
  edit->setValidator(new QDoubleValidator(edit));
  return edit;
}
}  // namespace

POVexport::POVexport(const std::vector<std::string>& types, bool colorsAvailable, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("159"));
  setWindowTitle(QStringLiteral("POV Export Dialog"));
  type_ = WithId(new QComboBox, 1267);
  for (const std::string& t : types) type_->addItem(QString::fromStdString(t));
  file_ = WithId(new QLineEdit, 1186);
  auto* browse = WithId(new QPushButton(QStringLiteral("...")), 1158);
  factor_ = NumberEdit(1023, QStringLiteral("1.0"));
  useColor_ = WithId(new QCheckBox(QStringLiteral("Use Color")), 1017);
  // Without colour settings the box is both unticked and disabled, so UseColor returns false.
  useColor_->setChecked(colorsAvailable);
  useColor_->setEnabled(colorsAvailable);
  lowOn_ = WithId(new QCheckBox(QStringLiteral("Low Limit")), 1271);
  low_ = NumberEdit(1272, QStringLiteral("0.0"));
  // Both limit edits start disabled, matching their unticked boxes.
  low_->setEnabled(false);
  highOn_ = WithId(new QCheckBox(QStringLiteral("High Limit")), 1236);
  high_ = NumberEdit(1197, QStringLiteral("1.0"));
  high_->setEnabled(false);

  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(file_);
  fileRow->addWidget(browse);
  auto* lowRow = new QHBoxLayout;
  lowRow->addWidget(lowOn_);
  lowRow->addWidget(low_);
  auto* highRow = new QHBoxLayout;
  highRow->addWidget(highOn_);
  highRow->addWidget(high_);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Type"), type_);
  form->addRow(QStringLiteral("Filename"), fileRow);
  form->addRow(QStringLiteral("Factor"), factor_);
  form->addRow(useColor_);
  form->addRow(lowRow);
  form->addRow(highRow);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(OkCancelButtons(this));

  connect(browse, &QPushButton::clicked, this, &POVexport::ChooseFile);
  // The low edit follows its box directly. The high edit goes through TypeChanged because it also
  // depends on the chosen type.
  connect(lowOn_, &QCheckBox::toggled, low_, &QWidget::setEnabled);
  // The lambdas drop the signal arguments, since TypeChanged reads the widgets itself.
  connect(highOn_, &QCheckBox::toggled, this, [this] { TypeChanged(); });
  connect(type_, &QComboBox::currentTextChanged, this, [this] { TypeChanged(); });
}

void POVexport::TypeChanged() {
  // The threshold surface uses no high limit.
  high_->setEnabled(highOn_->isChecked() && type_->currentText() != QStringLiteral("3D Object"));
}

void POVexport::ChooseFile() {
  // The file chooser starts from the current file name, or from the "*.inc" pattern when the field
  // is empty.
  QFileDialog dialog(this, QStringLiteral("POV-Include-File"),
                     file_->text().isEmpty() ? QStringLiteral("*.inc") : file_->text(),
                     QStringLiteral("POV-Include-File (*.inc)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an extension gets ".inc" added, so "scene" becomes "scene.inc".
  dialog.setDefaultSuffix(QStringLiteral("inc"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    file_->setText(dialog.selectedFiles().front());
  }
}

void POVexport::accept() {
  if (run_) {
    // OK is found by the object name "1" that OkCancelButtons gave it.
    auto* ok = findChild<QPushButton*>(ControlName(1));
    if (ok) {
      ok->setText(QStringLiteral("Wait"));
      ok->setDown(true);
    }
    // run_ is called synchronously. The label is restored after run_ returns, and the dialog then
    // closes either way. With no routine set, OK simply accepts.
    run_(*this);
    if (ok) {
      ok->setText(QStringLiteral("OK"));
      ok->setDown(false);
    }
  }
  QDialog::accept();
}

std::string POVexport::Type() const { return type_->currentText().toStdString(); }
std::string POVexport::FileName() const { return file_->text().toStdString(); }
// The number getters return 0.0 for text that does not parse, such as an empty field.
double POVexport::Factor() const { return factor_->text().toDouble(); }
bool POVexport::UseColor() const { return useColor_->isChecked(); }
bool POVexport::LowLimit() const { return lowOn_->isChecked(); }
double POVexport::Low() const { return low_->text().toDouble(); }
bool POVexport::HighLimit() const { return highOn_->isChecked(); }
double POVexport::High() const { return high_->text().toDouble(); }

}  // namespace kestrel
