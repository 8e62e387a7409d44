// CIntersectionDlg: the line cut shown and edited before it is made.
#include "graphics/intersection/CIntersectionDlg.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "support/Hooks.h"
#include "dialogs/DialogControls.h"
#include "graphics/shared/CViewGraphic.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Control ids: rows start, end, width; columns X, Y, Z.
constexpr int kEditIds[3][3] = {{1186, 1023, 1246}, {1197, 1247, 1249}, {1251, 1252, 1253}};
// The button group identifies the radio buttons by their row index 0 to 2, not by these ids.
constexpr int kAxisIds[3] = {1254, 1255, 1256};

}  // namespace

CIntersectionDlg::CIntersectionDlg(QWidget* parent) : QDialog(parent), multi_(this) {
  setObjectName(ControlName(154));
  setWindowTitle("IntersectionDialog");
  auto* layout = new QVBoxLayout(this);
  mode_ = WithId(new QComboBox(this), 1257);
  mode_->addItem("Pixeloriented Lines");
  layout->addWidget(mode_);

  auto* grid = new QGridLayout;
  const char* rows[3] = {"Start", "End", "Width"};
  const char* columns[3] = {"X", "Y", "Z"};
  for (int c = 0; c < 3; ++c) grid->addWidget(new QLabel(columns[c], this), 0, c + 1);
  grid->addWidget(new QLabel("X Axis", this), 0, 4);
  auto* axisGroup = new QButtonGroup(this);
  for (int r = 0; r < 3; ++r) {
    grid->addWidget(new QLabel(rows[r], this), r + 1, 0);
    for (int c = 0; c < 3; ++c) {
      edits_[r][c] = WithId(new QLineEdit(this), kEditIds[r][c]);
      grid->addWidget(edits_[r][c], r + 1, c + 1);
      // Only the start and end of the X-axis coordinate change the optimal
      // number; the others leave it as it is.
      if (r < 2) connect(edits_[r][c], &QLineEdit::textChanged, this, [this, c] {
          // The lambda compares c with xAxis_ at the moment the text changes, so after ChooseXAxis
          // it reacts to a different column.
          if (c == xAxis_) UpdateOptimal();
        });
    }
    axisButtons_[r] = WithId(new QRadioButton(columns[r], this), kAxisIds[r]);
    axisGroup->addButton(axisButtons_[r], r);
    grid->addWidget(axisButtons_[r], r + 1, 4);
  }
  // This matches the initial xAxis_ of 0.
  axisButtons_[0]->setChecked(true);
  // idClicked passes the group id given by addButton, which is the axis index 0, 1 or 2.
  connect(axisGroup, &QButtonGroup::idClicked, this, [this](int id) { ChooseXAxis(id); });
  layout->addLayout(grid);

  auto* row = new QHBoxLayout;
  points_ = WithId(new QLineEdit(this), 1258);
  optimal_ = WithId(new QLineEdit(this), 1259);
  // Only UpdateOptimal writes this field, and OptimalNumber reads it back.
  optimal_->setReadOnly(true);
  row->addWidget(new QLabel("N", this));
  row->addWidget(points_);
  row->addWidget(new QLabel("Optimal", this));
  row->addWidget(optimal_);
  auto* multiButton = WithId(new QPushButton("Multi", this), 1158);
  row->addWidget(multiButton);
  layout->addLayout(row);
  layout->addWidget(OkCancelButtons(this));

  multi_.classList = QString::fromLatin1(kMultiClasses);
  connect(multiButton, &QPushButton::clicked, this, [this] { multi_.exec(); });
}

void CIntersectionDlg::SetValues(const IntersectionValues& values, const DoubleMap* map) {
  values_ = values;
  map_ = map;
  // An out-of-range axis is pulled into range, for example 5 becomes 2 and -1 becomes 0. values_
  // is assigned first because the textChanged handlers fired by ShowCut read values_.grid.
  xAxis_ = std::clamp(values.cut.xAxis, 0, 2);
  axisButtons_[static_cast<std::size_t>(xAxis_)]->setChecked(true);
  ShowCut(values.cut);
  points_->setText(QString::number(values.cut.points));
  // If ShowCut left every text unchanged, no handler fired, so the optimal number is refreshed
  // here explicitly.
  UpdateOptimal();
}

void CIntersectionDlg::ShowCut(const LineCut& cut) {
  for (std::size_t c = 0; c < 3; ++c) {
    ShowNumber(edits_[0][c], cut.start[c]);
    ShowNumber(edits_[1][c], cut.end[c]);
    ShowNumber(edits_[2][c], cut.width[c]);
  }
}

void CIntersectionDlg::ChooseXAxis(int axis) {
  if (axis < 0 || axis > 2) return;
  xAxis_ = axis;
  axisButtons_[static_cast<std::size_t>(axis)]->setChecked(true);
  UpdateOptimal();
}

// Text that is not a whole number reads as 0.
int CIntersectionDlg::OptimalNumber() const { return optimal_->text().toInt(); }

void CIntersectionDlg::UpdateOptimal() {
  LineCut cut;
  cut.xAxis = xAxis_;
  const std::size_t a = static_cast<std::size_t>(xAxis_);
  // Only the chosen axis's start and end are read. If either is unreadable, the optimal number
  // shows 0.
  if (!ReadShownNumber(edits_[0][a], cut.start[a]) || !ReadShownNumber(edits_[1][a], cut.end[a])) {
    optimal_->setText(QStringLiteral("0"));
    return;
  }
  optimal_->setText(QString::number(cut.OptimalPoints(values_.grid)));
}

bool CIntersectionDlg::ReadControls(LineCut& cut, QString* problem) const {
  const char* rows[3] = {"start", "end", "width"};
  const char* columns[3] = {"X", "Y", "Z"};
  std::array<std::array<double, 3>*, 3> targets = {&cut.start, &cut.end, &cut.width};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Fields are checked row by row, start X to width Z. The first one that fails gets the focus
      // and a message such as "The Y end must be a number.".
      if (!ReadShownNumber(edits_[r][c], (*targets[r])[static_cast<std::size_t>(c)])) {
        *problem = QString("The %1 %2 must be a number.").arg(columns[c], rows[r]);
        edits_[r][c]->setFocus();
        return false;
      }
    }
  }
  bool ok = false;
  // Surrounding spaces are allowed, but "2.5" or an empty text fails.
  const qlonglong n = points_->text().trimmed().toLongLong(&ok);
  if (!ok) {
    *problem = QStringLiteral("The number of points must be a whole number.");
    points_->setFocus();
    return false;
  }
  // A count beyond int stays beyond the limit and is refused with it.
  cut.points = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
  // fourthIndex is not editable in the dialog, so it is carried over unchanged from the values
  // given to SetValues.
  cut.xAxis = xAxis_;
  cut.fourthIndex = values_.cut.fourthIndex;
  return true;
}

void CIntersectionDlg::accept() {
  LineCut cut;
  QString problem;
  if (!ReadControls(cut, &problem)) {
    ShowMessage(problem.toStdString());
    return;
  }
  // The ends are ordered before the checks, so the checks and the redisplay below both use the
  // ordered cut.
  cut.OrderEnds();
  std::string reason;
  if (cut.points < 2) {
    reason = "The number of points must be at least 2.";
  } else if (cut.points > kMaxLineCutPoints) {
    reason = "The number of points must not exceed " + std::to_string(kMaxLineCutPoints) + ".";
  } else if (map_ != nullptr) {
    reason = LineCutProblem(cut, *map_);
  }
  if (!reason.empty()) {
    ShowMessage(reason);
    points_->setFocus();
    return;
  }
  // The edits are refreshed to show the ordered ends that are being accepted.
  ShowCut(cut);
  values_.cut = cut;
  values_.multi.clear();
  // Only chosen entries that are graphic views and are not the source view become further windows.
  for (const CWinList::Entry& entry : multi_.Entries()) {
    auto* view = dynamic_cast<CViewGraphic*>(entry.view);
    if (entry.chosen && view != nullptr && view != values_.source.data()) values_.multi.emplace_back(view);
  }
  // This is reached only when every check has passed; every refusal above returns and leaves the
  // dialog open.
  QDialog::accept();
}

}  // namespace kestrel
