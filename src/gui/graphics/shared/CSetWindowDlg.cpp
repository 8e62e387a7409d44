// CSetWindowDlg: pixel limits with spins and window markers.
#include "graphics/shared/CSetWindowDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <limits>

#include "dialogs/DialogControls.h"
#include "graphics/shared/CViewGraphic.h"

namespace kestrel {

// multi_ is a member dialog parented to this one; "Multi" runs it modally.
CSetWindowDlg::CSetWindowDlg(QWidget* parent) : QDialog(parent), multi_(this) {
  setObjectName(ControlName(145));
  setWindowTitle("Set Window");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Pixel Limits", this));
  auto* grid = new QGridLayout;
  const char* labels[4] = {"Left", "Right", "Upper", "Lower"};
  const int ids[4] = {1146, 1149, 1152, 1155};
  for (int k = 0; k < 4; ++k) {
    edits_[k] = WithId(new QSpinBox(this), ids[k]);
    // setValue clamps to this range, so a Spin past a bound stops there. With values inside ±half
    // the int range, value() - delta cannot overflow for any |delta| up to that half.
    edits_[k]->setRange(std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2);
    // The spin buttons carry their own control id for scripts and tests.
    grid->addWidget(new QLabel(labels[k], this), k, 0);
    grid->addWidget(edits_[k], k, 1);
    // k is captured by value so each spin box reports its own index.
    connect(edits_[k], &QSpinBox::valueChanged, this, [this, k] { LimitChanged(k); });
  }
  layout->addLayout(grid);
  auto* row = new QHBoxLayout;
  auto* update = WithId(new QPushButton("Update", this), 1158);
  multiButton_ = WithId(new QPushButton("Multi", this), 1159);
  row->addWidget(update);
  row->addWidget(multiButton_);
  layout->addLayout(row);
  layout->addWidget(OkCancelButtons(this));
  multi_.classList = QStringLiteral("CViewColor,CViewColorMon,CViewLDET,CViewATrafo,CViewFit");
  connect(update, &QPushButton::clicked, this, [this] {
    // Without an attached view, Update does nothing.
    if (attachedView) attachedView->OnUpdate(graphichint::kRedrawNow, nullptr);
  });
  // The chooser's result is not read here; callers inspect Multi().Entries() afterwards.
  connect(multiButton_, &QPushButton::clicked, this, [this] { multi_.exec(); });
}

void CSetWindowDlg::Prepare() {
  // loading_ mutes LimitChanged while the four values are set. Otherwise each setValue would move
  // the attached view's markers and redraw it before all limits are loaded.
  loading_ = true;
  const int values[4] = {left, right, upper, lower};
  for (int k = 0; k < 4; ++k) edits_[k]->setValue(values[k]);
  // Spins act by the switches: left/right when upper/lower is off or
  // left/right is on; upper/lower only when their switch is on.
  const bool lr = !upperLowerSpins || leftRightSpins;
  edits_[0]->setButtonSymbols(lr ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
  edits_[1]->setButtonSymbols(lr ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
  edits_[2]->setButtonSymbols(upperLowerSpins ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
  edits_[3]->setButtonSymbols(upperLowerSpins ? QAbstractSpinBox::UpDownArrows : QAbstractSpinBox::NoButtons);
  // multiEnabled is only read here, so a change takes effect at the next Prepare.
  multiButton_->setEnabled(multiEnabled);
  loading_ = false;
}

int CSetWindowDlg::exec() {
  Prepare();
  return QDialog::exec();
}

void CSetWindowDlg::Spin(int which, int delta) {
  if (which < 0 || which > 3) return;
  const bool lr = !upperLowerSpins || leftRightSpins;
  // Uses the same switch rule as Prepare, so an edit without arrows also ignores Spin.
  if ((which < 2 && !lr) || (which >= 2 && !upperLowerSpins)) return;
  // For example, left 10 and Spin(0, -1) gives 11. setValue emits valueChanged, which runs
  // LimitChanged to store the limit and move the marker.
  edits_[which]->setValue(edits_[which]->value() - delta);
}

void CSetWindowDlg::LimitChanged(int which) {
  if (loading_) return;
  // Index order matches edits_: 0 left, 1 right, 2 upper, 3 lower.
  int* fields[4] = {&left, &right, &upper, &lower};
  *fields[which] = edits_[which]->value();
  if (!attachedView) return;
  // Left and lower move the left marker, right and upper the right one.
  if (which == 0 || which == 3) {
    // The other marker is taken from the view unchanged; the int limit becomes a double marker.
    attachedView->SetMarkers(*fields[which], attachedView->RightMarker());
  } else {
    attachedView->SetMarkers(attachedView->LeftMarker(), *fields[which]);
  }
  attachedView->OnUpdate(graphichint::kRedrawNow, nullptr);
}

void CSetWindowDlg::accept() {
  // Re-reads all four edits, so the fields hold what is shown even for values set while loading_
  // muted LimitChanged.
  left = edits_[0]->value();
  right = edits_[1]->value();
  upper = edits_[2]->value();
  lower = edits_[3]->value();
  QDialog::accept();
}

}  // namespace kestrel
