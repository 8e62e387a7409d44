/*
 * Edits the automatic log's settings. The constructor reads one AutoProtSettings snapshot to fill
 * the controls. accept takes a fresh copy, overwrites only the fields shown, and hands it to
 * SetSettings in one call, so any other fields keep their current values. "Löschen" sets a
 * message-box style for the duration of the log's own ask-and-delete call.
 */
#include "dialogs/AutoProtDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "app/UserPrompts.h"
#include "document/settings/AutoProt.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

// Puts a spin box and its unit label on one row, with a stretch after them so both stay at their
// natural width on the left.
QWidget* WithUnit(QWidget* parent, QSpinBox* box, const QString& unit) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  layout->addWidget(new QLabel(unit, row));
  layout->addStretch(1);
  return row;
}

}  // namespace

AutoProtDlg::AutoProtDlg(AutoProt& log, QWidget* parent) : QDialog(parent), log_(log) {
  setObjectName(QStringLiteral("Dialog277"));
  setWindowTitle(QStringLiteral("Automatisches Protokoll"));
  const AutoProtSettings settings = log_.Settings();

  active_ = WithId(new QCheckBox(QStringLiteral("Aktiv"), this), 1502);
  active_->setChecked(settings.active);
  fileName_ = WithId(new QLineEdit(QString::fromStdString(settings.fileName), this), 1048);
  fileName_->setMinimumWidth(320);
  maxSize_ = WithId(new QSpinBox(this), 1504);
  // The size range starts at 1, and setValue clamps: a stored maxSize of 0 is shown as 1 and saved
  // as 1 on OK.
  maxSize_->setRange(1, INT_MAX);
  maxSize_->setValue(settings.maxSize);
  maxAge_ = WithId(new QSpinBox(this), 1506);
  // The age is limited to 1..100000 days, so a larger stored value is shown and saved as 100000.
  maxAge_->setRange(1, 100000);
  maxAge_->setValue(settings.maxAgeDays);
  withComputer_ = WithId(new QCheckBox(QStringLiteral("Rechner"), this), 1511);
  withComputer_->setChecked(settings.withComputer);
  withTime_ = WithId(new QCheckBox(QStringLiteral("Uhrzeit"), this), 1509);
  withTime_->setChecked(settings.withTime);
  withVersion_ = WithId(new QCheckBox(QStringLiteral("Version"), this), 1001);
  withVersion_->setChecked(settings.withVersion);
  withMemory_ = WithId(new QCheckBox(QStringLiteral("Speicher"), this), 1510);
  withMemory_->setChecked(settings.withMemory);
  trace_ = WithId(new QCheckBox(QStringLiteral("TRACE (debug)"), this), 1513);
  trace_->setChecked(settings.trace);

  auto* form = new QFormLayout;
  form->addRow(QString(), active_);
  form->addRow(QStringLiteral("Dateiname"), fileName_);
  form->addRow(QStringLiteral("Maximale Größe"), WithUnit(this, maxSize_, QStringLiteral("in Bytes")));
  form->addRow(QStringLiteral("Maxmale Alter"), WithUnit(this, maxAge_, QStringLiteral("in Tage")));

  auto* parts = new QGroupBox(this);
  auto* grid = new QGridLayout(parts);
  grid->addWidget(withComputer_, 0, 0);
  grid->addWidget(withTime_, 0, 1);
  grid->addWidget(withVersion_, 1, 0);
  grid->addWidget(withMemory_, 1, 1);
  grid->addWidget(trace_, 2, 0);

  // The delete button gets number 3 through WithId. The lambda below drops the bool that
  // DeleteLogFile returns.
  auto* remove = WithId(new QPushButton(QStringLiteral("Löschen"), this), 3);
  connect(remove, &QPushButton::clicked, this, [this] { DeleteLogFile(); });
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(remove);
  bottom->addStretch(1);
  bottom->addWidget(OkCancelButtons(this, kGermanCancel));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(parts);
  layout->addLayout(bottom);
}

void AutoProtDlg::accept() {
  // Starts from the log's current settings, not the constructor's snapshot, so only the nine shown
  // fields are replaced.
  AutoProtSettings settings = log_.Settings();
  settings.active = active_->isChecked();
  // The file name is trimmed before it is stored.
  settings.fileName = fileName_->text().trimmed().toStdString();
  settings.maxSize = maxSize_->value();
  settings.maxAgeDays = maxAge_->value();
  settings.withComputer = withComputer_->isChecked();
  settings.withTime = withTime_->isChecked();
  settings.withVersion = withVersion_->isChecked();
  settings.withMemory = withMemory_->isChecked();
  settings.trace = trace_->isChecked();
  log_.SetSettings(settings);
  QDialog::accept();
}

bool AutoProtDlg::DeleteLogFile() {
  // The style (delete caption, question icon, Yes/No/Cancel) applies to the boxes shown on this
  // thread while `style` lives, so it covers the question asked inside AskAndDeleteLogFile. The
  // previous style returns when the function exits.
  ScopedPromptStyle style({QString::fromUtf8(AutoProt::kDeleteCaption), QMessageBox::Question,
                           PromptButtons::YesNoCancel});
  return log_.AskAndDeleteLogFile();
}

}  // namespace kestrel
