/*
 * Builds three modal editors over caller-owned value structs: peak fit settings, detector fit
 * settings and peak-deletion values. Each constructor fills its boxes from the struct, names them
 * by control id, and lays them out above OK and Cancel. Each accept copies the struct, parses
 * every box into the copy in order, and writes the copy back only when all parse; the first bad
 * box gets a warning and the focus, and the dialog stays open with the struct untouched.
 */
#include "parameters/FitParameterDialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <utility>

#include "app/UserPrompts.h"
#include "dialogs/DialogControls.h"
#include "numeric/Empty.h"
#include "parameters/ParameterPage.h"

namespace kestrel {
namespace {

// Double box showing the value as FormatParameter writes it.
QLineEdit* NumberEdit(QWidget* parent, int id, double value) {
  auto* edit = WithId(new QLineEdit(FormatParameter(value), parent), id);
  edit->setMaximumWidth(110);
  return edit;
}

QLineEdit* IntEdit(QWidget* parent, int id, int value) {
  auto* edit = WithId(new QLineEdit(QString::number(value), parent), id);
  edit->setMaximumWidth(80);
  return edit;
}

// Checked for any nonzero value, so a stored 2 shows as checked and accept writes it back as 1.
QCheckBox* FitBox(QWidget* parent, int id, int value, const QString& text = QStringLiteral("Fit")) {
  auto* box = WithId(new QCheckBox(text, parent), id);
  box->setChecked(value != 0);
  return box;
}

// Warns, quoting the refused text, and moves the focus to the box so it can be corrected.
void Refuse(QLineEdit* edit, const char* what) {
  ShowMessageBox("\"" + edit->text().toStdString() + "\" is not " + what + ".", ProgramTitle(), QMessageBox::Warning);
  edit->setFocus();
}

// Accepts what ParseParameter reads, except a result equal to EMPTY, which is refused like bad
// text; value is written only on success.
bool ReadDouble(QLineEdit* edit, double& value) {
  double v = 0.0;
  if (!ParseParameter(edit->text(), v) || v == EMPTY) {
    Refuse(edit, "a number");
    return false;
  }
  value = v;
  return true;
}

// Surrounding spaces are trimmed, so " 12 " gives 12, while "1.5" or an empty box is refused.
bool ReadInt(QLineEdit* edit, int& value) {
  bool ok = false;
  const int v = edit->text().trimmed().toInt(&ok);
  if (!ok) {
    Refuse(edit, "a whole number");
    return false;
  }
  value = v;
  return true;
}

}  // namespace

// values_ refers to the caller's struct, which must outlive the dialog.
PeakFitParameter::PeakFitParameter(Q4PeakSettings& values, QWidget* parent) : QDialog(parent), values_(values) {
  setObjectName(QStringLiteral("Dialog149"));
  setWindowTitle(QStringLiteral("Peaks Parameter"));
  position_ = NumberEdit(this, 1186, values.position);
  intensity_ = NumberEdit(this, 1189, values.intensity);
  fwhmX_ = NumberEdit(this, 1187, values.fwhmX);
  fwhmY_ = NumberEdit(this, 1188, values.fwhmY);
  constrain_ = FitBox(this, 1206, values.constrain, QStringLiteral("FWHM X-Y Constrain"));
  fitIntensity_ = FitBox(this, 1208, values.fitIntensity);
  fitFwhmX_ = FitBox(this, 1209, values.fitFwhmX);
  fitFwhmY_ = FitBox(this, 1211, values.fitFwhmY);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Peak Position"), this), 0, 0);
  grid->addWidget(position_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Instensity"), this), 1, 0);
  grid->addWidget(intensity_, 1, 1);
  grid->addWidget(fitIntensity_, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("FWHM X"), this), 2, 0);
  grid->addWidget(fwhmX_, 2, 1);
  grid->addWidget(fitFwhmX_, 2, 2);
  grid->addWidget(new QLabel(QStringLiteral("FWHM Y"), this), 3, 0);
  grid->addWidget(fwhmY_, 3, 1);
  grid->addWidget(fitFwhmY_, 3, 2);
  grid->addWidget(constrain_, 4, 0, 1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
}

void PeakFitParameter::accept() {
  // Working on a copy means fields without a box keep their values and a refused box leaves
  // values_ unchanged.
  Q4PeakSettings v = values_;
  // The || chain stops at the first bad box, so only one warning is shown per OK.
  if (!ReadDouble(position_, v.position) || !ReadDouble(intensity_, v.intensity) || !ReadDouble(fwhmX_, v.fwhmX) ||
      !ReadDouble(fwhmY_, v.fwhmY))
    return;
  v.constrain = constrain_->isChecked() ? 1 : 0;
  v.fitIntensity = fitIntensity_->isChecked() ? 1 : 0;
  v.fitFwhmX = fitFwhmX_->isChecked() ? 1 : 0;
  v.fitFwhmY = fitFwhmY_->isChecked() ? 1 : 0;
  values_ = v;
  QDialog::accept();
}

DetectorFitParameter::DetectorFitParameter(Q4DetectorSettings& values, QWidget* parent)
    : QDialog(parent), values_(values) {
  setObjectName(QStringLiteral("Dialog150"));
  setWindowTitle(QStringLiteral("Detector Fit Parameter"));
  efficiency_ = NumberEdit(this, 1186, values.efficiency);
  background_ = NumberEdit(this, 1023, values.background);
  angleFactor_ = NumberEdit(this, 1213, values.angleFactor);
  link_ = IntEdit(this, 1197, values.factorLink);
  angleOffset_ = NumberEdit(this, 1214, values.angleOffset);
  fitEfficiency_ = FitBox(this, 1017, values.fitEfficiency);
  fitBackground_ = FitBox(this, 1018, values.fitBackground);
  fitAngleOffset_ = FitBox(this, 1020, values.fitOffset);
  fitAngleFactor_ = FitBox(this, 1019, values.fitFactor);
  left_ = IntEdit(this, 1389, values.windowLeft);
  right_ = IntEdit(this, 1390, values.windowRight);
  lower_ = IntEdit(this, 1391, values.windowLower);
  upper_ = IntEdit(this, 1392, values.windowUpper);
  yOffset_ = NumberEdit(this, 1447, values.yOffset);
  fitYOffset_ = FitBox(this, 1021, values.fitYOffset);
  xPixel_ = NumberEdit(this, 1449, values.xPixelFactor);
  fitXPixel_ = FitBox(this, 1022, values.fitXPixelFactor);
  yPixel_ = NumberEdit(this, 1451, values.yPixelFactor);
  fitYPixel_ = FitBox(this, 1024, values.fitYPixelFactor);

  auto* grid = new QGridLayout;
  int row = 0;
  // Adds one labelled row: value box in column 1, optional fit box or second box in columns 2 and
  // 3; row counts up from 0.
  auto add = [&](const char* label, QWidget* a, QWidget* b = nullptr, QWidget* c = nullptr) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    grid->addWidget(a, row, 1);
    if (b) grid->addWidget(b, row, 2);
    if (c) grid->addWidget(c, row, 3);
    ++row;
  };
  add("Efficienty", efficiency_, fitEfficiency_);
  add("Background", background_, fitBackground_);
  add("TTH-Factor", angleFactor_, fitAngleFactor_);
  add("Contrain with Detector (without = -1)", link_);
  add("TTH_Offset", angleOffset_, fitAngleOffset_);
  // The window rows put the two bounds side by side in columns 1 and 2.
  add("Window X", left_, right_);
  add("Window Y", lower_, upper_);
  add("Y-Offset", yOffset_, fitYOffset_);
  add("X Pixel Size Factor", xPixel_, fitXPixel_);
  add("Y Pixel Size Factor", yPixel_, fitYPixel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
}

void DetectorFitParameter::accept() {
  Q4DetectorSettings v = values_;
  // Reads the boxes in screen order, so the warned box is the topmost bad one; a link of -7 then
  // becomes -1 below.
  if (!ReadDouble(efficiency_, v.efficiency) || !ReadDouble(background_, v.background) ||
      !ReadDouble(angleFactor_, v.angleFactor) || !ReadInt(link_, v.factorLink) ||
      !ReadDouble(angleOffset_, v.angleOffset) || !ReadInt(left_, v.windowLeft) || !ReadInt(right_, v.windowRight) ||
      !ReadInt(lower_, v.windowLower) || !ReadInt(upper_, v.windowUpper) || !ReadDouble(yOffset_, v.yOffset) ||
      !ReadDouble(xPixel_, v.xPixelFactor) || !ReadDouble(yPixel_, v.yPixelFactor))
    return;
  // Any negative link means "no link".
  if (v.factorLink < 0) v.factorLink = -1;
  v.fitEfficiency = fitEfficiency_->isChecked() ? 1 : 0;
  v.fitBackground = fitBackground_->isChecked() ? 1 : 0;
  v.fitOffset = fitAngleOffset_->isChecked() ? 1 : 0;
  v.fitFactor = fitAngleFactor_->isChecked() ? 1 : 0;
  v.fitYOffset = fitYOffset_->isChecked() ? 1 : 0;
  v.fitXPixelFactor = fitXPixel_->isChecked() ? 1 : 0;
  v.fitYPixelFactor = fitYPixel_->isChecked() ? 1 : 0;
  values_ = v;
  QDialog::accept();
}

CDelPeakDlg::CDelPeakDlg(DeletePeakValues& values, QWidget* parent) : QDialog(parent), values_(values) {
  setObjectName(QStringLiteral("Dialog175"));
  setWindowTitle(QStringLiteral("Delete Peaks"));
  fwhmX_ = NumberEdit(this, 1186, values.fwhmX);
  fwhmY_ = NumberEdit(this, 1023, values.fwhmY);
  fwhmZ_ = NumberEdit(this, 1488, values.fwhmZ);
  relativeCut_ = NumberEdit(this, 1197, values.relativeCut);
  pixels_ = IntEdit(this, 1489, values.pixels);

  auto* grid = new QGridLayout;
  int row = 0;
  // One row per label and box pair, top to bottom in this order.
  for (auto [label, edit] : {std::pair{"FWHM X", fwhmX_}, std::pair{"FWHM Y", fwhmY_}, std::pair{"FWHM Z", fwhmZ_},
                             std::pair{"Relative cut [%]", relativeCut_}, std::pair{"Number of Pixel", pixels_}}) {
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, 0);
    grid->addWidget(edit, row, 1);
    ++row;
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
}

void CDelPeakDlg::accept() {
  DeletePeakValues v = values_;
  // Same read-all-then-write pattern as the other dialogs; pixels is the only whole number.
  if (!ReadDouble(fwhmX_, v.fwhmX) || !ReadDouble(fwhmY_, v.fwhmY) || !ReadDouble(fwhmZ_, v.fwhmZ) ||
      !ReadDouble(relativeCut_, v.relativeCut) || !ReadInt(pixels_, v.pixels))
    return;
  values_ = v;
  QDialog::accept();
}

}  // namespace kestrel
