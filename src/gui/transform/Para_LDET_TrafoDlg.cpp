/*
 * Edits a Para_LDET_Trafo record in a modal dialog. The constructor copies the record's presets,
 * edited flags, reference map and path into members and replaces some of them from the document
 * when one is given. It then builds the controls, shows the record and applies the transformation
 * type. Changing the type reruns ApplyType, which enables controls by the descriptor's flags and
 * refills unedited sizes from a preset. The run-variable box, "Background Ref." and "Multi" keep
 * their choices in members. accept parses every field before it writes anything, then copies the
 * fields and members into the record.
 */
#include "transform/Para_LDET_TrafoDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/UserPrompts.h"
#include "document/CKestrelDoc.h"
#include "dialogs/DialogControls.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "graphics/shared/CViewGraphic.h"
#include "nexus/NexusTree.h"
#include "parameters/CListProcess.h"
#include "parameters/OtherRotationDlg.h"
#include "parameters/ParameterPage.h"

namespace kestrel {
namespace {

// The run-variable box's entries in display order. OnRunVariable treats the last entry as the one
// that opens the other-rotation dialog, and RunVariablePathOf knows a path for each of the other
// four.
const char* const kRunVariables[] = {"OMGS", "PHIS", "OMGX", "ROTATION", Para_LDET_TrafoDlg::kOther};

// Every floating-point field that ShowRecord fills goes through FormatParameter here, so all of
// them are shown the same way.
QString Text(double v) { return FormatParameter(v); }

// The readers' common failure path. It warns, then focuses and selects the bad text so it can be
// retyped at once. It returns false so callers can chain reads with || and stop at the first bad
// field.
bool Refuse(QLineEdit* edit, const std::string& why) {
  ShowMessageBox(why, ProgramTitle(), QMessageBox::Warning);
  edit->setFocus();
  edit->selectAll();
  return false;
}

// value is written only on success. A text that ParseParameter rejects, or one that parses to the
// EMPTY marker, is refused, and value keeps what it held.
bool ReadNumber(QLineEdit* edit, double& value) {
  double v = 0.0;
  if (!ParseParameter(edit->text(), v) || v == EMPTY)
    return Refuse(edit, "\"" + edit->text().toStdString() + "\" is not a number.");
  value = v;
  return true;
}

// Both bounds are inclusive and surrounding spaces are ignored. With low 5 and high 10000, "4" and
// "5.0" are refused, while "  12 " gives 12.
bool ReadInteger(QLineEdit* edit, int& value, int low, int high) {
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  if (!ok || v < low || v > high)
    return Refuse(edit,
                  "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".");
  value = v;
  return true;
}

}  // namespace

// The OMGX entry holds two comma-separated paths. Any other name, including the Other... entry,
// yields an empty string.
std::string Para_LDET_TrafoDlg::RunVariablePathOf(const std::string& name) {
  if (name == "OMGS") return "/sample/cross_cradle/omega_sample";
  if (name == "PHIS") return "/sample/cross_cradle/phi_sample";
  if (name == "ROTATION") return "/sample/rotation_angle";
  if (name == "OMGX") return "/sample/cross_cradle/omega_additional,Root/unsavedValues/VESTAL/POSITION_OMGX";
  return {};
}

// The copied members are what the controls and handlers change, and accept writes them back. The
// run variable and flat-cone path start from the record and may be replaced from the document.
Para_LDET_TrafoDlg::Para_LDET_TrafoDlg(Para_LDET_Trafo& record, CKestrelDoc* document, QWidget* parent,
                                       std::vector<std::string> extraTypes)
    : QDialog(parent),
      record_(record),
      document_(document),
      anglePreset_(record.anglePreset),
      sizeEdited_(record.sizeEdited),
      referenceMap_(record.referenceMap),
      runVariablePath_(record.runVariablePath),
      extraTypes_(std::move(extraTypes)) {
  setObjectName(QStringLiteral("Dialog148"));
  setWindowTitle(QStringLiteral("Transformation Dialog"));
  // These are locals because they only seed the combo box and the path edit once the controls
  // exist.
  std::string runVariable = record.runVariable;
  std::string flatConePath = record.flatConePath;
  // Without a document the record's own values are shown unchanged.
  if (document_ != nullptr) {
    NexusTree& tree = document_->Tree();
    // The detector process list, built from the tree when it is empty.
    record_.processList.Build(tree);
    // The sample's rotation axis becomes the run variable.
    ExperimentParameterLayer& parameters = document_->Parameters();
    // When ChooseRotationAxis leaves no name, the record's run variable and path stay.
    parameters.sample.ChooseRotationAxis();
    if (!parameters.sample.RotationAxisName().empty()) {
      runVariable = parameters.sample.RotationAxisName();
      runVariablePath_ = RunVariablePathOf(runVariable);
    }
    // The resolved instrument path replaces the record's flat-cone path only when resolution gives
    // a non-empty result.
    const std::string resolved = tree.ResolvePath(tree.GetInstrumentPath(), "/flat_cone_angle/value", "");
    if (!resolved.empty()) flatConePath = resolved;
    // 2theta cells for one-pixel resolution from the first detector.
    document_->EnsureDetectorParameters();
    if (const ExperimentParameterDetector* detector = parameters.Detector(0)) {
      // The angular width of one pixel is atan(pixel size / distance), converted from radians to
      // degrees.
      const double w = std::atan(detector->PixelSizeX() / detector->Distance()) * 57.29577951308232;
      // The cell count is 130 divided by that width, plus one, truncated. A width of 0.5 gives
      // 261. A width that is not positive or not finite leaves the preset as it was.
      if (w > 0 && std::isfinite(w)) anglePreset_[0] = static_cast<int>(130.0 / w + 1.0);
    }
  }
  // ShowRecord needs the controls. It also writes the record's flat-cone path, so the path
  // resolved above is set again afterwards.
  BuildControls();
  ShowRecord();
  // If the name is not listed, the box stays on its first entry and runVariable_ becomes that
  // entry, while runVariablePath_ keeps its value.
  runVariableBox_->setCurrentText(QString::fromStdString(runVariable));
  runVariable_ = runVariableBox_->currentText();
  flatConePath_->setText(QString::fromStdString(flatConePath));
  // The flip starts as "None Flip"; the type-dependent controls as for a
  // type with every flag clear, the sizes from the presets of that.
  flips_[0]->setChecked(true);
  // An empty type finds no descriptor, so every flag-driven control is disabled except the row
  // limits, and unedited sizes take anglePreset_.
  ApplyType(QString());
  // Then the record's type.
  const QString type = QString::fromStdString(record_.transformationType);
  // If the record's type is not listed, the box shows its first entry while the controls stay in
  // the no-flag state set just above.
  const int index = type_->findText(type);
  if (index >= 0) {
    type_->setCurrentIndex(index);
    ApplyType(type);
  }
}

Para_LDET_TrafoDlg::~Para_LDET_TrafoDlg() = default;

// Every pointer member is filled here, so this must run before ShowRecord and ApplyType. The
// dialog is the parent of each widget, so Qt owns them. Numeric fields are line edits capped at
// 140 pixels wide.
void Para_LDET_TrafoDlg::BuildControls() {
  auto edit = [this](int id) {
    auto* e = WithId(new QLineEdit(this), id);
    e->setMaximumWidth(140);
    return e;
  };
  type_ = WithId(new QComboBox(this), kTypeId);
  for (const TrafoModeDescriptor& d : ListModes()) type_->addItem(QString::fromStdString(d.name));
  for (const std::string& name : extraTypes_) type_->addItem(QString::fromStdString(name));
  // The signal is connected after the items are added, so filling the box does not call ApplyType.
  connect(type_, &QComboBox::currentTextChanged, this, &Para_LDET_TrafoDlg::ApplyType);
  runVariableBox_ = WithId(new QComboBox(this), kRunVariableId);
  for (const char* name : kRunVariables) runVariableBox_->addItem(QString::fromUtf8(name));
  // activated fires only on a user choice, not on setCurrentText, so OnRunVariable can reset the
  // box without re-entering itself.
  connect(runVariableBox_, qOverload<int>(&QComboBox::activated), this, &Para_LDET_TrafoDlg::OnRunVariable);

  auto* created = new QGroupBox(QStringLiteral("Created Array"), this);
  auto* createdRow = new QHBoxLayout(created);
  for (int i = 0; i < 3; ++i) {
    sizes_[i] = edit(kSizeIds[i]);
    createdRow->addWidget(sizes_[i]);
    // A size the user typed is kept when the type changes.
    connect(sizes_[i], &QLineEdit::textEdited, this, [this, i] { sizeEdited_[static_cast<std::size_t>(i)] = true; });
  }

  auto* hkl = new QGroupBox(QStringLiteral("HKL Tranfomation Parameter"), this);
  hkl->setObjectName(QStringLiteral("HKL"));
  auto* hklGrid = new QGridLayout(hkl);
  omegaOffset_ = edit(kOmegaOffsetId);
  wavelength_ = edit(kWavelengthId);
  for (int i = 0; i < 3; ++i) lattice_[i] = edit(kLatticeIds[i]);
  reciprocalAngstrom_ = WithId(new QCheckBox(QStringLiteral("reziproke Angstr."), this), kReciprocalAngstromId);
  copies_ = edit(kCopiesId);
  flatConeAngle_ = edit(kFlatConeAngleId);
  flatConePath_ = WithId(new QLineEdit(this), kFlatConePathId);
  flatConePath_->setMinimumWidth(300);
  // row is captured by reference in add and advances one row per label and widget pair. It is
  // restarted for each grid.
  int row = 0;
  auto add = [&](QGridLayout* grid, const char* label, QWidget* widget) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    grid->addWidget(widget, row, 1);
    ++row;
  };
  add(hklGrid, "Omega-offset", omegaOffset_);
  add(hklGrid, "Wavelength", wavelength_);
  add(hklGrid, "a", lattice_[0]);
  add(hklGrid, "b", lattice_[1]);
  add(hklGrid, "c", lattice_[2]);
  // The check box sits in the widget column with no label, so row is advanced by hand.
  hklGrid->addWidget(reciprocalAngstrom_, row++, 1);
  add(hklGrid, "Multiplication", copies_);
  add(hklGrid, "Flat-Cone Angle", flatConeAngle_);
  add(hklGrid, "Flat-Cone Path", flatConePath_);

  auto* geometry = new QGroupBox(QStringLiteral("Geometry"), this);
  auto* geometryGrid = new QGridLayout(geometry);
  tiltVertical_ = edit(kTiltVerticalId);
  tiltHorizontal_ = edit(kTiltHorizontalId);
  heightOffset_ = edit(kHeightOffsetId);
  row = 0;
  add(geometryGrid, "Tilting (trafo-vertical)", tiltVertical_);
  add(geometryGrid, "Tilting (frafo-horizontal)", tiltHorizontal_);
  add(geometryGrid, "Hight offset", heightOffset_);

  auto* simulation = new QGroupBox(QStringLiteral("LDET Simulation"), this);
  auto* simulationRow = new QHBoxLayout(simulation);
  rowUp_ = edit(kRowUpId);
  rowLow_ = edit(kRowLowId);
  simulationRow->addWidget(new QLabel(QStringLiteral("Up"), this));
  simulationRow->addWidget(rowUp_);
  simulationRow->addWidget(new QLabel(QStringLiteral("Lo"), this));
  simulationRow->addWidget(rowLow_);

  checkRange_ = WithId(new QCheckBox(QStringLiteral("Check Range before Start"), this), kCheckRangeId);
  useDeleteList_ = WithId(new QCheckBox(QStringLiteral("Use Delete List"), this), kUseDeleteListId);
  backgroundReference_ = WithId(new QCheckBox(QStringLiteral("Background Ref."), this), kBackgroundReferenceId);
  connect(backgroundReference_, &QCheckBox::clicked, this, &Para_LDET_TrafoDlg::OnBackgroundReference);

  auto* interpolation = new QGroupBox(QStringLiteral("Interpolation"), this);
  auto* interpolationRow = new QHBoxLayout(interpolation);
  const char* interpolationTexts[3] = {"Keine Interpolation", "Darstellung interp.", "Daten interpoliert"};
  auto* interpolationGroup = new QButtonGroup(this);
  // Neither the group nor the buttons are exclusive, so all three can stay unchecked and the
  // buttons do not uncheck each other. Only the first button is enabled.
  interpolationGroup->setExclusive(false);  // none chosen at first
  for (int i = 0; i < 3; ++i) {
    interpolation_[i] = WithId(new QRadioButton(QString::fromUtf8(interpolationTexts[i]), this), kInterpolationIds[i]);
    interpolation_[i]->setAutoExclusive(false);
    interpolation_[i]->setEnabled(i == 0);
    interpolationRow->addWidget(interpolation_[i]);
  }
  auto* flip = new QGroupBox(QStringLiteral("Flip"), this);
  auto* flipRow = new QHBoxLayout(flip);
  const char* flipTexts[3] = {"None Flip", "Horizontal Flip", "Vertical Flip"};
  // The group stays exclusive, so once the constructor checks "None Flip" exactly one flip is on.
  // The button index is what accept casts to TrafoFlip.
  auto* flipGroup = new QButtonGroup(this);
  for (int i = 0; i < 3; ++i) {
    flips_[i] = WithId(new QRadioButton(QString::fromUtf8(flipTexts[i]), this), kFlipIds[i]);
    flipGroup->addButton(flips_[i], i);
    flipRow->addWidget(flips_[i]);
  }

  // The active flags set by the handler below go straight into record_.processList, not through
  // accept.
  processList_ = new CListProcess(record_.processList, this);
  processList_->setObjectName(ControlName(kProcessListId));
  processList_->setMinimumHeight(120);
  // A click on a check box makes the item active or inactive.
  connect(processList_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
    // Only the check-box column matters. The item's top-level row is used as the process index,
    // and a row without a process is ignored.
    if (column != 0) return;
    if (DetectorProcessItem* process = record_.processList.Item(processList_->indexOfTopLevelItem(item)))
      process->active = item->checkState(0) == Qt::Checked ? 1 : 0;
  });

  auto* multi = WithId(new QPushButton(QStringLiteral("Multi"), this), kMultiId);
  // Turning off auto-default keeps Enter in a field from pressing Multi.
  multi->setAutoDefault(false);
  connect(multi, &QPushButton::clicked, this, &Para_LDET_TrafoDlg::OnMulti);

  // Type and run variable sit on top, with the left column beside the HKL group below them. Then
  // come interpolation, flip, the process list (which gets the spare height) and the buttons.
  auto* top = new QGridLayout;
  top->addWidget(new QLabel(QStringLiteral("Transformation Type"), this), 0, 0);
  top->addWidget(type_, 0, 1);
  top->addWidget(new QLabel(QStringLiteral("Run Variable"), this), 1, 0);
  top->addWidget(runVariableBox_, 1, 1);
  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  left->addWidget(created);
  left->addWidget(geometry);
  left->addWidget(simulation);
  left->addWidget(checkRange_);
  left->addWidget(useDeleteList_);
  left->addWidget(backgroundReference_);
  left->addStretch(1);
  columns->addLayout(left);
  columns->addWidget(hkl);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(multi);
  bottom->addStretch(1);
  bottom->addWidget(OkCancelButtons(this));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(columns);
  layout->addWidget(interpolation);
  layout->addWidget(flip);
  layout->addWidget(processList_, 1);
  layout->addLayout(bottom);
}

// The type, run variable and flip are left alone. The record's sizes written here survive only
// where sizeEdited_ is set, because ApplyType runs next and overwrites the rest.
void Para_LDET_TrafoDlg::ShowRecord() {
  const Para_LDET_Trafo& r = record_;
  const int sizes[3] = {r.pixelsX, r.pixelsY, r.pixelsZ};
  for (int i = 0; i < 3; ++i) sizes_[i]->setText(QString::number(sizes[i]));
  omegaOffset_->setText(Text(r.omegaOffset));
  lattice_[0]->setText(Text(r.latticeA));
  lattice_[1]->setText(Text(r.latticeB));
  lattice_[2]->setText(Text(r.latticeC));
  reciprocalAngstrom_->setChecked(r.reciprocalAngstrom != 0);
  wavelength_->setText(Text(r.wavelength));
  copies_->setText(QString::number(r.copies));
  flatConeAngle_->setText(Text(r.flatConeAngle));
  flatConePath_->setText(QString::fromStdString(r.flatConePath));
  tiltVertical_->setText(Text(r.tiltVertical));
  tiltHorizontal_->setText(Text(r.tiltHorizontal));
  heightOffset_->setText(Text(r.heightOffset));
  rowUp_->setText(Text(r.rowUp));
  rowLow_->setText(Text(r.rowLow));
  checkRange_->setChecked(r.checkRange != 0);
  useDeleteList_->setChecked(r.useDeleteList != 0);
  backgroundReference_->setChecked(r.backgroundReference != 0);
  // An interpolation value outside 0..2 leaves all three buttons unchecked.
  for (int i = 0; i < 3; ++i) interpolation_[i]->setChecked(r.interpolation == i);
}

// A name with no descriptor falls back to the text after an "_Old: " prefix; with none at all,
// every flag counts as clear. For a reciprocal, non-3D type the HKL fields except lattice c are
// enabled, the Z size is disabled, the row limits are enabled, and unedited sizes take
// record_.reciprocalPreset.
void Para_LDET_TrafoDlg::ApplyType(const QString& type) {
  const TrafoModeDescriptor* d = FindMode(type.toStdString());
  static const QString kOld = QStringLiteral("_Old: ");
  if (d == nullptr && type.startsWith(kOld)) d = FindMode(type.mid(kOld.size()).toStdString());
  const bool threeD = d != nullptr && d->threeD;
  const bool reciprocal = d != nullptr && d->reciprocal;
  const int options = d != nullptr ? d->optionMask : 0;
  for (QWidget* w : std::initializer_list<QWidget*>{omegaOffset_, wavelength_, lattice_[0], lattice_[1],
                                                    reciprocalAngstrom_, copies_, flatConeAngle_, flatConePath_})
    w->setEnabled(reciprocal);
  sizes_[2]->setEnabled(threeD);
  rowUp_->setEnabled(!threeD);
  rowLow_->setEnabled(!threeD);
  for (QWidget* w : std::initializer_list<QWidget*>{lattice_[2], tiltVertical_, tiltHorizontal_, heightOffset_,
                                                    backgroundReference_})
    w->setEnabled(threeD && reciprocal);
  checkRange_->setEnabled((options & 1) != 0);
  for (QRadioButton* flip : flips_) flip->setEnabled((options & 2) != 0);
  // Sizes the user has not edited follow the presets.
  const std::array<int, 3>& preset = reciprocal ? record_.reciprocalPreset : anglePreset_;
  for (int i = 0; i < 3; ++i)
    if (!sizeEdited_[static_cast<std::size_t>(i)])
      sizes_[i]->setText(QString::number(preset[static_cast<std::size_t>(i)]));
}

// A known name takes its path at once. For Other..., the dialog starts from the current path.
// Cancelling it, or getting an empty path, puts the box back on runVariable_ and leaves
// runVariablePath_ unchanged.
void Para_LDET_TrafoDlg::OnRunVariable(int index) {
  const QString name = runVariableBox_->itemText(index);
  if (name != QString::fromUtf8(kOther)) {
    runVariable_ = name;
    runVariablePath_ = RunVariablePathOf(name.toStdString());
    return;
  }
  OtherRotationDlg other(runVariablePath_, this);
  if (other.exec() == QDialog::Accepted && !other.Path().empty()) {
    runVariable_ = name;
    runVariablePath_ = other.Path();
  } else {
    runVariableBox_->setCurrentText(runVariable_);
  }
}

// Both choosers go through this one virtual, so a subclass can supply the result without a modal
// dialog.
int Para_LDET_TrafoDlg::RunChooser(CMehrfachDlg& chooser) { return chooser.exec(); }

void Para_LDET_TrafoDlg::OnBackgroundReference(bool checked) {
  // The map is cleared first, so unchecking, cancelling or choosing nothing usable all leave no
  // reference. Only the first chosen entry is examined, and it counts only if it is a
  // CViewGraphic.
  referenceMap_ = nullptr;
  if (!checked) return;
  CMehrfachDlg chooser(this);
  chooser.heading = QStringLiteral("Referenz Background Windows");
  chooser.setWindowTitle(chooser.heading);
  chooser.classList = QStringLiteral("CViewColor,CViewColorMon,CViewLDET,CViewATrafo,CViewFit");
  chooser.List().currentDocument = document_;
  if (RunChooser(chooser) == QDialog::Accepted) {
    for (const CWinList::Entry& entry : chooser.Entries()) {
      if (!entry.chosen) continue;
      if (auto* view = dynamic_cast<CViewGraphic*>(entry.view)) referenceMap_ = &view->Map();
      break;
    }
  }
  // When no map came out of the chooser, the check box is turned off again.
  if (referenceMap_ == nullptr) backgroundReference_->setChecked(false);
}

void Para_LDET_TrafoDlg::OnMulti() {
  CMehrfachDlg chooser(this);
  chooser.heading = QStringLiteral("Zusätzlich ausführen");
  chooser.classList = QStringLiteral("CKestrelView");
  chooser.List().currentDocument = document_;
  // Cancelling keeps the earlier selection. Accepting replaces it with each chosen entry that has
  // a document, in the chooser's order.
  if (RunChooser(chooser) != QDialog::Accepted) return;
  furtherDocuments_.clear();
  for (const CWinList::Entry& entry : chooser.Entries())
    if (entry.chosen && entry.document != nullptr) furtherDocuments_.push_back(entry.document);
}

void Para_LDET_TrafoDlg::accept() {
  // Values are read into a scratch record and local sizes. The first field that fails keeps the
  // dialog open with that field selected and record_ untouched. Disabled fields are checked too.
  Para_LDET_Trafo r;
  // Everything is read first; the record changes only when all is right.
  int sizes[3] = {0, 0, 0};
  // X and Y must be 5..10000, while Z may be 0 to 10000.
  if (!ReadInteger(sizes_[0], sizes[0], 5, 10000) || !ReadInteger(sizes_[1], sizes[1], 5, 10000) ||
      !ReadInteger(sizes_[2], sizes[2], 0, 10000))
    return;
  if (!ReadNumber(omegaOffset_, r.omegaOffset) || !ReadNumber(lattice_[0], r.latticeA) ||
      !ReadNumber(lattice_[1], r.latticeB) || !ReadNumber(lattice_[2], r.latticeC) ||
      !ReadNumber(wavelength_, r.wavelength) || !ReadInteger(copies_, r.copies, 1, 12) ||
      !ReadNumber(flatConeAngle_, r.flatConeAngle) || !ReadNumber(tiltVertical_, r.tiltVertical) ||
      !ReadNumber(tiltHorizontal_, r.tiltHorizontal) || !ReadNumber(heightOffset_, r.heightOffset) ||
      !ReadNumber(rowUp_, r.rowUp) || !ReadNumber(rowLow_, r.rowLow))
    return;
  processList_->Refresh();
  record_.transformationType = type_->currentText().toStdString();
  record_.runVariable = runVariable_.toStdString();
  record_.runVariablePath = runVariablePath_;
  record_.pixelsX = sizes[0];
  record_.pixelsY = sizes[1];
  record_.pixelsZ = sizes[2];
  record_.omegaOffset = r.omegaOffset;
  record_.latticeA = r.latticeA;
  record_.latticeB = r.latticeB;
  record_.latticeC = r.latticeC;
  record_.reciprocalAngstrom = reciprocalAngstrom_->isChecked() ? 1 : 0;
  record_.wavelength = r.wavelength;
  record_.copies = r.copies;
  record_.flatConeAngle = r.flatConeAngle;
  record_.flatConePath = flatConePath_->text().trimmed().toStdString();
  record_.tiltVertical = r.tiltVertical;
  record_.tiltHorizontal = r.tiltHorizontal;
  record_.heightOffset = r.heightOffset;
  record_.rowUp = r.rowUp;
  record_.rowLow = r.rowLow;
  record_.checkRange = checkRange_->isChecked() ? 1 : 0;
  record_.useDeleteList = useDeleteList_->isChecked() ? 1 : 0;
  record_.backgroundReference = backgroundReference_->isChecked() ? 1 : 0;
  // The pointer, the address of a map held by a view, is kept only while the check box is on.
  record_.referenceMap = backgroundReference_->isChecked() ? referenceMap_ : nullptr;
  // The value is -1 when no interpolation button is checked; when several are checked, the last
  // one wins.
  record_.interpolation = -1;
  for (int i = 0; i < 3; ++i)
    if (interpolation_[i]->isChecked()) record_.interpolation = i;
  // If no flip is checked, record_.flip keeps its earlier value.
  for (int i = 0; i < 3; ++i)
    if (flips_[i]->isChecked()) record_.flip = static_cast<TrafoFlip>(i);
  // Storing these lets the next opening keep the user's edited sizes and the detector-derived
  // preset.
  record_.anglePreset = anglePreset_;
  record_.sizeEdited = sizeEdited_;
  QDialog::accept();
}

}  // namespace kestrel
