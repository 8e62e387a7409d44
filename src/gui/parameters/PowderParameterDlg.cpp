/*
 * Shows a PowderParameter record in a dialog and writes it back only from accept. The constructor
 * fills the edits from the record and builds the efficiency list with EfficiencyChoices. The
 * detector list comes from the source document's detector count, capped at kMaxDetectors. accept
 * parses the five numbers and refuses EMPTY and a step that is not positive; only after both
 * checks does it copy every control into the record and close. The three display boxes and the
 * efficiency list are shown disabled, and the Multi button works only once SetMultiHandler has
 * been given a callable.
 */
#include "parameters/PowderParameterDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/UserPrompts.h"
#include "document/CKestrelDoc.h"
#include "dialogs/DialogControls.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "numeric/Empty.h"
#include "parameters/ParameterPage.h"

namespace kestrel {

PowderParameterDlg::PowderParameterDlg(PowderParameter& values, CKestrelDoc* source, QWidget* parent)
    : QDialog(parent), values_(values), source_(source) {
  setObjectName(QStringLiteral("Dialog151"));
  setWindowTitle(QStringLiteral("Powder Parameters"));

  // Each number edit starts with the record's value, with the no-value marker shown as "EMPTY".
  auto number = [this](int id, double value) {
    auto* edit = WithId(new QLineEdit(FormatParameter(value), this), id);
    edit->setMaximumWidth(100);
    return edit;
  };
  upperSlope_ = number(kUpperSlopeId, values.upperSlope);
  upperOffset_ = number(kUpperOffsetId, values.upperOffset);
  lowerSlope_ = number(kLowerSlopeId, values.lowerSlope);
  lowerOffset_ = number(kLowerOffsetId, values.lowerOffset);
  stepSize_ = number(kStepSizeId, values.stepSize);

  efficiency_ = WithId(new QComboBox(this), kEfficiencyId);
  efficiency_->addItems(EfficiencyChoices(source));
  // findText gives -1 for a name not in the list; max turns that into index 0, which is
  // "<Experiment Parameter>".
  efficiency_->setCurrentIndex(std::max(0, efficiency_->findText(QString::fromStdString(values.efficiency))));
  // A stored name the document does not offer is appended and selected, so accept writes it back
  // unchanged. An empty name stays on the first entry.
  if (!values.efficiency.empty() && efficiency_->findText(QString::fromStdString(values.efficiency)) < 0) {
    efficiency_->addItem(QString::fromStdString(values.efficiency));
    efficiency_->setCurrentIndex(efficiency_->count() - 1);
  }
  auto flag = [this](int id, const char* text, int value) {
    auto* box = WithId(new QCheckBox(QString::fromUtf8(text), this), id);
    box->setChecked(value != 0);
    box->setEnabled(false);  // stored, not yet used by the powder views
    return box;
  };
  rescaleMonitor_ = flag(kRescaleMonitorId, "Automatic Rescale Monitor", values.rescaleMonitor);
  lineUp_ = flag(kLineUpId, "Detector line up", values.detectorLineUp);
  everyDetector_ = flag(kEveryDetectorId, "Show every detector", values.showEveryDetector);
  efficiency_->setEnabled(false);

  // The record holds nine selection flags; more detectors cannot be chosen.
  detectorCount_ = source ? static_cast<int>(source->Detectors().size()) : values.detectorCount;
  // For example, a document with 12 detectors lists 9, and a negative count lists none.
  detectorCount_ = std::clamp(detectorCount_, 0, kMaxDetectors);
  detectors_ = WithId(new QListWidget(this), kDetectorListId);
  // In MultiSelection mode each click toggles one detector without any modifier key.
  detectors_->setSelectionMode(QAbstractItemView::MultiSelection);
  for (int i = 0; i < detectorCount_; ++i) {
    auto* item = new QListWidgetItem(QString::asprintf("Detector %d", i + 1), detectors_);
    // The clamp keeps i below kMaxDetectors, the number of selection flags the record holds.
    item->setSelected(values.detectorFlags[static_cast<std::size_t>(i)] != 0);
  }

  multi_ = WithId(new QPushButton(QStringLiteral("Multi"), this), kMultiId);
  multi_->setEnabled(false);
  connect(multi_, &QPushButton::clicked, this, [this] {
    // The handler is checked again before the call, although the button is disabled while no
    // handler is set.
    if (multiHandler_) multiHandler_();
  });

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Upper ="), this), 0, 0);
  grid->addWidget(upperSlope_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("* tth  +"), this), 0, 2);
  grid->addWidget(upperOffset_, 0, 3);
  grid->addWidget(new QLabel(QStringLiteral("Lower ="), this), 1, 0);
  grid->addWidget(lowerSlope_, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("* tth  +"), this), 1, 2);
  grid->addWidget(lowerOffset_, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Stepsize"), this), 2, 0);
  grid->addWidget(stepSize_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("Efficiency"), this), 3, 0);
  grid->addWidget(efficiency_, 3, 1, 1, 3);
  grid->addWidget(rescaleMonitor_, 4, 0, 1, 4);
  grid->addWidget(lineUp_, 5, 0, 1, 4);
  grid->addWidget(everyDetector_, 6, 0, 1, 4);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(detectors_);
  layout->addWidget(multi_, 0, Qt::AlignLeft);
  layout->addWidget(OkCancelButtons(this));
}

void PowderParameterDlg::SetMultiHandler(std::function<void()> handler) {
  multiHandler_ = std::move(handler);
  // An empty std::function disables the button again.
  multi_->setEnabled(static_cast<bool>(multiHandler_));
}

QStringList PowderParameterDlg::EfficiencyChoices(CKestrelDoc* source) {
  QStringList names;
  // Without a source or a tree root, only the two fixed entries are returned.
  if (source && source->Tree().Root()) {
    for (NXdaten* group : source->Tree().Root()->ListGroupsOfClass("NXdata")) {
      // The child's name is offered, each name once.
      if (!group || !group->HasChild("efficiency")) continue;
      const QString name = QStringLiteral("efficiency");
      if (!names.contains(name)) names.append(name);
    }
  }
  // Both entries are prepended, the second one last, so the list starts "<Experiment Parameter>",
  // "<None>", followed by any tree names.
  names.prepend(QStringLiteral("<None>"));
  names.prepend(QStringLiteral("<Experiment Parameter>"));
  return names;
}

void PowderParameterDlg::accept() {
  double upperSlope = 0, upperOffset = 0, lowerSlope = 0, lowerOffset = 0, step = 0;
  // Each pair ties an edit to a local value, and ParseParameter writes through the pointer.
  for (auto [edit, value] : {std::pair{upperSlope_, &upperSlope}, std::pair{upperOffset_, &upperOffset},
                             std::pair{lowerSlope_, &lowerSlope}, std::pair{lowerOffset_, &lowerOffset},
                             std::pair{stepSize_, &step}}) {
    // EMPTY parses but is refused here, so none of these five fields ever takes the marker.
    if (!ParseParameter(edit->text(), *value) || *value == EMPTY) {
      ShowMessageBox("\"" + edit->text().toStdString() + "\" is not a number.", ProgramTitle(), QMessageBox::Warning);
      edit->setFocus();
      // Returning without QDialog::accept keeps the dialog open and leaves the record untouched.
      return;
    }
  }
  // A diagram needs a positive step.
  if (!(step > 0.0)) {
    ShowMessageBox("The step size must be greater than 0.", ProgramTitle(), QMessageBox::Warning);
    stepSize_->setFocus();
    return;
  }
  // The record is written only after every check has passed, so a refused OK changes nothing.
  values_.upperSlope = upperSlope;
  values_.upperOffset = upperOffset;
  values_.lowerSlope = lowerSlope;
  values_.lowerOffset = lowerOffset;
  values_.stepSize = step;
  values_.efficiency = efficiency_->currentText().toStdString();
  values_.rescaleMonitor = rescaleMonitor_->isChecked() ? 1 : 0;
  values_.detectorLineUp = lineUp_->isChecked() ? 1 : 0;
  values_.showEveryDetector = everyDetector_->isChecked() ? 1 : 0;
  // With a source, this count can differ from the one the record held before.
  values_.detectorCount = detectorCount_;
  // A null source keeps whatever source the record already had.
  if (source_) values_.source = source_;
  // Flags at or above detectorCount_ keep their earlier values.
  for (int i = 0; i < detectorCount_; ++i)
    values_.detectorFlags[static_cast<std::size_t>(i)] = detectors_->item(i)->isSelected() ? 1 : 0;
  QDialog::accept();
}

}  // namespace kestrel
