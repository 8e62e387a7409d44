// The window step shared by the alignment and the efficiency procedures:
// for every detector two projections with the window's limits as markers,
// each with the window dialog, and the chosen limits written into both
// layers of the view's parameters.
#include <QPointer>

#include "support/FormatText.h"
#include "app/UserPrompts.h"
#include "fit/CViewFit.h"
#include "fit/CViewFitProjection.h"
#include "geometry/parameters/ParameterAudit.h"
#include "graphics/shared/CSetWindowDlg.h"
#include "graphics/shared/CViewGraphic.h"
#include "parameters/ViewParameters.h"
#include "views/ViewParameterCheck.h"

namespace kestrel {
namespace {

constexpr const char* kCommandFailed = "Command failed.";

}  // namespace

// Writes the same window into both the document layer and the view layer, and a layer without
// detector d is skipped. A row that takes its value from a path is switched to a fixed value
// before the window is set.
void CViewFit::SetWindow(int d, int left, int right, int lower, int upper) {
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

// Audits every detector, the monitor, the wavelength when asked, and the rotation axes against the
// tree. AcceptParameterStandIns then handles what the audit found for this view.
void CViewFit::CheckParameters(bool wavelength) {
  ExperimentParameterLayer& layer = ViewParameters::Of(*this, Document()).ViewLayer();
  ParameterAudit audit(Document().Tree());
  for (int d = 0; d < layer.DetectorCount(); ++d) audit.Detector(*layer.Detector(d), true);
  audit.Monitor(layer.beam);
  if (wavelength) audit.Wavelength(layer.beam);
  audit.RotationAxes(layer.sample, false);
  AcceptParameterStandIns(*this, audit);
}

bool CViewFit::WindowStep() {
  // The sheet, the child views and the dialogs below run events that can close this view, and self
  // tells whether it survived.
  QPointer<CViewFit> self(this);
  ViewParameters& parameters = ViewParameters::Of(*this, Document());
  ExperimentParameterLayer& layer = parameters.ViewLayer();
  std::string text = "Phase 1: Set Detector Window\r\nKnown Detectors:\r\n";
  for (int d = 0; d < layer.DetectorCount(); ++d)
    text += FormatText("%d) %s\r\n", d, layer.Detector(d)->DetectorName().c_str());
  text += "Please check the entries. Cancel Procedure with the Cancel Button.\r\n";
  AppendText(text, true);
  // The parameter sheet comes first, and cancelling it ends the step. The cancel line is written
  // only while the view still exists.
  if (!parameters.RunSheet(this)) {
    if (self) AppendText(kCanceled, true);
    return false;
  }
  if (!self) return false;
  for (int d = 0; d < layer.DetectorCount(); ++d) {
    const ExperimentParameterDetector& set = *layer.Detector(d);
    // The limits are held as X1, X2, Y1, Y2 cut to int. Indices 2*axis and 2*axis+1 pick the X
    // pair for axis 0 and the Y pair for axis 1.
    int limits[4] = {static_cast<int>(set.WindowX1()), static_cast<int>(set.WindowX2()),
                     static_cast<int>(set.WindowY1()), static_cast<int>(set.WindowY2())};
    for (int axis = 0; axis < 2; ++axis) {
      FitProjectionRequest projection;
      // Axis 0 shows column sums (mode 0) for the left and right limits, and axis 1 shows row sums
      // (mode 2) for the lower and upper limits.
      projection.mode = axis == 0 ? 0 : 2;
      projection.detector = d;
      projection.markerLeft = limits[2 * axis];
      projection.markerRight = limits[2 * axis + 1];
      auto request = std::make_unique<ViewRequest>();
      request->title = axis == 0 ? "Please Set Left and Right Detector Limit" : "Please Set Upper and Lower Detector Limit";
      request->subtitle = FormatText("for Detector: %s", set.DetectorName().c_str());
      // projection is a local, and the view copies it in its constructor during OpenChild.
      request->parameters = &projection;
      request->references[4] = this;
      // A QPointer is used because the child can be closed while the dialog runs.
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
      // For axis 1, the dialog's left and right also carry the lower and upper limits. Only the
      // spin pair of the current axis is enabled.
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
      // The projection view is closed through its frame whether the dialog was accepted or not.
      if (child) {
        if (QWidget* frame = child->parentWidget()) frame->close();
      }
      if (!self) return false;
      // Cancelling ends the whole step. Detectors finished earlier keep their new windows, because
      // SetWindow already ran for them.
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
    // The window is written only after both axes were accepted. For example, limits 20, 245, 20,
    // 245 set X1 20, X2 245, Y1 20 and Y2 245.
    SetWindow(d, limits[0], limits[1], limits[2], limits[3]);
  }
  return true;
}

}  // namespace kestrel
