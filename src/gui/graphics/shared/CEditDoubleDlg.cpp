// CEditDoubleDlg: the value editor.
#include "graphics/shared/CEditDoubleDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "support/Hooks.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

QString Number(double v) { return QString::number(v, 'g', 15); }

}  // namespace

CEditDoubleDlg::CEditDoubleDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(ControlName(156));
  setWindowTitle("Edit Double Dialog");
  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  step_ = WithId(new QLineEdit(this), 1023);
  originalValue_ = WithId(new QLineEdit(this), 1262);
  newValue_ = WithId(new QLineEdit(this), 1197);
  step_->setReadOnly(true);
  originalValue_->setReadOnly(true);
  scroll_ = WithId(new QScrollBar(Qt::Horizontal, this), 1261);
  // Range 1 ... 1 until SetValues; a page is 5 positions, as in ScrollTo.
  scroll_->setRange(1, 1);
  scroll_->setPageStep(5);
  from_ = WithId(new QLineEdit("1", this), 1263);
  to_ = WithId(new QLineEdit("1", this), 1264);
  multiplier_ = WithId(new QLineEdit("1", this), 1186);
  offset_ = WithId(new QLineEdit("0", this), 1265);
  auto* setSteps = WithId(new QPushButton("Set Steps", this), 1158);
  int row = 0;
  grid->addWidget(new QLabel("Step", this), row, 0);
  grid->addWidget(step_, row++, 1);
  grid->addWidget(new QLabel("Original Value", this), row, 0);
  grid->addWidget(originalValue_, row++, 1);
  grid->addWidget(new QLabel("New Value", this), row, 0);
  grid->addWidget(newValue_, row++, 1);
  grid->addWidget(scroll_, row++, 0, 1, 4);
  grid->addWidget(new QLabel("from", this), row, 0);
  grid->addWidget(from_, row, 1);
  grid->addWidget(new QLabel("to", this), row, 2);
  grid->addWidget(to_, row++, 3);
  grid->addWidget(new QLabel("f(step) =  step *", this), row, 0);
  grid->addWidget(multiplier_, row, 1);
  grid->addWidget(new QLabel("+", this), row, 2);
  grid->addWidget(offset_, row++, 3);
  grid->addWidget(setSteps, row++, 0, 1, 4);
  layout->addLayout(grid);
  layout->addWidget(OkCancelButtons(this));
  connect(setSteps, &QPushButton::clicked, this, [this] { SetSteps(); });
  // Line and page actions move by 1 and 5; every other action, such as dragging the thumb, goes to
  // the slider's position. Actions are ignored while loading_ is set.
  connect(scroll_, &QScrollBar::actionTriggered, this, [this](int action) {
    if (loading_) return;
    switch (action) {
      case QAbstractSlider::SliderSingleStepSub:
        ScrollTo(Scroll::LineLeft);
        break;
      case QAbstractSlider::SliderSingleStepAdd:
        ScrollTo(Scroll::LineRight);
        break;
      case QAbstractSlider::SliderPageStepSub:
        ScrollTo(Scroll::PageLeft);
        break;
      case QAbstractSlider::SliderPageStepAdd:
        ScrollTo(Scroll::PageRight);
        break;
      default:
        ScrollTo(Scroll::Thumb, scroll_->sliderPosition());
        break;
    }
  });
}

void CEditDoubleDlg::SetValues(int n, double* values) {
  // target_ is kept even when null; accept then only closes.
  target_ = values;
  n = std::max(0, n);
  // A null array gives an empty copy whatever n is; a negative n counts as 0.
  original_.assign(values, values + (values ? n : 0));
  working_ = original_;
  position_ = 1;
  loading_ = true;
  scroll_->setRange(1, std::max(1, n));
  loading_ = false;
  // The "to" field starts at the last position, at least 1.
  to_->setText(QString::number(std::max(1, n)));
  ShowPosition();
}

void CEditDoubleDlg::StoreShown() {
  // Nothing to store without values, as at position 1 of an empty array.
  if (position_ < 1 || position_ > static_cast<int>(working_.size())) return;
  bool ok = false;
  const double v = newValue_->text().trimmed().toDouble(&ok);
  // Text that is not a finite number is dropped and the position keeps its working value.
  if (ok && std::isfinite(v)) working_[static_cast<std::size_t>(position_ - 1)] = v;
}

void CEditDoubleDlg::ShowPosition() {
  loading_ = true;
  step_->setText(QString::number(position_));
  const std::size_t k = static_cast<std::size_t>(position_ - 1);
  // With no value at this position both value fields are emptied; the step field still shows the
  // position.
  if (position_ >= 1 && k < working_.size()) {
    originalValue_->setText(Number(original_[k]));
    newValue_->setText(Number(working_[k]));
  } else {
    originalValue_->clear();
    newValue_->clear();
  }
  scroll_->setValue(position_);
  loading_ = false;
}

void CEditDoubleDlg::ScrollTo(Scroll kind, int thumb) {
  // Storing first keeps a typed value when the position moves.
  StoreShown();
  int next = position_;
  switch (kind) {
    case Scroll::LineLeft:
      next -= 1;
      break;
    case Scroll::LineRight:
      next += 1;
      break;
    case Scroll::PageLeft:
      next -= 5;
      break;
    case Scroll::PageRight:
      next += 5;
      break;
    case Scroll::Thumb:
      next = thumb;
      break;
  }
  // n is at least 1 so clamp gets low <= high with an empty array. Example: 12 values, position
  // 10, page right: 15 clamps to 12.
  const int n = std::max(1, static_cast<int>(working_.size()));
  position_ = std::clamp(next, 1, n);
  ShowPosition();
}

bool CEditDoubleDlg::SetSteps() {
  const int n = static_cast<int>(working_.size());
  bool ok = false;
  int from = from_->text().trimmed().toInt(&ok);
  if (!ok) from = 0;
  int to = to_->text().trimmed().toInt(&ok);
  if (!ok) to = n + 1;
  const double multiplier = multiplier_->text().trimmed().toDouble();
  const double offset = offset_->text().trimmed().toDouble();
  bool corrected = false;
  if (from < 1) {
    from = 1;
    corrected = true;
  }
  if (to > n) {
    to = n;
    corrected = true;
  }
  if (corrected) {
    from_->setText(QString::number(from));
    to_->setText(QString::number(to));
    ShowMessage("Please check the limits.");
    return false;
  }
  // Example: from 2 to 4, multiplier 0.5, offset 1 fill positions 2, 3, 4 with 2, 2.5, 3; from
  // above to fills nothing and still returns true. The shown value is not stored first:
  // ShowPosition then shows the working value.
  for (int k = from; k <= to; ++k) working_[static_cast<std::size_t>(k - 1)] = k * multiplier + offset;
  ShowPosition();
  return true;
}

void CEditDoubleDlg::accept() {
  StoreShown();
  // Writes all working values, as many as SetValues copied, so the caller's array gets exactly its
  // n entries back.
  if (target_) std::copy(working_.begin(), working_.end(), target_);
  QDialog::accept();
}

}  // namespace kestrel
