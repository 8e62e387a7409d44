/*
 * Builds the colour-scale page over a ParaColor and the small dialog that edits one colour point.
 * The constructor creates the controls, copies the ParaColor into them (scale names, fields, point
 * list) and only then connects the handlers, so the initial fill triggers none of them. Scale
 * choice, name editing, colour buttons, distribution radios, "Logarithmic" and point editing write
 * into the ParaColor at once and mark it changed; ReadControls copies the remaining limit values
 * and flags back on scale changes and on Apply. Validate only checks the two limit edits, so the
 * sheet calls it before Apply. EditPoint runs ColorPointDialog and applies its choice to the
 * scale's colour list.
 */
#include "graphics/color/ColorScalePage.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <cmath>

#include "support/Hooks.h"
#include "dialogs/DialogControls.h"

namespace kestrel {
namespace {

QColor ToQColor(ColorRef c) { return QColor(RedOf(c), GreenOf(c), BlueOf(c)); }
ColorRef FromQColor(const QColor& c) { return MakeColorRef(c.red(), c.green(), c.blue()); }

// drawRect(0,0,19,19) with the one-pixel pen outlines the outermost pixels of the 20x20 swatch in
// black.
QPixmap Swatch(ColorRef c) {
  QPixmap pixmap(20, 20);
  pixmap.fill(ToQColor(c));
  QPainter painter(&pixmap);
  painter.setPen(Qt::black);
  painter.drawRect(0, 0, 19, 19);
  return pixmap;
}

// Fifteen significant digits in 'g' format: 0.1 shows as "0.1" and 1e20 as "1e+20".
QString NumberText(double v) { return QString::number(v, 'g', 15); }

// Surrounding spaces are trimmed; value is written only when the text parses to a finite number,
// so a rejected entry leaves the target unchanged.
bool ParseNumber(const QLineEdit* edit, double& value) {
  bool ok = false;
  const double v = edit->text().trimmed().toDouble(&ok);
  if (ok && std::isfinite(v)) value = v;
  return ok && std::isfinite(v);
}

// The item role holding each point's ColorRef, read back by the delegate.
constexpr int kColorRole = Qt::UserRole + 1;

// The point list: each item on a background of its colour, text black on
// light colours and white on dark ones; a selected item in the inverted
// colour.
class PointDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    ColorRef c = index.data(kColorRole).toUInt();
    // The inversion takes each channel from 255, so (10,200,30) is drawn as (245,55,225).
    if (option.state & QStyle::State_Selected) c = MakeColorRef(255 - RedOf(c), 255 - GreenOf(c), 255 - BlueOf(c));
    painter->fillRect(option.rect, ToQColor(c));
    // The threshold 382 is half of the largest sum 765; (245,55,225) sums to 525 and gets black
    // text, (10,200,30) sums to 240 and gets white.
    painter->setPen(RedOf(c) + GreenOf(c) + BlueOf(c) > 382 ? Qt::black : Qt::white);
    painter->drawText(option.rect.adjusted(4, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      index.data(Qt::DisplayRole).toString());
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // A fixed height of 20 keeps rows as tall as the swatches; the list also declares uniform item
    // sizes.
    size.setHeight(20);
    return size;
  }
};

}  // namespace

ColorScalePage::ColorScalePage(ParaColor& color, GraphicUpdateRecord& owner, int transferOption, QWidget* parent)
    : QWidget(parent), color_(color), owner_(owner) {
  setObjectName(QStringLiteral("Dialog134"));

  scales_ = WithId(new QComboBox(this), 1020);
  scales_->setEditable(true);
  // Typed names never become combo items; a finished edit goes to ScaleNameEdited instead.
  scales_->setInsertPolicy(QComboBox::NoInsert);
  readOnly_ = WithId(new QCheckBox(QStringLiteral("Readonly"), this), 1067);
  storable_ = WithId(new QCheckBox(QStringLiteral("Speich-/ladbar"), this), 1073);
  storable_->setEnabled(false);
  auto* multiple = WithId(new QPushButton(QStringLiteral("Multiple"), this), 3);
  multiple->setEnabled(false);

  points_ = WithId(new QListWidget(this), 1062);
  points_->setItemDelegate(new PointDelegate(points_));
  points_->setUniformItemSizes(true);
  points_->setMinimumWidth(160);

  lowerValue_ = WithId(new QLineEdit(this), 1064);
  upperValue_ = WithId(new QLineEdit(this), 1065);
  storeLowerValue_ = WithId(new QCheckBox(this), 1071);
  storeUpperValue_ = WithId(new QCheckBox(this), 1072);
  storeLowerColor_ = WithId(new QCheckBox(QStringLiteral("Save"), this), 1068);
  storeUpperColor_ = WithId(new QCheckBox(this), 1070);
  storeEmptyColor_ = WithId(new QCheckBox(this), 1078);
  const int buttonIds[3] = {1066, 1069, 1077};
  QPushButton* colorButtons[3];
  for (int k = 0; k < 3; ++k) {
    colorButtons[k] = WithId(new QPushButton(QStringLiteral("Color"), this), buttonIds[k]);
    connect(colorButtons[k], &QPushButton::clicked, this, [this, k] { PickColor(k); });
    swatches_[k] = new QLabel(this);
    swatches_[k]->setFixedSize(20, 20);
  }
  relative_ = WithId(new QRadioButton(QStringLiteral("Relative Distribution"), this), 1004);
  absolute_ = WithId(new QRadioButton(QStringLiteral("absolute Verteilung"), this), 1005);
  logarithmic_ = new QCheckBox(QStringLiteral("Logarithmic"), this);
  logarithmic_->setObjectName(QStringLiteral("Logarithmic"));
  auto* distribution = new QButtonGroup(this);
  // The group makes the two radios exclusive; the ids 1 and 0 match the values stored in
  // ParaColor::relative.
  distribution->addButton(relative_, 1);
  distribution->addButton(absolute_, 0);
  transfer_ = WithId(new QComboBox(this), 1422);
  transfer_->addItems({QStringLiteral("None"), QStringLiteral("Document"), QStringLiteral("General")});
  // Any option other than 1 or 2 shows "None"; transferChoice is set now so it holds a valid name
  // even if Apply never runs.
  transfer_->setCurrentIndex(transferOption == 1 ? 1 : transferOption == 2 ? 2 : 0);
  color_.transferChoice = transfer_->currentText().toStdString();

  // Layout: scale row, then the point list beside the limit settings.
  auto* top = new QHBoxLayout;
  top->addWidget(scales_, 1);
  top->addWidget(readOnly_);
  top->addWidget(storable_);
  top->addWidget(multiple);

  auto* grid = new QGridLayout;
  int row = 0;
  grid->addWidget(new QLabel(QStringLiteral("Lower Value"), this), row, 0);
  grid->addWidget(lowerValue_, row, 1);
  grid->addWidget(storeLowerValue_, row++, 2);
  grid->addWidget(colorButtons[0], row, 0);
  grid->addWidget(swatches_[0], row, 1);
  grid->addWidget(storeLowerColor_, row++, 2);
  grid->addWidget(new QLabel(QStringLiteral("Upper Value"), this), row, 0);
  grid->addWidget(upperValue_, row, 1);
  grid->addWidget(storeUpperValue_, row++, 2);
  grid->addWidget(colorButtons[1], row, 0);
  grid->addWidget(swatches_[1], row, 1);
  grid->addWidget(storeUpperColor_, row++, 2);
  grid->addWidget(WithId(new QLabel(QStringLiteral("Empty Color"), this), 1566), row++, 0);
  grid->addWidget(colorButtons[2], row, 0);
  grid->addWidget(swatches_[2], row, 1);
  grid->addWidget(storeEmptyColor_, row++, 2);
  grid->addWidget(relative_, row++, 0, 1, 3);
  grid->addWidget(absolute_, row++, 0, 1, 3);
  grid->addWidget(logarithmic_, row++, 0, 1, 3);
  grid->addWidget(new QLabel(QStringLiteral("Transfer to New Win."), this), row, 0);
  grid->addWidget(transfer_, row++, 1, 1, 2);
  grid->setRowStretch(row, 1);

  auto* middle = new QHBoxLayout;
  middle->addWidget(points_, 1);
  middle->addLayout(grid);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle, 1);

  // Order matters: FillScaleNames rebuilds the list, then ShowFields sets the edit text and
  // controls from the ParaColor.
  FillScaleNames();
  ShowFields();
  RefillPoints();

  connect(scales_, &QComboBox::textActivated, this, &ColorScalePage::ScaleChosen);
  connect(scales_->lineEdit(), &QLineEdit::editingFinished, this, &ColorScalePage::ScaleNameEdited);
  connect(readOnly_, &QCheckBox::clicked, this, &ColorScalePage::ReadOnlyToggled);
  connect(relative_, &QRadioButton::clicked, this, [this] { color_.relative = 1; Changed(); });
  connect(absolute_, &QRadioButton::clicked, this, [this] { color_.relative = 0; Changed(); });
  connect(logarithmic_, &QCheckBox::clicked, this, [this](bool on) {
    color_.logarithmic = on ? 1 : 0;
    Changed();
  });
  for (QLineEdit* edit : {lowerValue_, upperValue_}) {
    // textEdited fires only on user typing, so ShowFields' setText never marks the range as
    // chosen.
    connect(edit, &QLineEdit::textEdited, this, [this] { rangeEdited_ = true; });
  }
  connect(points_, &QListWidget::itemDoubleClicked, this, [this] { EditPoint(); });
  connect(points_, &QListWidget::currentRowChanged, this,
          [this](int row) { color_.List().Select(row < 0 ? CColorList::npos : static_cast<std::size_t>(row)); });
}

void ColorScalePage::FillScaleNames() {
  const QString current = QString::fromStdString(color_.scaleName);
  scales_->blockSignals(true);
  scales_->clear();
  for (const std::string& name : color_.List().ListScales()) scales_->addItem(QString::fromStdString(name));
  // clear() also empties the edit text, so the remembered name is put back after the rebuild.
  scales_->setEditText(current);
  scales_->blockSignals(false);
}

void ColorScalePage::RefillPoints() {
  points_->clear();
  for (const ColorPoint& p : color_.List().Points()) {
    // %f prints six decimals: position 0.5 shows as "R: 0.500000".
    auto* item = new QListWidgetItem(QString::asprintf("R: %f", p.position), points_);
    item->setData(kColorRole, static_cast<uint>(p.color));
  }
}

void ColorScalePage::ShowFields() {
  const ColorLimits& l = color_.limits;
  scales_->setEditText(QString::fromStdString(color_.scaleName));
  readOnly_->setChecked(l.readOnly != 0);
  storable_->setChecked(color_.storable != 0);
  lowerValue_->setText(NumberText(l.lowerValue));
  upperValue_->setText(NumberText(l.upperValue));
  storeLowerValue_->setChecked(l.storeLowerValue != 0);
  storeUpperValue_->setChecked(l.storeUpperValue != 0);
  storeLowerColor_->setChecked(l.storeLowerColor != 0);
  storeUpperColor_->setChecked(l.storeUpperColor != 0);
  storeEmptyColor_->setChecked(l.storeEmptyColor != 0);
  (color_.relative ? relative_ : absolute_)->setChecked(true);
  logarithmic_->setChecked(color_.logarithmic != 0);
  UpdateSwatches();
}

bool ColorScalePage::ReadControls(bool tell) {
  ColorLimits& l = color_.limits;
  bool ok = true;
  // With tell false a bad entry leaves its limit unchanged, the loop goes on and false is returned
  // at the end; with tell true the first bad edit is focused and the rest of the controls are not
  // read.
  for (auto [edit, target] : {std::pair{lowerValue_, &l.lowerValue}, std::pair{upperValue_, &l.upperValue}}) {
    if (!ParseNumber(edit, *target)) {
      ok = false;
      if (tell) {
        ShowMessage("Please enter a number.");
        edit->setFocus();
        edit->selectAll();
        return false;
      }
    }
  }
  const std::string name = scales_->currentText().trimmed().toStdString();
  // An empty name keeps the previous scale name.
  if (!name.empty()) color_.scaleName = name;
  l.readOnly = readOnly_->isChecked() ? 1 : 0;
  l.storeLowerValue = storeLowerValue_->isChecked() ? 1 : 0;
  l.storeUpperValue = storeUpperValue_->isChecked() ? 1 : 0;
  l.storeLowerColor = storeLowerColor_->isChecked() ? 1 : 0;
  l.storeUpperColor = storeUpperColor_->isChecked() ? 1 : 0;
  l.storeEmptyColor = storeEmptyColor_->isChecked() ? 1 : 0;
  color_.relative = relative_->isChecked() ? 1 : 0;
  color_.logarithmic = logarithmic_->isChecked() ? 1 : 0;
  // Typing only ever sets rangeChosen; it is never cleared here.
  if (rangeEdited_) color_.rangeChosen = true;
  color_.transferChoice = transfer_->currentText().toStdString();
  return ok;
}

void ColorScalePage::UpdateSwatches() {
  const ColorRef colors[3] = {color_.limits.lowerColor, color_.limits.upperColor, color_.limits.emptyColor};
  for (int k = 0; k < 3; ++k) swatches_[k]->setPixmap(Swatch(colors[k]));
}

void ColorScalePage::LoadOrCopy(const std::string& name) {
  CColorList& list = color_.List();
  const std::string current = list.Name();
  std::string error;
  // Loading under the new name succeeded, so the list now holds that scale.
  if (list.LoadScale(name, &error)) return;
  if (!error.empty()) {
    // A malformed or unreadable file is never overwritten by a copy.
    ShowMessage("Color scale \"" + name + "\": " + error);
    // Reloading the previous scale undoes whatever the failed load left in the list.
    list.LoadScale(current);
    return;
  }
  // No error text means no such scale: the previous one is restored, saved under the new name, and
  // that copy is loaded so the list carries the new name; if the save fails the previous scale
  // stays.
  list.LoadScale(current);
  if (list.SaveScale(name)) list.LoadScale(name);
}

void ColorScalePage::ScaleChosen(const QString& name) {
  const std::string chosen = name.trimmed().toStdString();
  if (chosen.empty()) return;
  LoadOrCopy(chosen);
  // The values and flags shown on the page win over those of the file.
  scales_->setEditText(QString::fromStdString(color_.List().Name()));
  ReadControls(false);
  // Rebuilt because a copy may have added a scale name.
  FillScaleNames();
  UpdateSwatches();
  RefillPoints();
  Changed();
}

void ColorScalePage::ScaleNameEdited() {
  const std::string typed = scales_->currentText().trimmed().toStdString();
  if (typed.empty() || typed == color_.List().Name()) return;
  // The outgoing scale is saved first, so edits to its points stay under its own name.
  color_.List().SaveScale();
  ReadControls(false);
  LoadOrCopy(typed);
  scales_->setEditText(QString::fromStdString(color_.List().Name()));
  // Read again after the load so the page's values override those the new scale file brought.
  ReadControls(false);
  FillScaleNames();
  UpdateSwatches();
  RefillPoints();
  Changed();
}

void ColorScalePage::ReadOnlyToggled(bool on) {
  ReadControls(false);
  // On failure the user is told the path of the scale file whose protection could not change.
  if (!color_.List().SetReadOnly(on)) {
    ShowMessage("Can not change the write protection of " + color_.List().PathOf(color_.List().Name()));
    readOnly_->setChecked(color_.limits.readOnly != 0);
  }
  Changed();
}

void ColorScalePage::PickColor(int which) {
  ColorRef* targets[3] = {&color_.limits.lowerColor, &color_.limits.upperColor, &color_.limits.emptyColor};
  const QColor chosen = QColorDialog::getColor(ToQColor(*targets[which]), this);
  // A cancelled colour dialog returns an invalid colour and nothing changes.
  if (!chosen.isValid()) return;
  *targets[which] = FromQColor(chosen);
  UpdateSwatches();
  Changed();
}

void ColorScalePage::EditPoint() {
  CColorList& list = color_.List();
  const std::size_t selected = list.Selected();
  // With no selection, or an index beyond the current points, there is nothing to edit.
  if (selected == CColorList::npos || selected >= list.Points().size()) return;
  // A copy, because the list is changed below.
  const ColorPoint point = list.Points()[selected];
  ColorPointDialog dialog(point.position, point.color, this);
  if (dialog.exec() != QDialog::Accepted) return;
  switch (dialog.ChoiceMade()) {
    case ColorPointDialog::kOnlyColor: list.SetPointColor(selected, dialog.Color()); break;
    case ColorPointDialog::kBehind:
    // Inserts use the typed value and the choice as placement relative to an equal position; the
    // selected index is not passed.
    case ColorPointDialog::kBefore: list.InsertPoint(dialog.Value(), dialog.Color(), dialog.ChoiceMade()); break;
    case ColorPointDialog::kDelete: list.RemovePoint(selected); break;
  }
  RefillPoints();
  Changed();
}

bool ColorScalePage::Validate() {
  double v = 0;
  for (QLineEdit* edit : {lowerValue_, upperValue_})
    if (!ParseNumber(edit, v)) {
      ShowMessage("Please enter a number.");
      edit->setFocus();
      edit->selectAll();
      return false;
    }
  return true;
}

void ColorScalePage::Apply() {
  // Parse errors are ignored here because Validate has already run; Applied is emitted after the
  // write so its listeners see the new transfer choice.
  ReadControls(false);
  Changed();
  emit Applied();
}

// ---- "Colorscale Changes" -------------------------------------------------------

ColorPointDialog::ColorPointDialog(double position, ColorRef color, QWidget* parent)
    : QDialog(parent), original_(position), value_(position), color_(color) {
  setObjectName(QStringLiteral("Dialog135"));
  setWindowTitle(QStringLiteral("Colorscale Changes"));
  edit_ = WithId(new QLineEdit(NumberText(position), this), 1022);
  auto* colorButton = WithId(new QPushButton(QStringLiteral("Color"), this), 1008);
  swatch_ = new QLabel(this);
  swatch_->setFixedSize(20, 20);
  auto* onlyColor = WithId(new QRadioButton(QStringLiteral("Only color"), this), 1019);
  auto* behind = WithId(new QRadioButton(QStringLiteral("New entry behind same value"), this), 1020);
  auto* before = WithId(new QRadioButton(QStringLiteral("New entr before same value"), this), 1021);
  auto* remove = WithId(new QPushButton(QStringLiteral("Delete"), this), 1025);
  onlyColor->setChecked(true);
  // In "Only color" mode the position is kept, so the value edit stays disabled.
  edit_->setEnabled(false);

  connect(onlyColor, &QRadioButton::clicked, this, [this] { SetChoice(kOnlyColor); });
  connect(behind, &QRadioButton::clicked, this, [this] { SetChoice(kBehind); });
  connect(before, &QRadioButton::clicked, this, [this] { SetChoice(kBefore); });
  connect(remove, &QPushButton::clicked, this, [this] {
    choice_ = kDelete;
    // Calls the base accept directly, so Delete closes the dialog without parsing the value edit.
    QDialog::accept();
  });
  connect(colorButton, &QPushButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(ToQColor(color_), this);
    if (!chosen.isValid()) return;
    color_ = FromQColor(chosen);
    UpdateSwatch();
  });

  auto* form = new QGridLayout;
  form->addWidget(new QLabel(QStringLiteral("Value"), this), 0, 0);
  form->addWidget(edit_, 0, 1);
  form->addWidget(colorButton, 1, 0);
  form->addWidget(swatch_, 1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(onlyColor);
  layout->addWidget(behind);
  layout->addWidget(before);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(remove);
  bottom->addStretch(1);
  bottom->addWidget(OkCancelButtons(this));
  layout->addLayout(bottom);
  UpdateSwatch();
}

void ColorPointDialog::SetChoice(int choice) {
  choice_ = choice;
  // Going back to "Only color" restores the original position in the edit.
  if (choice == kOnlyColor) edit_->setText(NumberText(original_));
  edit_->setEnabled(choice != kOnlyColor);
}

void ColorPointDialog::UpdateSwatch() { swatch_->setPixmap(Swatch(color_)); }

void ColorPointDialog::accept() {
  if (choice_ == kBehind || choice_ == kBefore) {
    // value_ changes only on a valid number; otherwise the dialog stays open, and for "Only color"
    // or Delete value_ keeps the original position.
    if (!ParseNumber(edit_, value_)) {
      ShowMessage("Please enter a number.");
      edit_->setFocus();
      return;
    }
  }
  QDialog::accept();
}

}  // namespace kestrel
