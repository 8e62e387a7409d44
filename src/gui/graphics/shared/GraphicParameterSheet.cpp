// GraphicParameterSheet with its main and axis pages.
#include "graphics/shared/GraphicParameterSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "dialogs/DialogControls.h"
#include "graphics/color/CViewColor.h"
#include "graphics/shared/CViewGraphic.h"
#include "graphics/shared/GraphicParameter2DPage.h"
#include "nexus/NXdaten.h"

namespace kestrel {

// ---------------------------------------------------------------- main page

GraphicParameterMain::GraphicParameterMain(GraphicMainValues& data, GraphicUpdateRecord& owner, QWidget* parent)
    : GraphicParameterPage(owner, 107, parent), data_(data) {
  // Each edit is filled from data before its signal is connected, so building the page sets no
  // pending bits.
  auto* form = new QFormLayout(this);
  title_ = WithId(new QLineEdit(QString::fromStdString(data.title), this), 1039);
  subtitle_ = WithId(new QLineEdit(QString::fromStdString(data.subtitle), this), 1040);
  // Ratio and border are parsed only by Validate into ratioValue_ and borderValue_; Apply writes
  // those members, so Apply is only meaningful after a successful Validate.
  ratio_ = NumberEdit(1041, data.ratio);
  border_ = NumberEdit(1002, data.frameWidth);
  form->addRow("Main Title", title_);
  form->addRow("Sub Title", subtitle_);
  form->addRow("Diagram Ratio", ratio_);
  keepAspect_ = new QCheckBox(QStringLiteral("Keep Data Aspect (one unit of X as long as one of Y)"), this);
  keepAspect_->setObjectName(QStringLiteral("KeepDataAspect"));
  keepAspect_->setChecked(data.keepAspect);
  keepAspect_->setToolTip(
      QStringLiteral("The plot takes the shape of the shown ranges; the diagram ratio is not used"));
  ratio_->setEnabled(!data.keepAspect);
  connect(keepAspect_, &QCheckBox::toggled, this, [this](bool on) {
    ratio_->setEnabled(!on);
    MarkPending(graphichint::kAppearance);
  });
  form->addRow(QString(), keepAspect_);
  form->addRow("Border Thickness", border_);
  const struct {
    int id;
    const char* label;
    MyFonts* font;
  } buttons[] = {{1049, "Main Title", &data.titleFont},
                 {1051, "Sub Title", &data.subtitleFont},
                 {1290, "Axes Labeling", &data.numberFont},
                 {1291, "Axes Title", &data.axisTitleFont},
                 {1292, "Information Text", &data.annotationFont}};
  // Each font gets a FontChoice holding a copy of the record's font; the dialog edits the copy,
  // and Apply copies it back only when edited, so Cancel leaves the record's fonts untouched.
  for (const auto& b : buttons) {
    const int index = static_cast<int>(fonts_.size());
    fonts_.push_back(FontChoice{b.font, *b.font, false});
    // The axis-labeling, axis-title and information-text buttons carry their own label with an
    // empty row caption; the two title buttons read Font beside a caption such as Main Title font.
    auto* button = WithId(new QPushButton(b.id == 1290 || b.id == 1291 || b.id == 1292 ? b.label : "Font", this), b.id);
    form->addRow(b.id == 1049 || b.id == 1051 ? QString("%1 font").arg(b.label) : QString(), button);
    // The lambda captures the index rather than a reference into fonts_, because later push_back
    // calls may reallocate the vector.
    connect(button, &QPushButton::clicked, this, [this, index] { EditFont(index); });
  }
  auto mark = [this] { MarkPending(graphichint::kAppearance); };
  // textEdited fires on user typing but not on setText, so only real edits set the appearance bit.
  for (QLineEdit* edit : {title_, subtitle_, ratio_, border_}) connect(edit, &QLineEdit::textEdited, this, mark);
}

void GraphicParameterMain::EditFont(int index) {
  FontChoice& choice = fonts_[static_cast<std::size_t>(index)];
  if (!choice.chosen.EditFont(this)) return;
  choice.edited = true;
  MarkPending(graphichint::kAppearance);
}

bool GraphicParameterMain::Validate() {
  // The ratio must lie in [0, 1000] and the border in the default range; && stops at a bad ratio,
  // so borderValue_ is then not read.
  return ReadNumber(ratio_, ratioValue_, 0.0, 1000.0) && ReadNumber(border_, borderValue_);
}

void GraphicParameterMain::Apply() {
  data_.title = title_->text().toStdString();
  data_.subtitle = subtitle_->text().toStdString();
  data_.ratio = ratioValue_;
  data_.keepAspect = keepAspect_->isChecked();
  data_.frameWidth = borderValue_;
  for (FontChoice& choice : fonts_) {
    if (choice.edited) *choice.target = choice.chosen;
  }
}

// ---------------------------------------------------------------- axis page

GraphicParameterAxis::GraphicParameterAxis(GraphicAxisValues& data, GraphicUpdateRecord& owner, NXattribute* node,
                                           QWidget* parent)
    : GraphicParameterPage(owner, 131, parent), data_(data) {
  // Shown again: the range counts as entered only when edited now.
  data_.changed = false;
  auto* grid = new QGridLayout(this);
  variable_ = WithId(new QComboBox(this), 1007);
  variable_->setEditable(true);
  variable_->addItem("Steps");
  // The index choices appear only for a non-group dataset of rank above 1; a null node or a group
  // offers Steps alone.
  NXdaten* dataset = AsNode(node);
  if (dataset && !dataset->IsGroup() && dataset->Rank() > 1) {
    variable_->addItem("First Index");
    variable_->addItem("Last Index");
  }
  // With no item current, setEditText shows the stored variable as free text, whether or not it
  // matches a list entry.
  variable_->setCurrentIndex(-1);
  variable_->setEditText(QString::fromStdString(data.variable));
  title_ = WithId(new QLineEdit(QString::fromStdString(data.title), this), 1018);
  // ids, initial and edits_ share one order: minimum, maximum, then from, to and width for main
  // and for small ticks.
  const int ids[8] = {1011, 1015, 1024, 1037, 1033, 1027, 1038, 1034};
  const double initial[8] = {data.minimum,  data.maximum, data.mainFrom, data.mainTo,
                             data.mainWidth, data.smallFrom, data.smallTo, data.smallWidth};
  for (int k = 0; k < 8; ++k) edits_[k] = NumberEdit(ids[k], initial[k]);
  grid->addWidget(new QLabel("Axis Variable", this), 0, 0);
  grid->addWidget(variable_, 0, 1, 1, 3);
  grid->addWidget(new QLabel("Minimum", this), 1, 0);
  grid->addWidget(edits_[0], 1, 1);
  grid->addWidget(new QLabel("Maximum", this), 1, 2);
  grid->addWidget(edits_[1], 1, 3);
  grid->addWidget(new QLabel("Axis Title", this), 2, 0);
  grid->addWidget(title_, 2, 1, 1, 3);
  const char* groups[2] = {"Main Ticks", "Small Ticks"};
  for (int g = 0; g < 2; ++g) {
    auto* box = new QGroupBox(groups[g], this);
    auto* form = new QFormLayout(box);
    // Group g takes edits_ 2+3g to 4+3g: g 0 gives 2, 3, 4 (main ticks), g 1 gives 5, 6, 7 (small
    // ticks); the boxes sit side by side in row 3.
    form->addRow("From", edits_[2 + 3 * g]);
    form->addRow("To", edits_[3 + 3 * g]);
    form->addRow("Line Tickness", edits_[4 + 3 * g]);
    grid->addWidget(box, 3, 2 * g, 1, 2);
  }
  connect(variable_, &QComboBox::currentIndexChanged, this, [this] { MarkPending(graphichint::kAxisVariable); });
  connect(variable_, &QComboBox::editTextChanged, this, [this] { MarkPending(graphichint::kAxisVariable); });
  for (int k = 0; k < 2; ++k) {
    // Only the minimum and maximum edits set rangeEdited_, which Apply stores as data_.changed.
    connect(edits_[k], &QLineEdit::textEdited, this, [this] {
      rangeEdited_ = true;
      MarkPending(graphichint::kAppearance);
    });
  }
  for (int k = 2; k < 8; ++k) {
    connect(edits_[k], &QLineEdit::textEdited, this, [this] { MarkPending(graphichint::kAppearance); });
  }
  connect(title_, &QLineEdit::textEdited, this, [this] { MarkPending(graphichint::kAppearance); });
}

bool GraphicParameterAxis::Validate() {
  for (int k = 0; k < 8; ++k) {
    // The first failing field stops the loop; earlier values_ may already hold new numbers, but
    // nothing reaches data_ because accept then skips Apply.
    if (!ReadNumber(edits_[k], values_[k])) return false;
  }
  return true;
}

void GraphicParameterAxis::Apply() {
  data_.variable = variable_->currentText().toStdString();
  data_.minimum = values_[0];
  data_.maximum = values_[1];
  data_.title = title_->text().toStdString();
  data_.mainFrom = values_[2];
  data_.mainTo = values_[3];
  data_.mainWidth = values_[4];
  data_.smallFrom = values_[5];
  data_.smallTo = values_[6];
  data_.smallWidth = values_[7];
  data_.changed = rangeEdited_;
}

// ---------------------------------------------------------------- sheet

namespace {
// A function-local static created on first call, so it exists whichever of SetColorPageFactory and
// the sheet's constructor runs first; it stays empty until a factory is set.
GraphicParameter::ColorPageFactory& ColorFactory() {
  static GraphicParameter::ColorPageFactory factory;
  return factory;
}
}  // namespace

void GraphicParameter::SetColorPageFactory(ColorPageFactory factory) { ColorFactory() = std::move(factory); }

GraphicParameter::GraphicParameter(GraphicParameterValues& values, NXattribute* node, ParaColor* color,
                                   CurveParameters* curves, QWidget* parent)
    : QDialog(parent), values_(values) {
  setWindowTitle("Graphic Parameter");
  // The mask is cleared only here; pages OR bits into it while the user edits, so after Cancel it
  // may still hold bits.
  values_.owner.pendingUpdate = 0;
  GraphicUpdateRecord& owner = values_.owner;
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);

  // pageIndex_ maps a Page value to its tab index; pages_ lists the GraphicParameterPage objects
  // that accept validates and applies in turn.
  auto add = [this](GraphicParameterPage* page, const QString& caption, int which) {
    pages_.push_back(page);
    pageIndex_[which] = tabs_->addTab(page, caption);
  };
  add(new GraphicParameterMain(values_.main, owner, tabs_), "Main Parameter", kMainPage);
  add(new GraphicParameterAxis(values_.X(), owner, node, tabs_), "X Axis", kXAxisPage);
  add(new GraphicParameterAxis(values_.Y(), owner, node, tabs_), "Y Axis", kYAxisPage);
  // Needs both a colour record and an installed factory; a null result leaves
  // pageIndex_[kColorPage] at -1. The page stays outside pages_ because it is a plain QWidget.
  if (color && ColorFactory()) {
    colorPage_ = ColorFactory()(*color, owner, tabs_);
    if (colorPage_) pageIndex_[kColorPage] = tabs_->addTab(colorPage_, "Color Scale");
  }
  if (curves && curves->pageShown) {
    add(new GraphicParameter2DPage(*curves, owner, tabs_), "2D Parameter", k2DPage);
  }
  layout->addWidget(OkCancelButtons(this));
}

void GraphicParameter::ShowPage(int page) {
  // A -1 in pageIndex_ marks a page without a tab, such as the colour page of a line view, so the
  // request is dropped.
  if (page < 0 || page > 4 || pageIndex_[page] < 0) return;
  tabs_->setCurrentIndex(pageIndex_[page]);
}

void GraphicParameter::accept() {
  // Every page is validated before any is applied, so one bad field leaves the whole record
  // unchanged and brings its page to the front.
  for (GraphicParameterPage* page : pages_) {
    if (!page->Validate()) {
      tabs_->setCurrentWidget(page);
      return;
    }
  }
  // The colour page reads its controls on OK when it knows how.
  if (colorPage_ && colorPage_->metaObject()->indexOfMethod("Validate()") >= 0) {
    bool valid = true;
    QMetaObject::invokeMethod(colorPage_, "Validate", Qt::DirectConnection, Q_RETURN_ARG(bool, valid));
    if (!valid) {
      tabs_->setCurrentWidget(colorPage_);
      return;
    }
  }
  for (GraphicParameterPage* page : pages_) page->Apply();
  if (colorPage_ && colorPage_->metaObject()->indexOfMethod("Apply()") >= 0) {
    QMetaObject::invokeMethod(colorPage_, "Apply", Qt::DirectConnection);
  }
  QDialog::accept();
}

// CViewColor is tested first, so a view that is also a CView2D gets the colour page and no 2D
// page.
bool GraphicParameter::RunForView(CViewGraphic& view, int page) {
  const ViewRequest* request = view.Request();
  NXattribute* node = request ? request->SourceNode() : nullptr;
  ParaColor* color = nullptr;
  CurveParameters* curves = nullptr;
  if (auto* colorView = dynamic_cast<CViewColor*>(&view)) {
    color = colorView->ColorScale();
  } else if (auto* lineView = dynamic_cast<CView2D*>(&view)) {
    curves = &lineView->Curves();  // its page shows once the curves were prepared
  }
  // The sheet lives on the stack with the view as parent; exec blocks until OK or Cancel, and on
  // OK accept has already written the values.
  GraphicParameter sheet(view.Parameters(), node, color, curves, &view);
  sheet.ShowPage(page);
  return sheet.exec() == QDialog::Accepted;
}

void GraphicParameter::Install() { CViewGraphic::SetParameterSheet(&GraphicParameter::RunForView); }

}  // namespace kestrel
