#include "fit/CViewQ4alignment.h"

#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "app/FormatText.h"
#include "app/Hooks.h"
#include "app/UserPrompts.h"
#include "app/ViewTemplates.h"
#include "fit/CViewFitProjection.h"
#include "fit/FitQ4Dlg.h"
#include "graphics/CSetWindowDlg.h"
#include "graphics/CViewGraphic.h"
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
  if (started_) return;
  started_ = true;
  RunProcedure();
}

void CViewQ4alignment::SetWindow(int d, int left, int right, int lower, int upper) {
  ViewParameters& parameters = ViewParameters::Of(*this, Document());
  for (ExperimentParameterLayer* layer : {&parameters.DocumentLayer(), &parameters.ViewLayer()}) {
    ExperimentParameterDetector* set = layer->Detector(d);
    if (!set) continue;
    const int rows[4] = {ExperimentParameterDetector::kWindowX1, ExperimentParameterDetector::kWindowX2,
                         ExperimentParameterDetector::kWindowY1, ExperimentParameterDetector::kWindowY2};
    const int values[4] = {left, right, lower, upper};
    for (int k = 0; k < 4; ++k) {
      if (set->UsePath(rows[k])) set->SetUsePath(rows[k], false);
      set->SetValue(rows[k], values[k]);
    }
  }
}

bool CViewQ4alignment::WindowStep() {
  QPointer<CViewQ4alignment> self(this);
  ViewParameters& parameters = ViewParameters::Of(*this, Document());
  ExperimentParameterLayer& layer = parameters.ViewLayer();
  std::string text = "Phase 1: Set Detector Window\r\nKnown Detectors:\r\n";
  for (int d = 0; d < layer.DetectorCount(); ++d) text += DetectorLine(d, *layer.Detector(d));
  text += "Please check the entries. Cancel Procedure with the Cancel Button.\r\n";
  AppendText(text, true);
  if (!parameters.RunSheet(this)) {
    if (self) AppendText(kCanceled, true);
    return false;
  }
  if (!self) return false;
  for (int d = 0; d < layer.DetectorCount(); ++d) {
    const ExperimentParameterDetector& set = *layer.Detector(d);
    int limits[4] = {static_cast<int>(set.WindowX1()), static_cast<int>(set.WindowX2()),
                     static_cast<int>(set.WindowY1()), static_cast<int>(set.WindowY2())};
    for (int axis = 0; axis < 2; ++axis) {
      FitProjectionRequest projection;
      projection.mode = axis == 0 ? 0 : 2;
      projection.detector = d;
      projection.markerLeft = limits[2 * axis];
      projection.markerRight = limits[2 * axis + 1];
      auto request = std::make_unique<ViewRequest>();
      request->title = axis == 0 ? "Please Set Left and Right Detector Limit" : "Please Set Upper and Lower Detector Limit";
      request->subtitle = FormatText("for Detector: %s", set.DetectorName().c_str());
      request->parameters = &projection;
      request->references[4] = this;
      QPointer<CViewPlus> child = OpenChild(CViewFitProjection::kSlot, "Set Detector Window", std::move(request));
      if (!self) return false;
      if (!child) {
        ShowMessageBox(kCommandFailed, ProgramTitle(), QMessageBox::Warning);
        return false;
      }
      if (axis == 0)
        AppendText(FormatText("%d) %s\r\n Left and right border:\r\n Old values: %f and %f\r\n", d,
                              set.DetectorName().c_str(), set.WindowX1(), set.WindowX2()),
                   true);
      else
        AppendText(FormatText("Upper and lower border:\r\n Old values: %f and %f\r\n", set.WindowY2(), set.WindowY1()),
                   true);
      CSetWindowDlg dialog(this);
      if (axis == 0) {
        dialog.left = limits[0];
        dialog.right = limits[1];
        dialog.upper = limits[3];
        dialog.lower = limits[2];
        dialog.leftRightSpins = true;
      } else {
        dialog.left = limits[2];
        dialog.right = limits[3];
        dialog.upper = limits[3];
        dialog.lower = limits[2];
        dialog.upperLowerSpins = true;
      }
      dialog.attachedView = dynamic_cast<CViewGraphic*>(child.data());
      const int answer = dialog.exec();
      if (child) {
        if (QWidget* frame = child->parentWidget()) frame->close();
      }
      if (!self) return false;
      if (answer != QDialog::Accepted) {
        AppendText(kCanceled, true);
        return false;
      }
      if (axis == 0) {
        limits[0] = dialog.left;
        limits[1] = dialog.right;
      } else {
        limits[2] = dialog.lower;
        limits[3] = dialog.upper;
      }
    }
    AppendText(FormatText("The new window is now:\r\nLeft: %d\r\nRight: %d\r\nUpper: %d\r\nLower: %d\r\n", limits[0],
                          limits[1], limits[3], limits[2]),
               true);
    SetWindow(d, limits[0], limits[1], limits[2], limits[3]);
  }
  return true;
}

void CViewQ4alignment::RunProcedure() {
  QPointer<CViewQ4alignment> self(this);
  AppendText("Start Q4 Alignment\r\n", true);
  const Choice choice = [&] {
    ScopedPromptStyle style({ProgramTitle(), QMessageBox::Question, PromptButtons::YesNoCancel});
    return AskYesNoCancel(kQuestion);
  }();
  if (!self || choice == Choice::Cancel) return;
  ViewParameters& parameters = ViewParameters::Of(*this, Document());
  ExperimentParameterLayer& layer = parameters.ViewLayer();
  if (choice == Choice::No) {
    for (int d = 0; d < layer.DetectorCount(); ++d) SetWindow(d, 20, 245, 20, 245);
  } else if (!WindowStep()) {
    return;
  }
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
    tree.FindDetectorAngle(layer.Detector(d)->GroupPath(), "", &angle, &house, true);
  }
  auto settings = std::make_shared<Q4FitSettingsHolder>(FitQ4Settings::Defaults(&layer));
  dialog_ = new FitQ4Dlg(settings, layer.DetectorCount(), this, this);
  for (;;) {
    if (child) child->OnUpdate(graphichint::kRecalculate | graphichint::kRedrawNow, nullptr);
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
  enabled = true;
  checked = false;
  return true;
}

}  // namespace kestrel
