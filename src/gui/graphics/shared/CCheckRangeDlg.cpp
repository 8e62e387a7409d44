// CCheckRangeDlg: axis steps and origins with their ranges.
#include "graphics/shared/CCheckRangeDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "support/Hooks.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

// Fifteen significant digits in 'g' format.
QString Number(double v) { return QString::number(v, 'g', 15); }

// Rejects text that is not a number, and infinity or NaN, then focuses the field; value is left as
// it was on failure.
bool Read(QLineEdit* edit, double& value) {
  bool ok = false;
  const double v = edit->text().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) {
    ShowMessage("Please enter a number.");
    edit->setFocus();
    return false;
  }
  value = v;
  return true;
}

}  // namespace

CCheckRangeDlg::CCheckRangeDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(ControlName(170));
  setWindowTitle("Check Range");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  const int stepIds[3] = {1186, 1023, 1450};
  const int originIds[3] = {1197, 1451, 1452};
  const int pixelIds[3] = {1453, 1454, 1455};
  const int minIds[3] = {1456, 1457, 1458};
  const int maxIds[3] = {1459, 1460, 1461};
  const char* columns[5] = {"inclination (m)", "intercept (n)", "pixel", "min", "max"};
  for (int c = 0; c < 5; ++c) grid->addWidget(new QLabel(columns[c], this), 0, c + 1);
  const char* axes[3] = {"x", "y", "z"};
  for (int a = 0; a < 3; ++a) {
    stepEdit_[a] = WithId(new QLineEdit(this), stepIds[a]);
    originEdit_[a] = WithId(new QLineEdit(this), originIds[a]);
    pixelEdit_[a] = WithId(new QLineEdit(this), pixelIds[a]);
    minEdit_[a] = WithId(new QLineEdit(this), minIds[a]);
    maxEdit_[a] = WithId(new QLineEdit(this), maxIds[a]);
    // Minimum and maximum are only computed, never typed.
    minEdit_[a]->setReadOnly(true);
    maxEdit_[a]->setReadOnly(true);
    grid->addWidget(new QLabel(axes[a], this), a + 1, 0);
    QLineEdit* row[5] = {stepEdit_[a], originEdit_[a], pixelEdit_[a], minEdit_[a], maxEdit_[a]};
    for (int c = 0; c < 5; ++c) grid->addWidget(row[c], a + 1, c + 1);
  }
  layout->addLayout(grid);
  auto* calc = WithId(new QPushButton("Calc", this), 1158);
  connect(calc, &QPushButton::clicked, this, [this] { Calculate(); });
  layout->addWidget(calc);
  layout->addWidget(OkCancelButtons(this, kGermanCancel));
}

void CCheckRangeDlg::Prepare() {
  for (int a = 0; a < 3; ++a) {
    stepEdit_[a]->setText(Number(step[a]));
    originEdit_[a]->setText(Number(origin[a]));
    pixelEdit_[a]->setText(QString::number(pixels[a]));
    // Pixel counts can be typed only when the caller allows it.
    pixelEdit_[a]->setReadOnly(!pixelsEditable);
  }
  Calculate();
}

int CCheckRangeDlg::exec() {
  // The fields are refilled from the public members on every exec, so changes to them between runs
  // show.
  Prepare();
  return QDialog::exec();
}

bool CCheckRangeDlg::Calculate() {
  for (int a = 0; a < 3; ++a) {
    double pixel = 0;
    // The first bad field ends the pass: axes before it, and the fields of this axis read before
    // it, are already updated.
    if (!Read(stepEdit_[a], step[a]) || !Read(originEdit_[a], origin[a]) || !Read(pixelEdit_[a], pixel)) return false;
    // The pixel field is read as a double and truncated: "12.7" gives 12.
    pixels[a] = static_cast<int>(pixel);
    min_[a] = origin[a];
    // Example: 100 pixels, step 0.5, origin 10: max = 99 * 0.5 + 10 = 59.5; zero pixels give
    // origin - step.
    max_[a] = (pixels[a] - 1) * step[a] + origin[a];
    minEdit_[a]->setText(Number(min_[a]));
    maxEdit_[a]->setText(Number(max_[a]));
  }
  return true;
}

void CCheckRangeDlg::accept() {
  // Nothing is written back and the dialog stays open unless every field reads; pixel counts never
  // go back, and null targets are skipped.
  if (!Calculate()) return;
  for (int a = 0; a < 3; ++a) {
    if (stepTarget[a]) *stepTarget[a] = step[a];
    if (originTarget[a]) *originTarget[a] = origin[a];
  }
  QDialog::accept();
}

}  // namespace kestrel
