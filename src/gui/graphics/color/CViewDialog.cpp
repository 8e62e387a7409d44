// CViewDialog: the test view with its embedded detector copy.
#include "graphics/color/CViewDialog.h"

#include <QDialogButtonBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "dialogs/DialogControls.h"
#include "graphics/color/CViewColorMon.h"

namespace kestrel {
namespace {

// Frame slot passed to CreateViewFrame for each of the three plane views.
constexpr int kSlotColorMon = 4;

}  // namespace

CViewDialog::CViewDialog(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewPlusDlg(QStringLiteral("127"), document, std::move(request), parent) {
  // Numbers the fifteen records 1 to 15; ChooseMode keeps point 0's number when it clears that
  // record, so the numbers never change after construction.
  for (int k = 0; k < 15; ++k) points_[static_cast<std::size_t>(k)].number = k + 1;
}

CViewDialog::~CViewDialog() = default;

void CViewDialog::CreateControls(QWidget& form) {
  auto* grid = new QGridLayout(&form);
  point_ = WithId(new QSpinBox(&form), 1395);
  // Only point 0 can be chosen until ShowPoint widens the range to the point count.
  point_->setRange(0, 0);
  grid->addWidget(new QLabel("Point", &form), 0, 0);
  grid->addWidget(point_, 0, 1);
  const int ids[6] = {1186, 1187, 1188, 1189, 1190, 1191};
  const char* labels[6] = {"Det.", "X-Pos.", "Y-Pos.", "Z-Pos.", "Intensity", "Monitor"};
  for (int k = 0; k < 6; ++k) {
    fields_[k] = WithId(new QLineEdit(&form), ids[k]);
    fields_[k]->setReadOnly(true);
    grid->addWidget(new QLabel(labels[k], &form), k + 1, 0);
    grid->addWidget(fields_[k], k + 1, 1);
  }
  protocolEdit_ = WithId(new QPlainTextEdit(protocol_, &form), 1023);
  grid->addWidget(protocolEdit_, 0, 2, 7, 1);
  mode_ = WithId(new QComboBox(&form), 1397);
  mode_->addItems({"Test", "<None>"});
  mode_->setCurrentText("<None>");
  auto* doIt = WithId(new QPushButton("DO IT", &form), 1158);
  auto* clear = WithId(new QPushButton("clear", &form), 1398);
  grid->addWidget(mode_, 7, 0);
  grid->addWidget(doIt, 7, 1);
  grid->addWidget(clear, 7, 2);
  // Programmatic value changes are blocked inside ShowPoint, so this fires only for user steps;
  // the check skips a redundant store and redisplay of the point already shown.
  connect(point_, &QSpinBox::valueChanged, this, [this](int k) {
    if (k != current_) ShowPoint(k);
  });
  connect(mode_, &QComboBox::textActivated, this, [this](const QString& text) { ChooseMode(text); });
  connect(clear, &QPushButton::clicked, this, [this] {
    // ShowPoint gets the current index, so StoreShown is skipped and the record is redisplayed
    // with detector 2 instead of the shown texts being written back.
    points_[static_cast<std::size_t>(current_)].detector = 2;
    ShowPoint(current_);
  });
  ShowPoint(0);
}

// Document update hints are ignored; the fields show only this view's own records.
void CViewDialog::OnUpdate(int, NXattribute*) {}

void CViewDialog::StoreShown() {
  // Before CreateControls the fields are null and there is nothing to read.
  if (!fields_[0]) return;
  Point& p = points_[static_cast<std::size_t>(current_)];
  p.detector = fields_[0]->text().toInt();
  p.x = fields_[1]->text().toDouble();
  p.y = fields_[2]->text().toDouble();
  p.z = fields_[3]->text().toDouble();
  p.intensity = fields_[4]->text().toDouble();
  p.monitor = fields_[5]->text().toDouble();
}

void CViewDialog::ShowPoint(int k) {
  // The upper bound is the point count, capped at 14, the last index of the fifteen records; in
  // "Test" mode (count 10) a request for 12 shows point 10, and with count 0 only point 0 is
  // reachable.
  k = std::clamp(k, 0, std::min(count_, 14));
  // The shown texts must go to the old point before current_ moves, or they would land on the new
  // one.
  if (fields_[0] && k != current_) StoreShown();
  current_ = k;
  if (!fields_[0]) return;
  const Point& p = points_[static_cast<std::size_t>(k)];
  fields_[0]->setText(QString::number(p.detector));
  fields_[1]->setText(QString::number(p.x));
  fields_[2]->setText(QString::number(p.y));
  fields_[3]->setText(QString::number(p.z));
  fields_[4]->setText(QString::number(p.intensity));
  fields_[5]->setText(QString::number(p.monitor));
  // Without the blocker setValue would emit valueChanged and reenter ShowPoint through the spin
  // box handler.
  const QSignalBlocker block(point_);
  point_->setRange(0, std::min(count_, 14));
  point_->setValue(k);
}

void CViewDialog::ChooseMode(const QString& mode) {
  if (mode == "Test") {
    test_ = true;
    count_ = 10;
  } else {
    test_ = false;
    count_ = 0;
    // Leaving "Test" clears only record 0; records 1 to 14 keep their values but fall outside the
    // reachable range.
    const int number = points_[0].number;
    points_[0] = Point{};
    points_[0].number = number;
  }
  // Setting current_ first makes ShowPoint skip StoreShown, so the shown texts of the old point
  // cannot overwrite the freshly cleared record 0.
  current_ = 0;
  ShowPoint(0);
}

void CViewDialog::AfterFirstUpdate() {
  // The embedded view is created once; the guard turns null if that child is destroyed, and the
  // next call then builds a new one.
  if (calculation_) return;
  auto request = std::make_unique<ViewRequest>();
  request->title = "All ADet View";
  request->subtitle.clear();
  request->type = 3;
  // Slot 4 of the references points back at this view.
  request->references[4] = static_cast<CViewPlus*>(this);
  calculation_ = new CViewColorMon(Document(), std::move(request), this);
  // Kept hidden: only its calculation is used, and the plane views show it.
  calculation_->hide();
  // When the copy is done the view updates itself with 0x24; the planes
  // follow once.
  calculation_->OnInitialUpdate();
  // The planes open here only when the calculation finished during the initial update and its map
  // has at least three dimensions.
  if (calculation_->IsUpToDate() && calculation_->Map().Dims() >= 3) OpenPlanes();
}

void CViewDialog::OpenPlanes() {
  // The flag makes the planes open at most once, whichever path calls this first.
  if (planesOpened_ || !calculation_) return;
  planesOpened_ = true;
  const struct {
    const char* title;
    const char* subtitle;
    int type;
  } planes[3] = {{"3D Diagram XY", "XY Plane", 7}, {"3D Diagram XZ", "XZ Plane", 8}, {"3D Diagram YZ", "YZ Plane", 9}};
  for (const auto& plane : planes) {
    auto request = std::make_unique<ViewRequest>();
    request->title = plane.title;
    request->subtitle = plane.subtitle;
    request->type = plane.type;
    // Each plane view takes its data from the embedded calculation view.
    request->parameters = static_cast<CViewGraphic*>(calculation_);
    request->parameterKind = 4;
    request->references[4] = static_cast<CViewPlus*>(this);
    // Each plane follows this view and this view each plane.
    if (CChildFrame* frame = CreateViewFrame(kSlotColorMon, &Document(), "", std::move(request))) {
      // A frame or view that could not be created is skipped, and the remaining planes still open.
      if (CViewPlus* view = frame->View()) LinkView(*view);
    }
  }
}

}  // namespace kestrel
