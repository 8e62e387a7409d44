/*
 * Edits one detector process item. The constructor builds read-only detector and entry fields,
 * five editable path combo boxes, four window edits and a "Use Data" checkbox, and fills them from
 * the item when it is not null. accept checks all four window numbers before writing anything. On
 * a bad number it warns, focuses that field and keeps the dialog open. Otherwise it copies every
 * editable field into the item and closes.
 */
#include "parameters/CProcessDataDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "app/UserPrompts.h"
#include "dialogs/DialogControls.h"
#include "geometry/process/DetectorProcessItem.h"

namespace kestrel {
namespace {

QComboBox* PathCombo(QWidget* parent, int id) {
  auto* combo = WithId(new QComboBox(parent), id);
  combo->setEditable(true);
  // Typed text is not added to the list, but currentText still returns it, and accept reads that.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setMinimumWidth(360);
  return combo;
}

// The candidates, sorted as the combo box keeps them, with the item's path
// as the text.
void Fill(QComboBox* combo, const std::vector<std::string>& candidates, const std::string& path) {
  QStringList list;
  for (const std::string& c : candidates) list.append(QString::fromStdString(c));
  // QStringList::sort is case-sensitive, so "B" sorts before "a".
  list.sort();
  combo->addItems(list);
  // Set after addItems, so the item's path shows even when it is not among the candidates.
  combo->setEditText(QString::fromStdString(path));
}

}  // namespace

CProcessDataDialog::CProcessDataDialog(DetectorProcessItem* item, QWidget* parent) : QDialog(parent), item_(item) {
  setObjectName(QStringLiteral("Dialog168"));
  setWindowTitle(QStringLiteral("Dialog"));
  detector_ = WithId(new QLineEdit(this), kDetectorId);
  entry_ = WithId(new QLineEdit(this), kEntryId);
  detector_->setReadOnly(true);
  entry_->setReadOnly(true);
  monitor_ = PathCombo(this, kMonitorId);
  efficiency_ = PathCombo(this, kEfficiencyId);
  data_ = PathCombo(this, kDataId);
  factor_ = PathCombo(this, kFactorId);
  background_ = PathCombo(this, kBackgroundId);
  auto number = [this](int id) {
    auto* edit = WithId(new QLineEdit(this), id);
    edit->setMaximumWidth(80);
    return edit;
  };
  xFrom_ = number(kXFromId);
  xTo_ = number(kXToId);
  yFrom_ = number(kYFromId);
  yTo_ = number(kYToId);
  useData_ = WithId(new QCheckBox(QStringLiteral("Use Data"), this), kUseDataId);

  if (item_) {
    detector_->setText(QString::fromStdString(item_->detectorName));
    entry_->setText(QString::fromStdString(item_->entryName));
    Fill(monitor_, item_->monitorCandidates, item_->monitorPath);
    Fill(efficiency_, item_->efficiencyCandidates, item_->efficiencyPath);
    Fill(data_, item_->dataCandidates, item_->dataPath);
    Fill(factor_, item_->factorCandidates, item_->factorPath);
    Fill(background_, item_->backgroundCandidates, item_->backgroundPath);
    // X from maps to left, X to to right, Y from to bottom and Y to to top; accept writes them
    // back with the same mapping.
    xFrom_->setText(QString::number(item_->window.left));
    xTo_->setText(QString::number(item_->window.right));
    yFrom_->setText(QString::number(item_->window.bottom));
    yTo_->setText(QString::number(item_->window.top));
    // Any nonzero active value checks the box; accept writes back only 0 or 1.
    useData_->setChecked(item_->active != 0);
  }

  auto* grid = new QGridLayout;
  int row = 0;
  // Each label goes in column 0 and its field spans columns 1 to 3; row advances after each call.
  auto add = [&](const char* label, QWidget* field) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    grid->addWidget(field, row++, 1, 1, 3);
  };
  add("Detector", detector_);
  add("Entry", entry_);
  add("Reference Monitor", monitor_);
  add("Efficiency", efficiency_);
  add("Data Path", data_);
  add("Delete Reference", factor_);
  add("Backgorund Path", background_);
  grid->addWidget(new QLabel(QStringLiteral("Window X from-to"), this), row, 0);
  grid->addWidget(xFrom_, row, 1);
  grid->addWidget(xTo_, row++, 2);
  grid->addWidget(new QLabel(QStringLiteral("Y from-to"), this), row, 0);
  grid->addWidget(yFrom_, row, 1);
  grid->addWidget(yTo_, row++, 2);
  // The checkbox sits in column 1, under the fields.
  grid->addWidget(useData_, row++, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this, kGermanCancel));
}

void CProcessDataDialog::accept() {
  // All four numbers are parsed before the item is touched, so a bad one leaves the item
  // unchanged.
  int window[4] = {};
  QLineEdit* edits[4] = {xFrom_, xTo_, yFrom_, yTo_};
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    // Surrounding blanks are trimmed. " 12 " gives 12, while "", "1.5" or a value beyond int range
    // sets ok to false.
    window[i] = edits[i]->text().trimmed().toInt(&ok);
    if (!ok) {
      ShowMessageBox("\"" + edits[i]->text().toStdString() + "\" is not a whole number.", ProgramTitle(),
                     QMessageBox::Warning);
      edits[i]->setFocus();
      // Returns without QDialog::accept, so the dialog stays open for a correction.
      return;
    }
  }
  // With a null item, valid numbers still close the dialog as accepted without storing anything.
  if (item_) {
    item_->dataPath = data_->currentText().toStdString();
    item_->efficiencyPath = efficiency_->currentText().toStdString();
    item_->monitorPath = monitor_->currentText().toStdString();
    item_->active = useData_->isChecked() ? 1 : 0;
    item_->window.left = window[0];
    item_->window.top = window[3];
    item_->window.right = window[1];
    item_->window.bottom = window[2];
    item_->factorPath = factor_->currentText().toStdString();
    item_->backgroundPath = background_->currentText().toStdString();
  }
  QDialog::accept();
}

}  // namespace kestrel
