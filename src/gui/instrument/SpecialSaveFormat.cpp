/*
 * Builds the Special Save checkboxes and reads them back. MyInstrument starts checked, and its
 * toggled signal enables or disables the four indented choices below it. Options copies the boxes
 * into a SpecialSaveOptions. SaveAs answers only when MyInstrument is on.
 */
#include "instrument/SpecialSaveFormat.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "instrument/InstrumentEditor.h"

namespace kestrel {

SpecialSaveFormat::SpecialSaveFormat(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("Dialog166"));
  setWindowTitle(QStringLiteral("Special Save"));
  auto box = [this](const char* text, int id) { return WithId(new QCheckBox(QString::fromUtf8(text), this), id); };
  myInstrument_ = box("MyInstrument", 1382);
  sort_ = box("sort", 1381);
  lines_ = box("Attributes in spepareted lines", 1017);
  saveAs_ = box("Save as...", 1236);
  nxdl_ = box("Use NXDL", 1386);
  attributes_ = box("Attributes", 1383);
  classes_ = box("Classes", 1384);
  sources_ = box("Sources", 1385);
  // Checked before the connections are made, so no toggled signal fires here; the four choices
  // start enabled, which matches this checked state.
  myInstrument_->setChecked(true);
  // Unchecking MyInstrument only disables the four choices; their own check states stay as they
  // were.
  for (QCheckBox* option : {sort_, lines_, saveAs_, nxdl_})
    connect(myInstrument_, &QCheckBox::toggled, option, &QWidget::setEnabled);

  auto* mine = new QVBoxLayout;
  mine->addWidget(myInstrument_);
  // Each choice gets a row with 20 px of leading space, so it appears nested under MyInstrument.
  for (QCheckBox* option : {sort_, lines_, saveAs_, nxdl_}) {
    auto* row = new QHBoxLayout;
    row->addSpacing(20);
    row->addWidget(option);
    mine->addLayout(row);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(mine);
  layout->addWidget(attributes_);
  layout->addWidget(classes_);
  layout->addWidget(sources_);
  layout->addWidget(OkCancelButtons(this));
}

SpecialSaveOptions SpecialSaveFormat::Options() const {
  // Disabled choices still report their check state here; only SaveAs masks its box by
  // MyInstrument.
  SpecialSaveOptions options;
  options.myInstrument = myInstrument_->isChecked();
  options.sort = sort_->isChecked();
  options.attributesOnLines = lines_->isChecked();
  options.useNxdl = nxdl_->isChecked();
  options.attributes = attributes_->isChecked();
  options.sources = sources_->isChecked();
  return options;
}

// Returns false while MyInstrument is off, even if "Save as..." is checked.
bool SpecialSaveFormat::SaveAs() const { return myInstrument_->isChecked() && saveAs_->isChecked(); }

}  // namespace kestrel
