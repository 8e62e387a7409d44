/*
 * Drives the Q4 alignment procedure in its text view. On the first update it asks whether the
 * windows are to be set by hand, then runs WindowStep or writes fixed windows, and checks the
 * parameters. It then opens the diffractogram projection and runs FitQ4Dlg in a loop until it is
 * accepted, and then starts the fit. The dialog is kept in dialog_, so the alignment command can
 * later show it as a modeless window, and the destructor deletes it if it still exists.
 */
#include "fit/CViewQ4alignment.h"

#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "support/FormatText.h"
#include "support/Hooks.h"
#include "app/UserPrompts.h"
#include "app/ViewTemplates.h"
#include "fit/CViewFitProjection.h"
#include "fit/FitQ4Dlg.h"
#include "graphics/shared/CViewGraphic.h"
#include "nexus/NexusTree.h"
#include "parameters/ViewParameters.h"

namespace kestrel {
namespace {

constexpr const char* kCommandFailed = "Command failed.";

// The protocol line of a detector: "%d) %s".
std::string DetectorLine(int d, const ExperimentParameterDetector& detector) {
  return FormatText("%d) %s\r\n", d, detector.DetectorName().c_str());
}

}  // namespace

CViewQ4alignment::CViewQ4alignment(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewFit(document, std::move(request), parent) {
  setObjectName("CViewQ4alignment");
}

CViewQ4alignment::~CViewQ4alignment() {
  if (dialog_) delete dialog_.data();
}

void CViewQ4alignment::AfterFirstUpdate() {
  // started_ makes the procedure run only once, however often AfterFirstUpdate is called.
  if (started_) return;
  started_ = true;
  RunProcedure();
}

void CViewQ4alignment::RunProcedure() {
  QPointer<CViewQ4alignment> self(this);
  AppendText("Start Q4 Alignment\r\n", true);
  const Choice choice = [&] {
    // The prompt style applies only within this lambda, so it lasts just for this question.
    ScopedPromptStyle style({ProgramTitle(), QMessageBox::Question, PromptButtons::YesNoCancel});
    return AskYesNoCancel(kQuestion);
  }();
  if (!self || choice == Choice::Cancel) return;
  ViewParameters& parameters = ViewParameters::Of(*this, Document());
  ExperimentParameterLayer& layer = parameters.ViewLayer();
  if (choice == Choice::No) {
    // Answering No skips the manual step, and every detector gets the window 20..245 on both axes.
    for (int d = 0; d < layer.DetectorCount(); ++d) SetWindow(d, 20, 245, 20, 245);
  } else if (!WindowStep()) {
    return;
  }
  if (!self) return;
  CheckParameters(true);
  if (!self) return;

  std::string text = "Phase 2: Fit Powderlines\r\nKnown Detectors:\r\n";
  for (int d = 0; d < layer.DetectorCount(); ++d) text += DetectorLine(d, *layer.Detector(d));
  text += "Optimize start parameter.\r\n";
  AppendText(text, true);

  FitProjectionRequest projection;
  projection.mode = 6;
  auto request = std::make_unique<ViewRequest>();
  request->title = "Please optimize the start parameter";
  request->subtitle = "";
  request->parameters = &projection;
  request->references[4] = this;
  QPointer<CViewPlus> child = OpenChild(CViewFitProjection::kSlot, "Set Detector Position", std::move(request));
  if (!self) return;
  if (!child) {
    ShowMessageBox(kCommandFailed, ProgramTitle(), QMessageBox::Warning);
    return;
  }
  // The angle nodes of every detector, read now.
  NexusTree& tree = Document().Tree();
  for (int d = 0; d < layer.DetectorCount(); ++d) {
    NXattribute* angle = nullptr;
    NXattribute* house = nullptr;
    // The nodes found for angle and house are not used after this call.
    tree.FindDetectorAngle(layer.Detector(d)->GroupPath(), "", &angle, &house, true);
  }
  auto settings = std::make_shared<Q4FitSettingsHolder>(FitQ4Settings::Defaults(&layer));
  dialog_ = new FitQ4Dlg(settings, layer.DetectorCount(), this, this);
  // Each pass recalculates and redraws the projection, then runs the dialog once. Accepted ends
  // the loop and starts the fit, Rejected or a negative result ends the procedure, and any other
  // result loops again.
  for (;;) {
    if (child) child->OnUpdate(graphichint::kRecalculate | graphichint::kRedrawNow, nullptr);
    // Events during the redraw or the dialog may delete this view or the dialog, so both are
    // checked before use.
    if (!self || !dialog_) return;
    const int result = dialog_->RunOnce();
    if (!self || !dialog_) return;
    if (result == QDialog::Rejected || result < 0) return;
    if (result == QDialog::Accepted) break;
  }
  StartAlignmentFit(dialog_->Settings());
}

bool CViewQ4alignment::OnCommand(int id) {
  if (id != cmd::kQ4Alignment) return CViewFit::OnCommand(id);
  if (!dialog_) {
    ShowMessageBox(kNoDialog, ProgramTitle(), QMessageBox::Warning);
    return true;
  }
  // Only a negative result from RunOnce reopens the dialog as a modeless window, and any other
  // result leaves it as it is.
  if (dialog_->RunOnce() < 0) {
    // After the start the dialog shows where the fit stands.
    dialog_->ShowSettings();
    dialog_->setModal(false);
    dialog_->show();
    dialog_->raise();
  }
  return true;
}

bool CViewQ4alignment::UpdateCommand(int id, bool& enabled, bool& checked) {
  if (id != cmd::kQ4Alignment) return CViewFit::UpdateCommand(id, enabled, checked);
  // The command is always enabled and never checked, even without a dialog. In that case OnCommand
  // shows a warning.
  enabled = true;
  checked = false;
  return true;
}

}  // namespace kestrel
