// CPasteDlg and the paste command.
#include "graphics/color/CPasteDlg.h"

#include <QDialogButtonBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "support/Hooks.h"
#include "dialogs/DialogControls.h"
#include "graphics/shared/CCheckRangeDlg.h"
#include "graphics/shared/CMehrfachDlg.h"
#include "graphics/color/CViewColor.h"
#include "graphics/color/CViewColorMon.h"

namespace kestrel {

// Builds the controls only; the public fields reach them through Prepare, and accept copies them
// back.
CPasteDlg::CPasteDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(ControlName(172));
  setWindowTitle("Paste-Dialog");
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  source_ = WithId(new QLineEdit(this), 1186);
  factor_ = WithId(new QLineEdit(this), 1023);
  form->addRow("Source Window", source_);
  form->addRow("Factor", factor_);
  layout->addLayout(form);
  operations_ = new QButtonGroup(this);
  const struct {
    int id;
    const char* text;
    int operation;
  } choices[] = {{1465, "Add", 1}, {1466, "Subtract", 2}, {1464, "Multiplication", 3}, {1467, "Divide", 4}, {1468, "Merge", 5}};
  for (const auto& c : choices) {
    auto* radio = WithId(new QRadioButton(c.text, this), c.id);
    // The button-group id is the operation number, so checkedId() maps directly onto the operation
    // field.
    operations_->addButton(radio, c.operation);
    layout->addWidget(radio);
  }
  auto* interpolation = WithId(new QCheckBox("Interpolation", this), 1017);
  interpolation->setEnabled(false);
  interpolation->setVisible(false);
  layout->addWidget(interpolation);
  layout->addWidget(OkCancelButtons(this));
}

// An operation outside 1..5 has no button, so nothing is checked and accept keeps that value.
void CPasteDlg::Prepare() {
  source_->setText(sourceWindow);
  // Fifteen significant digits so a stored factor shows without visible rounding.
  factor_->setText(QString::number(factor, 'g', 15));
  if (QAbstractButton* b = operations_->button(operation)) b->setChecked(true);
}

// Values set on the public fields before exec() appear in the controls.
int CPasteDlg::exec() {
  Prepare();
  return QDialog::exec();
}

void CPasteDlg::accept() {
  bool ok = false;
  const double f = factor_->text().trimmed().toDouble(&ok);
  // A non-number, NaN or infinity keeps the dialog open with focus on the factor.
  if (!ok || !std::isfinite(f)) {
    ShowMessage("Please enter a number.");
    factor_->setFocus();
    return;
  }
  factor = f;
  sourceWindow = source_->text();
  // checkedId() is -1 when no button is checked; the previous operation then stands.
  if (operations_->checkedId() >= 1) operation = operations_->checkedId();
  QDialog::accept();
}

// One program-wide set of hooks; every entry is null until a test sets it.
PasteHooks& PasteDialogHooks() {
  static PasteHooks hooks;
  return hooks;
}

void PasteIntoView(CViewPlus& view) {
  CPasteDlg paste(&view);
  // The clipboard text, cut to 1020 characters, is taken as the source window's caption.
  paste.sourceWindow = QGuiApplication::clipboard()->text().left(1020);
  paste.Prepare();
  // Prepare already ran, so QDialog::exec is called directly rather than the override; a hook
  // receives the same prepared dialog.
  const bool pasteOk = PasteDialogHooks().runPaste ? PasteDialogHooks().runPaste(paste)
                                                   : paste.QDialog::exec() == QDialog::Accepted;
  if (!pasteOk) return;

  CWinList list;
  list.onePerDocument = true;
  list.includeCurrentDocument = false;
  list.currentDocument = &view.Document();
  const QString classes = QStringLiteral("CViewColor,CViewColorMon,CViewLDET,CViewATrafo,CViewFit");
  if (PasteDialogHooks().views) {
    list.FillWindows(classes, *PasteDialogHooks().views);
  } else {
    list.FillWindows(classes);
  }
  // The source must match a caption and also be a CViewGraphic, or the paste stops with a message.
  const CWinList::Entry* entry = list.FindWindowByCaption(paste.sourceWindow);
  auto* source = entry ? dynamic_cast<CViewGraphic*>(entry->view) : nullptr;
  if (!source) {
    ShowMessage("Source  Window not found");
    return;
  }

  // A CViewColor is combined in place; any other view gets a new colour view as target, sized by
  // the range dialog.
  CViewGraphic* target = dynamic_cast<CViewColor*>(&view);
  if (!target) {
    CCheckRangeDlg range(&view);
    // Ten pixels per axis are offered by default.
    range.pixels[0] = range.pixels[1] = range.pixels[2] = 10;
    range.pixelsEditable = true;
    range.Prepare();
    const bool rangeOk = PasteDialogHooks().runRange ? PasteDialogHooks().runRange(range)
                                                     : range.QDialog::exec() == QDialog::Accepted;
    if (!rangeOk) return;
    constexpr int kSlotColorMonNew = 17;
    auto request = std::make_unique<ViewRequest>();
    request->type = 1;  // the map is made here
    request->references[4] = &view;
    // Slot 17 is a CViewColorMon; the request's references[4] names the view the command came
    // from.
    CChildFrame* frame = CreateViewFrame(kSlotColorMonNew, nullptr, "", std::move(request));
    target = frame ? dynamic_cast<CViewGraphic*>(frame->View()) : nullptr;
    if (!target) return;  // CreateViewFrame told the user
    DoubleMap& map = target->Map();
    // Each axis gets at least one pixel; a failed Create stops without message.
    if (!map.Create(std::max(1, range.pixels[0]), std::max(1, range.pixels[1]), std::max(1, range.pixels[2]))) return;
    for (int a = 1; a <= map.Dims() && a <= 3; ++a) {
      map.SetStep(a, range.step[a - 1]);
      map.SetOrigin(a, range.origin[a - 1]);
    }
  }
  // The dialog's operation number (1..5) is cast directly to CombineOperation.
  if (!target->Map().Combine(&source->Map(), static_cast<CombineOperation>(paste.operation), paste.factor)) {
    ShowMessage("The maps cannot be combined.");
    return;
  }
  // A new target takes slice limits and default ranges from the combined map.
  if (target != &view) {
    if (auto* colorView = dynamic_cast<CViewColor*>(target)) colorView->AdoptMap();
  }
  target->SetUpToDate(true);
  // In place, the view keeps its own slice; a new view starts at the source's slice.
  const CViewGraphic& slices = target == &view ? *target : *source;
  target->SetSlice(slices.Slice(), slices.Second(), graphichint::kSlice);
}

}  // namespace kestrel
