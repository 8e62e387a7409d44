/*
 * Builds one page of the parameter sheet as a grid of rows, each tied to one row of a working copy
 * of an experiment parameter set. An edit goes into the working copy as soon as it is finished, or
 * when the Path box or the browse button is used. RefreshRow then shows the copy again, so a rule
 * of the set that changes the stored value is visible at once. Before the sheet closes,
 * CommitEdits takes over edits still pending, and Apply copies only the fields that differ into
 * the target set through its setters. Subclasses add rows with AddSetRow, call FinishLayout last,
 * and hook their own rows in through the Extras methods. On a document-layer page the controls are
 * read-only or disabled, and commit, apply and reload return without touching a set.
 */
#include "parameters/ParameterPage.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/UserPrompts.h"
#include "document/CKestrelDoc.h"
#include "dialogs/DialogControls.h"
#include "nexus/NXattribute.h"
#include "numeric/Empty.h"
#include "views/SelectTree.h"

namespace kestrel {

// Uses up to 12 significant digits, so 0.1 shows as "0.1" and 1e20 as "1e+20". The exact match
// with EMPTY lets the marker round-trip through ParseParameter.
QString FormatParameter(double value) {
  if (value == EMPTY) return QStringLiteral("EMPTY");
  return QString::number(value, 'g', 12);
}

bool ParseParameter(const QString& text, double& value) {
  const QString trimmed = text.trimmed();
  // The text is trimmed and matched without regard to case, so " empty " also stores the marker.
  if (trimmed.compare(QStringLiteral("EMPTY"), Qt::CaseInsensitive) == 0) {
    value = EMPTY;
    return true;
  }
  bool ok = false;
  const double parsed = trimmed.toDouble(&ok);
  // Non-finite results are refused as well, and on any failure value keeps what it held.
  if (!ok || !std::isfinite(parsed)) return false;
  value = parsed;
  return true;
}

ParameterPage::ParameterPage(ExperimentParameterSet& target, std::unique_ptr<ExperimentParameterSet> work,
                             int dialogId, CKestrelDoc* document, bool documentLayer, QWidget* parent)
    : QWidget(parent), target_(target), work_(std::move(work)), document_(document), documentLayer_(documentLayer) {
  setObjectName(QStringLiteral("Dialog%1").arg(dialogId));
  // The copy neither marks the owner nor writes through; Apply does that.
  work_->SetWriteThrough(nullptr);
  work_->SetOwnerFlags(&flags_);
  auto* layout = new QVBoxLayout(this);
  grid_ = new QGridLayout;
  // The columns are 0 label, 1 value, 2 Path box, 3 path and 4 browse; the path column stretches
  // twice as much as the value column.
  grid_->setColumnStretch(1, 1);
  grid_->setColumnStretch(3, 2);
  layout->addLayout(grid_);
}

QLineEdit* ParameterPage::NewEdit(int id, bool number) {
  auto* edit = new QLineEdit(this);
  // An id of 0 leaves the control without an object name.
  if (id) edit->setObjectName(ControlName(id));
  if (number) edit->setMinimumWidth(90);
  if (documentLayer_) edit->setReadOnly(true);
  return edit;
}

QCheckBox* ParameterPage::NewPathBox(int id, const QString& text) {
  auto* box = new QCheckBox(text, this);
  if (id) box->setObjectName(ControlName(id));
  if (documentLayer_) box->setEnabled(false);
  return box;
}

QPushButton* ParameterPage::NewBrowse(int id) {
  auto* button = new QPushButton(QStringLiteral("..."), this);
  if (id) button->setObjectName(ControlName(id));
  button->setMaximumWidth(32);
  if (documentLayer_) button->setEnabled(false);
  return button;
}

void ParameterPage::AddHeading(const QString& text) {
  auto* label = new QLabel(QStringLiteral("<b>%1</b>").arg(text.toHtmlEscaped()), this);
  // A heading spans all five columns and uses up a grid row, which is why grid rows and set rows
  // are counted separately.
  grid_->addWidget(label, nextGridRow_++, 0, 1, 5);
}

// setRow indexes the parameter set, while g is the next free grid row. A zero id leaves its column
// empty and its RowControls pointer null.
void ParameterPage::AddSetRow(int setRow, const QString& label, Ids ids) {
  RowControls row;
  row.row = setRow;
  const int g = nextGridRow_++;
  grid_->addWidget(new QLabel(label, this), g, 0);
  if (ids.value) {
    row.value = NewEdit(ids.value, true);
    grid_->addWidget(row.value, g, 1);
  }
  if (ids.use) {
    row.use = NewPathBox(ids.use);
    grid_->addWidget(row.use, g, 2);
  }
  if (ids.path) {
    row.path = NewEdit(ids.path, false);
    grid_->addWidget(row.path, g, 3);
  }
  if (ids.browse) {
    row.browse = NewBrowse(ids.browse);
    grid_->addWidget(row.browse, g, 4);
  }
  // The row is kept even on a document-layer page, so Refresh still shows its values; only the
  // handlers below are withheld.
  rows_.push_back(row);
  if (documentLayer_) return;
  if (row.value)
    connect(row.value, &QLineEdit::editingFinished, this, [this, row] {
      CommitRow(row);
      // Refreshing right after the commit shows what the set stored, for example a default in
      // place of EMPTY.
      RefreshRow(row);
    });
  if (row.path)
    connect(row.path, &QLineEdit::editingFinished, this, [this, row] {
      // The path is stored only when the text differs, so a plain loss of focus calls no setter.
      if (row.path->text().toStdString() != work_->Path(row.row)) work_->SetPath(row.row, row.path->text().toStdString());
    });
  if (row.use)
    connect(row.use, &QCheckBox::clicked, this, [this, row](bool on) {
      // A value typed before the switch counts as the manual value.
      CommitRow(row);
      // The value is committed before the switch, so what was typed is not lost when the value
      // edit becomes read-only.
      work_->SetUsePath(row.row, on);
      RefreshRow(row);
    });
  if (row.browse)
    connect(row.browse, &QPushButton::clicked, this, [this, row] {
      std::string path;
      // A cancelled chooser leaves the stored path as it was.
      if (!ChooseNode(path)) return;
      work_->SetPath(row.row, path);
      RefreshRow(row);
    });
}

// Refresh runs here, so rows added after this call stay blank until the next Refresh.
void ParameterPage::FinishLayout() {
  auto* reload = new QPushButton(QStringLiteral("Reload from Doc"), this);
  reload->setObjectName(ControlName(kReloadId));
  if (documentLayer_) reload->setEnabled(false);
  connect(reload, &QPushButton::clicked, this, &ParameterPage::Reload);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(reload);
  // The constructor made this page's layout a QVBoxLayout, which is what makes this static_cast
  // valid.
  auto* layout = static_cast<QVBoxLayout*>(this->layout());
  // The stretch goes in before the button, so the rows stay at the top and the button at the
  // bottom.
  layout->addStretch(1);
  layout->addLayout(bottom);
  Refresh();
}

void ParameterPage::SetRowEnabling(QLineEdit* value, QCheckBox* use, QLineEdit* path, QPushButton* browse) const {
  // A document-layer page keeps the read-only and disabled states it was given when the controls
  // were made.
  if (documentLayer_) return;
  // Rows without a "Path" box keep every control usable.
  const bool usePath = use ? use->isChecked() : true;
  if (value) value->setReadOnly(use ? usePath : false);
  if (path) path->setEnabled(usePath);
  // Browse also needs a document, because ChooseNode has nothing to show without one.
  if (browse) browse->setEnabled(usePath && document_ != nullptr);
}

void ParameterPage::RefreshRow(const RowControls& row) {
  if (row.value) row.value->setText(FormatParameter(work_->Value(row.row)));
  // UsePath returns a number; any nonzero value counts as checked.
  if (row.use) row.use->setChecked(work_->UsePath(row.row) != 0);
  if (row.path) row.path->setText(QString::fromStdString(work_->Path(row.row)));
  // Enabling follows the check state that was just set, not the one the user last clicked.
  SetRowEnabling(row.value, row.use, row.path, row.browse);
}

void ParameterPage::Refresh() {
  for (const RowControls& row : rows_) RefreshRow(row);
  RefreshExtras();
}

bool ParameterPage::ReadNumber(QLineEdit* edit, double& value) {
  if (ParseParameter(edit->text(), value)) return true;
  ShowMessageBox("\"" + edit->text().toStdString() + "\" is not a number.", ProgramTitle(), QMessageBox::Warning);
  // Focus goes back to the bad edit so it can be corrected straight away.
  edit->setFocus();
  return false;
}

bool ParameterPage::CommitRow(const RowControls& row) {
  // The path is stored before the value is parsed, so a bad number still leaves a changed path in
  // the copy.
  if (row.path && row.path->text().toStdString() != work_->Path(row.row))
    work_->SetPath(row.row, row.path->text().toStdString());
  // A read-only value edit has nothing to take over; this covers a checked Path box and a
  // document-layer page.
  if (!row.value || row.value->isReadOnly()) return true;
  // If the text still equals the formatted stored value, the value is not rewritten. A stored
  // 0.1234567890123456 shows as 0.123456789012 and keeps its full precision.
  if (row.value->text() == FormatParameter(work_->Value(row.row))) return true;
  double value = 0.0;
  if (!ReadNumber(row.value, value)) return false;
  work_->SetValue(row.row, value);
  return true;
}

bool ParameterPage::CommitEdits() {
  if (documentLayer_) return true;
  for (const RowControls& row : rows_)
    if (!CommitRow(row)) return false;
  return CommitExtras();
}

void ParameterPage::Apply() {
  if (documentLayer_) return;
  ExperimentParameterSet& w = *work_;
  // The loop is bounded by the smaller of the two row counts.
  for (int i = 0; i < w.RowCount() && i < target_.RowCount(); ++i) {
    const ParameterRow& from = w.Row(i);
    // Each field is compared on its own, so only fields that differ reach the target's setters and
    // their flags and write-through.
    if (from.usePath != target_.UsePath(i)) target_.SetUsePath(i, from.usePath != 0);
    if (from.path != target_.Path(i)) target_.SetPath(i, from.path);
    if (from.value != target_.Value(i)) target_.SetValue(i, from.value);
  }
  ApplyExtras();
}

void ParameterPage::Reload() {
  if (documentLayer_) return;
  // Anything typed but not committed is overwritten, because Refresh rewrites every control.
  work_->Load(nullptr);
  Refresh();
}

bool ParameterPage::ChooseNode(std::string& path) {
  // Without a document or a tree root, no dialog opens and false is returned.
  if (!document_ || !document_->Tree().Root()) return false;
  SelectTree chooser(*document_, this);
  // A dialog that was accepted with no node chosen counts as nothing chosen.
  if (chooser.exec() != QDialog::Accepted || !chooser.ChosenNode()) return false;
  path = chooser.ChosenNode()->GetPath();
  return true;
}

}  // namespace kestrel
