// GraphicParameter2DPage: curve records of the line views.
#include "graphics/shared/GraphicParameter2DPage.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include "dialogs/DialogControls.h"
#include "graphics/shared/CViewGraphic.h"

namespace kestrel {
namespace {

// Colours are stored as 0x00BBGGRR, with red in the low byte, so 0x0000FF is pure red. FromQColor
// packs the channels the same way and drops alpha.
QColor ToQColor(std::uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
std::uint32_t FromQColor(const QColor& c) {
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

}  // namespace

GraphicParameter2DPage::GraphicParameter2DPage(CurveParameters& data, GraphicUpdateRecord& owner, QWidget* parent)
    : GraphicParameterPage(owner, 132, parent), data_(data) {
  auto* grid = new QGridLayout(this);
  layerSpin_ = WithId(new QSpinBox(this), 1010);
  stepSpin_ = WithId(new QSpinBox(this), 1011);
  // Both spin boxes are 1-based. A value beyond the array selects no record, and the page then
  // shows default settings.
  for (QSpinBox* spin : {layerSpin_, stepSpin_}) spin->setRange(1, 1000);
  layerSpin_->setValue(data.layer);
  stepSpin_->setValue(data.step);
  name_ = WithId(new QLineEdit(this), 1012);
  symbol_ = WithId(new QComboBox(this), 1426);
  // The item order matches the numbers in CurveRecord::symbol, so the combo index is stored as is.
  for (const char* s : {"Empty Circles", "Close Circles", "Empty Quadrat ", "Close Quadrat", "None Symbol"}) {
    symbol_->addItem(s);
  }
  size_ = WithId(new QLineEdit(this), 1048);
  line_ = WithId(new QCheckBox("Line", this), 1331);
  errorBars_ = WithId(new QCheckBox("Error Bars", this), 1332);
  visible_ = WithId(new QCheckBox("Visible", this), 1013);
  showName_ = WithId(new QCheckBox("Show the Name", this), 1017);
  pens_[0] = WithId(new QLineEdit(this), 1015);
  pens_[1] = WithId(new QLineEdit(this), 1014);
  pens_[2] = WithId(new QLineEdit(this), 1016);
  // Distance and Monitor are read in Validate and written to the data only in Apply.
  distance_ = NumberEdit(1470, data.distance);
  monitor_ = NumberEdit(1469, data.monitor);
  auto* allLayers = WithId(new QPushButton("All Layer as Layer 1", this), 1496);
  auto* allSteps = WithId(new QPushButton("All Steps Equal", this), 1497);
  allLayers->setEnabled(false);
  allSteps->setEnabled(false);
  const char* colorNames[3] = {"Symbol Color", "Line Color", "Error Bar Color"};
  int row = 0;
  grid->addWidget(new QLabel("Layer", this), row, 0);
  grid->addWidget(layerSpin_, row, 1);
  grid->addWidget(new QLabel("Step", this), row, 2);
  grid->addWidget(stepSpin_, row++, 3);
  grid->addWidget(new QLabel("Name", this), row, 0);
  grid->addWidget(name_, row++, 1, 1, 3);
  grid->addWidget(new QLabel("Symbol", this), row, 0);
  grid->addWidget(symbol_, row, 1);
  grid->addWidget(new QLabel("Size", this), row, 2);
  grid->addWidget(size_, row++, 3);
  // k picks symbol, line or error bar, in the same order as pens_ and the colour fields in
  // PickColor.
  for (int k = 0; k < 3; ++k) {
    auto* button = WithId(new QPushButton(colorNames[k], this), 1430 + k);
    connect(button, &QPushButton::clicked, this, [this, k] { PickColor(k); });
    grid->addWidget(button, row, 0);
    grid->addWidget(new QLabel("Pen width (pt)", this), row, 2);
    grid->addWidget(pens_[k], row++, 3);
  }
  grid->addWidget(line_, row, 0);
  grid->addWidget(errorBars_, row, 1);
  grid->addWidget(visible_, row, 2);
  grid->addWidget(showName_, row++, 3);
  grid->addWidget(new QLabel("Distance", this), row, 0);
  grid->addWidget(distance_, row, 1);
  grid->addWidget(new QLabel("Monitor", this), row, 2);
  grid->addWidget(monitor_, row++, 3);
  grid->addWidget(allLayers, row, 0, 1, 2);
  grid->addWidget(allSteps, row++, 2, 1, 2);
  logY_ = new QCheckBox("Logarithmic Y (log10 of the intensities)", this);
  logY_->setObjectName(QStringLiteral("LogarithmicY"));
  logY_->setChecked(data.logY);
  grid->addWidget(logY_, row++, 0, 1, 4);

  // The spin boxes are connected after their values are set, so filling them here does not trigger
  // SelectRecord.
  connect(layerSpin_, &QSpinBox::valueChanged, this, [this](int v) { SelectRecord(v, stepSpin_->value()); });
  connect(stepSpin_, &QSpinBox::valueChanged, this, [this](int v) { SelectRecord(layerSpin_->value(), v); });
  auto store = [this] { StoreRecord(); };
  // Any edit of a field writes the whole record at once through StoreRecord.
  for (QLineEdit* e : {name_, size_, pens_[0], pens_[1], pens_[2]}) connect(e, &QLineEdit::textEdited, this, store);
  for (QCheckBox* c : {line_, errorBars_, visible_, showName_}) connect(c, &QCheckBox::toggled, this, store);
  connect(symbol_, &QComboBox::currentIndexChanged, this, store);
  // A changed Distance is only marked as pending here; its value waits for OK.
  connect(distance_, &QLineEdit::textEdited, this, [this] { MarkPending(graphichint::kAppearance); });
  // Another Monitor scales every curve: the ranges follow it as after a
  // refresh, or the curve would leave the plot.
  connect(monitor_, &QLineEdit::textEdited, this, [this] { MarkPending(graphichint::kAxisVariable); });
  // Another Y scale needs the curves' ranges again.
  connect(logY_, &QCheckBox::toggled, this, [this] { MarkPending(graphichint::kAxisVariable); });
  // Fills the fields from the record selected at start.
  ShowRecord();
}

// The layer and step are stored even if they fall outside the array; ShowRecord then shows default
// settings.
void GraphicParameter2DPage::SelectRecord(int layer, int step) {
  data_.layer = layer;
  data_.step = step;
  ShowRecord();
}

void GraphicParameter2DPage::ShowRecord() {
  // loading_ keeps the signals that the setters below emit (toggled, currentIndexChanged) from
  // writing the shown values back through StoreRecord.
  loading_ = true;
  const CurveRecord* record = data_.Record(data_.layer, data_.step);
  const CurveRecord* first = data_.Record(data_.layer, 1);
  const bool hasData = record && record->present;
  const CurveRecord shown = record ? *record : CurveRecord{};
  name_->setText(QString::fromStdString(shown.name));
  symbol_->setCurrentIndex(shown.symbol);
  size_->setText(FormatNumber(shown.symbolSize));
  line_->setChecked(shown.line != 0);
  errorBars_->setChecked(shown.errorBars != 0);
  // Visibility belongs to the layer: it is read from the layer's step-1 record, whatever step is
  // selected.
  visible_->setChecked(first ? first->visible != 0 : true);
  showName_->setChecked(shown.showName != 0);
  pens_[0]->setText(FormatNumber(shown.symbolPen));
  pens_[1]->setText(FormatNumber(shown.linePen));
  pens_[2]->setText(FormatNumber(shown.errorPen));
  // Without data for this curve, its symbol, name and name toggle can't be edited. Visible depends
  // only on the layer's first record.
  symbol_->setEnabled(hasData);
  name_->setEnabled(hasData);
  showName_->setEnabled(hasData);
  visible_->setEnabled(first && first->present);
  loading_ = false;
  // Repaints the colour swatches for the new record.
  update();
}

void GraphicParameter2DPage::StoreRecord() {
  if (loading_) return;
  CurveRecord* record = data_.Record(data_.layer, data_.step);
  if (!record) return;
  bool ok = false;
  record->name = name_->text().toStdString();
  // Fields that don't parse as numbers keep the previous value, and an empty combo (index -1)
  // leaves the symbol as it is.
  if (symbol_->currentIndex() >= 0) record->symbol = symbol_->currentIndex();
  double v = size_->text().toDouble(&ok);
  if (ok) record->symbolSize = v;
  double* pens[3] = {&record->symbolPen, &record->linePen, &record->errorPen};
  for (int k = 0; k < 3; ++k) {
    v = pens_[k]->text().toDouble(&ok);
    if (ok) *pens[k] = v;
  }
  record->line = line_->isChecked() ? 1 : 0;
  record->errorBars = errorBars_->isChecked() ? 1 : 0;
  record->showName = showName_->isChecked() ? 1 : 0;
  CurveRecord* first = data_.Record(data_.layer, 1);
  // Visible goes to the layer's step-1 record, and only when that record has data.
  if (first && first->present) first->visible = visible_->isChecked() ? 1 : 0;
  MarkPending(graphichint::kAppearance);
}

void GraphicParameter2DPage::PickColor(int which) {
  CurveRecord* record = data_.Record(data_.layer, data_.step);
  if (!record) return;
  std::uint32_t* colors[3] = {&record->symbolColor, &record->lineColor, &record->errorColor};
  const QColor chosen = QColorDialog::getColor(ToQColor(*colors[which]), this);
  // A cancelled colour dialog returns an invalid colour, and the record keeps its colour.
  if (!chosen.isValid()) return;
  *colors[which] = FromQColor(chosen);
  MarkPending(graphichint::kAppearance);
  update();
}

bool GraphicParameter2DPage::Validate() {
  // The && stops at the first field that fails, so the Monitor is not read when Distance is
  // invalid.
  return ReadNumber(distance_, distanceValue_) && ReadNumber(monitor_, monitorValue_);
}

void GraphicParameter2DPage::Apply() {
  // Takes the values Validate read; the log-Y box is read directly.
  data_.distance = distanceValue_;
  data_.monitor = monitorValue_;
  data_.logY = logY_->isChecked();
}

void GraphicParameter2DPage::paintEvent(QPaintEvent* event) {
  GraphicParameterPage::paintEvent(event);
  QPainter painter(this);
  const CurveRecord* record = data_.Record(data_.layer, data_.step);
  const bool hasData = record && record->present;
  // Without data for the curve, the swatches are grey (0xC0C0C0).
  const std::uint32_t colors[3] = {hasData ? record->symbolColor : 0xC0C0C0u, hasData ? record->lineColor : 0xC0C0C0u,
                                   hasData ? record->errorColor : 0xC0C0C0u};
  // The swatches sit beside the colour buttons.
  for (int k = 0; k < 3; ++k) {
    // The buttons are found by the same ids they were given in the constructor. Each swatch is 60
    // px wide and sits 6 px right of its button.
    QWidget* button = findChild<QWidget*>(ControlName(1430 + k));
    if (!button) continue;
    const QRect r = button->geometry();
    painter.fillRect(QRect(r.right() + 6, r.top(), 60, r.height()), ToQColor(colors[k]));
  }
}

}  // namespace kestrel
